/*
 * Sends a compose window's message through the application's send session, under the application
 * guard. doit gathers the fields, body, attachments and options into a ComposeSendRequest and
 * hands it to compose_send. On success it marks the replied message answered, then hides, clears
 * or refreshes according to the mode. after_run, called later, deletes the window for send and
 * send_outbox; sent_ carries the result from doit to it.
 */
#include "shell/commands/send_cmd.h"

#include <algorithm>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "msgwindows/composer/compose_session_calls.h"
#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd_guard.h"
#include "shell/tools/outbox_window.h"

namespace {

// The window's origin session may have been closed since the reply began; only a session still in
// the mailbox queue is touched.
bool session_alive(MailSession* session) {
  MivoApp* app = mivo_app();
  if (!app || !session) return false;
  const auto& queue = app->mailbox_queue();
  return std::find(queue.begin(), queue.end(), session) != queue.end();
}

}  // namespace

SendCmd::SendCmd(const std::string& name, bool enabled, SendMsgWindow* window, int mode)
    : NonUndoableCmd(name, enabled), window_(window), mode_(mode) {}

bool SendCmd::doit() {
  DoitGuard guard("Sendcmd::doit()");
  if (guard.refused()) return false;
  // Reset so that a run which sends nothing never lets after_run delete the window because of an
  // earlier send.
  sent_ = false;
  SendMsgWindow* w = window_;
  if (!w) return true;

  MivoApp* app = mivo_app();
  MailSession* session = app ? app->send_session() : nullptr;
  if (!session) {
    // No mailbox is open to send through: say so rather than lose the message.
    message_box(message_box_caption, text_hook("Cannot send: no mail session is open."), BoxKind::stop_ok, w);
    return true;
  }

  ComposeSendRequest request;
  request.queue_only = mode_ == send_outbox;
  request.deleted_count = w->deleted_attachment_count();
  AttachmentList* list = w->attachment_list();
  const size_t count = list ? static_cast<size_t>(list->count()) : 0;
  // Attachments pass only when some remain beyond the deleted ones; for example 3 listed and 3
  // deleted give null.
  request.attachments = count > request.deleted_count ? list : nullptr;
  request.attachment_format = w->oxa_format_on();
  w->begin_wait_cursor();

  BodyCharset charset;
  bool got = false;
  request.body = w->get_body(charset, request.attachment_format, &got);
  strip_carriage_returns(request.body);
  if (w->send_80_columns_on()) w->wrap_80_columns(request.body);
  // The body always ends with a newline unless it is empty.
  if (!request.body.empty() && request.body.back() != '\n') request.body += '\n';

  request.mode = charset.mode;
  request.quoted_printable = charset.quoted_printable;
  request.return_receipt = w->return_receipt_on();
  request.log = w->log_message_on();
  request.to = w->get_to();
  request.subject = w->get_subject();
  request.cc = w->get_cc();
  request.bcc = w->get_bcc();

  bool queued = false;
  sent_ = compose_send(*session, request, &queued);
  w->end_wait_cursor();
  if (!sent_) return true;

  MailSession* origin = w->session();
  // A replied number of 0 means the message answers nothing, so no message is marked.
  if (w->replied_msgno() != 0 && session_alive(origin)) compose_mark_answered(*origin, w->replied_identity());
  switch (mode_) {
    case send:
      w->hide_window();
      break;
    case send_clear:
      w->clear_message();
      break;
    case send_outbox:
      // The refresh shows the message just queued.
      if (OutBoxMsgDialog* outbox = app->outbox_window()) outbox->refresh();
      w->hide_window();
      break;
    default:
      break;
  }
  return true;
}

void SendCmd::after_run() {
  // send_clear and send_leave keep the window, as does a failed send.
  if (!sent_ || (mode_ != send && mode_ != send_outbox)) return;
  // The run came from the window's own menu: it goes once control is back in the event loop.
  if (SendMsgWindow* w = window_) w->deleteLater();
}
