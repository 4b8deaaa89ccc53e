/*
 * Replies to mailbox messages, one compose window each, with the reply mode read once from the
 * command's name. doit keeps the window busy, gets the messages through messages_to_answer (the
 * shown message alone, or the list's selection after a question when it holds several) and calls
 * reply_to for each. Online or cached messages give To, Subject, Cc and quoted text from the
 * session. Offline without the text, only the short information fills To and Subject. A false from
 * reply_to stops the remaining messages.
 */
#include "shell/commands/reply_cmd.h"

#include <cstdio>

#include "mailsession/mail_session.h"
#include "mailsession/reply_text.h"
#include "msgwindows/composer/compose_session_calls.h"
#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/message_box.h"
#include "shell/commands/cmd.h"
#include "shell/commands/compose_include_cmds.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

// For example "ToAllInclude" sets both flags, while "ToSender" or any unknown name leaves both
// false, which is a plain reply to the sender.
ReplyMode reply_mode_of(const std::string& name) {
  ReplyMode mode;
  mode.to_all = name == "ToAll" || name == "ToAllInclude";
  mode.include = name == "ToSenderInclude" || name == "ToAllInclude";
  return mode;
}

// For example a count of 3 gives the translated question, " 3 " and the translated "messages?"; 16
// characters hold any int.
std::string several_messages_question(const char* what, int count) {
  const std::string w = text_hook(std::string(what));
  const std::string tail = text_hook(std::string("messages?"));
  char number[16];
  std::snprintf(number, sizeof number, "%d", count);
  return w + " " + number + " " + tail;
}

SendMsgWindow* open_compose_window(MailSession* session, MivoMenuWindow* window, long msgno) {
  auto* compose = new SendMsgWindow("Message_Send", session, window);
  compose->create_window();
  compose->set_title(text_hook("Send Message"));
  if (msgno > 0) compose->set_replied_message(msgno);
  return compose;
}

ReplyCmd::ReplyCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : MivoCmd(name, enabled, session, window), mode_(reply_mode_of(name)) {}

std::unique_ptr<MsgSelection> messages_to_answer(MivoMenuWindow* window, const ShownMessage& shown,
                                                 const char* question) {
  MsgScrollingList* list = main_list(window);
  if (shown) {
    const long m = shown();
    // A number of 0 or less means the viewer shows nothing, so nothing is answered and the list's
    // selection is not used instead.
    if (m <= 0) return nullptr;
    std::unique_ptr<MsgSelection> one = new_selection(1);
    one->msgnos[0] = m;
    // The number may become 0 here when the message was expunged meanwhile; doit skips such
    // entries.
    follow_expunges(*one, window ? window->session() : nullptr);
    return one;
  }
  if (!list) return nullptr;
  std::unique_ptr<MsgSelection> selection = list->selected_messages();
  if (!selection) return nullptr;
  const int count = static_cast<int>(selection->msgnos.size());
  // Only a selection of more than one message asks; a "no" answers null, so doit replies to
  // nothing.
  if (count > 1 && !ask_yes_no(several_messages_question(question, count), window)) return nullptr;
  return selection;
}

bool ReplyCmd::doit() {
  if (!main_list(window_) || !session_) return true;
  // The texts come from the server: the window stays busy until every compose window is filled.
  WindowBusy busy(window_);
  std::unique_ptr<MsgSelection> selection =
      messages_to_answer(window_, shown_, "Do you really want to reply to");
  if (!selection) return true;
  for (size_t k = 0; k < selection->msgnos.size(); ++k)
    if (const long m = selection->msgnos[k]; m > 0 && !reply_to(m)) break;
  return true;
}

void fill_from_short_info(MailSession& session, SendMsgWindow& compose, long msgno) {
  if (Cmd* cmd = compose.command("Bracketed")) cmd->disable();
  if (Cmd* cmd = compose.command("Indented")) cmd->disable();
  std::string subject;
  std::string sender;
  session.sender_and_subject(msgno, subject, sender);
  subject = reply_subject_text(subject);
  compose.set_subject(subject.c_str());
  compose.set_title(subject.c_str());
  compose.append_to(sender.c_str());
}

bool ReplyCmd::reply_to(long m) {
  // Without the message or its short information there is not even a sender to address.
  if (!session_->message_present(m) && !session_->has_short_info(m)) {
    main_status(window_, "Cannot reply to message.  message is not here");
    return false;
  }
  SendMsgWindow* compose = open_compose_window(session_, window_, m);
  // Cc and quoted text need the server. Offline they are announced as missing, and the reply still
  // counts as done, so the loop goes on.
  if (session_->offline && !session_->is_message_cached(m)) {
    if (mode_.to_all || mode_.include) main_status(window_, "Cannot get text and cc info: Disconnected!");
    fill_from_short_info(*session_, *compose, m);
    return true;
  }
  compose->append_to(compose_reply_address(*session_, m).c_str());
  // Without a subject the window keeps its "Send Message" title.
  if (std::optional<std::string> subject = compose_reply_subject(*session_, m)) {
    compose->set_subject(subject->c_str());
    compose->set_title(subject->c_str());
  }
  if (mode_.to_all) {
    const std::string cc = compose_reply_all_recipients(*session_, m);
    // An empty recipient list leaves the Cc field as it was.
    if (!cc.empty()) compose->set_cc(cc.c_str());
  }
  if (mode_.include) {
    bool decoded = false;
    const std::optional<std::string> text = session_->message_text(m, &decoded);
    // When the text cannot be had, the prefix is still set with an empty body.
    compose->set_included_body(included_text_prefix().c_str(), text ? text->c_str() : "");
  }
  return true;
}
