/*
 * Forward opens one compose window per selected message and fills its subject and body from the
 * session. doit keeps the window busy, takes the selection from messages_to_answer, and stops at
 * the first message whose forward fails. forward puts the decoded header and the text between the
 * marker lines through forward_body.
 */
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
  if (!main_list(window_) || !session_) return true;
  // The header and text come from the server: the window stays busy meanwhile.
  WindowBusy busy(window_);
  std::unique_ptr<MsgSelection> selection =
      messages_to_answer(window_, shown_, "Do you really want to forward");
  if (!selection) return true;
  for (size_t k = 0; k < selection->msgnos.size(); ++k)
    if (const long m = selection->msgnos[k]; m > 0 && !forward(m)) break;
  return true;
}

bool ForwardCmd::forward(long m) {
  if (!session_->message_present(m) && !session_->has_short_info(m)) {
    main_status(window_, "Forward ABORTED: Message info not available!");
    return false;
  }
  SendMsgWindow* compose = open_compose_window(session_, window_, m);
  // Offline with no cached copy, only the short info fills the compose window; the subject and
  // body are not set here.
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
  // The full header when the window shows it, else only the abbreviated header lines the
  // application names; null when there is no application.
  if (window_ && window_->full_header()) {
    header = session_->fetch_header(m, true);
  } else {
    MivoApp* app = mivo_app();
    header = session_->fetch_header_lines(m, app ? app->abbreviated_headers() : nullptr);
  }
  bool decoded = false;
  const std::optional<std::string> text = session_->message_text(m, &decoded);
  // The recipient reads the header as the viewer shows it, not as encoded words.
  const std::string shown = header ? session_->decode_header_block(*header) : std::string();
  compose->set_body(forward_body(shown, text.value_or("")).c_str());
  return true;
}
