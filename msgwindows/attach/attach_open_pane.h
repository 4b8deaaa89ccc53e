// What opening an attachment needs of the pane that shows it: the session its
// contents come through, the message they belong to, whether it is a
// composer's pane, and the window to place new windows by.
#pragma once

class Attachment;
class MailSession;
class QWidget;

MailSession* pane_session_of(const Attachment& attachment);
long pane_message_number_of(const Attachment& attachment);
bool pane_is_composer(const Attachment& attachment);
QWidget* pane_widget_of(const Attachment& attachment);
// The message viewer's mailbox window of the pane, or null (not a viewer's pane).
class MivoMenuWindow* pane_mailbox_window_of(const Attachment& attachment);
