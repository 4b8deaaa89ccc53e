/*
 * Reads what opening an attachment needs from the pane that the attachment records. For an
 * attachment with no pane, each answer is null, zero or false. The mailbox window is found only
 * when the pane's parent window is a message viewer; any other parent gives null.
 */
#include "msgwindows/attach/attach_open_pane.h"

#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/view_msg_window.h"

MailSession* pane_session_of(const Attachment& attachment) {
  return attachment.pane ? attachment.pane->session() : nullptr;
}

long pane_message_number_of(const Attachment& attachment) {
  return attachment.pane ? attachment.pane->message_number() : 0;
}

bool pane_is_composer(const Attachment& attachment) { return attachment.pane && attachment.pane->composer_pane(); }

QWidget* pane_widget_of(const Attachment& attachment) { return attachment.pane; }

MivoMenuWindow* pane_mailbox_window_of(const Attachment& attachment) {
  if (!attachment.pane) return nullptr;
  auto* viewer = qobject_cast<ViewMsgWindow*>(attachment.pane->parent_window());
  return viewer ? viewer->main_window() : nullptr;
}
