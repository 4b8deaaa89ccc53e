#include "shell/commands/forward_cmd.h"

#include "mailsession/mail_session.h"
#include "msgwindows/composer/compose_session_calls.h"
#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/reply_cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

std::string forward_body(const std::string& header, const std::string& text) {
  std::string body;
  body.reserve(header.size() + text.size() + 128);
  body += forward_begin_marker;
  body += "\r\n\r\n";
  body += header;
  body += text;
  body += forward_end_marker;
  body += "\r\n";
  return body;
}

ForwardCmd::ForwardCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : MivoCmd(name, enabled, session, window) {}

bool ForwardCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list || !session_) return true;
  // The header and text come from the server: the window stays busy meanwhile.
  WindowBusy busy(window_);
  std::unique_ptr<MsgSelection> selection = list->selected_messages();
  if (!selection) return true;
  const int count = static_cast<int>(selection->msgnos.size());
  if (count > 1 && !ask_yes_no(several_messages_question("Do you really want to forward", count), window_))
    return true;
  for (long m : selection->msgnos)
    if (!forward(m)) break;
  return true;
}

bool ForwardCmd::forward(long m) {
  if (!session_->message_present(m) && !session_->has_short_info(m)) {
    main_status(window_, "Forward ABORTED: Message info not available!");
    return false;
  }
  SendMsgWindow* compose = open_compose_window(session_, window_, m);
  if (session_->offline && !session_->is_message_cached(m)) {
    main_status(window_, "Cannot get text and cc info: Disconnected!");
    fill_from_short_info(*session_, *compose, m);
    return true;
  }
  if (std::optional<std::string> subject = compose_forward_subject(*session_, m)) {
    compose->set_subject(subject->c_str());
    compose->set_title(subject->c_str());
  }
  std::optional<std::string> header;
  if (window_ && window_->full_header()) {
    header = session_->fetch_header(m, true);
  } else {
    MivoApp* app = mivo_app();
    header = session_->fetch_header_lines(m, app ? app->abbreviated_headers() : nullptr);
  }
  bool decoded = false;
  const std::optional<std::string> text = session_->message_text(m, &decoded);
  compose->set_body(forward_body(header.value_or(""), text.value_or("")).c_str());
  return true;
}
