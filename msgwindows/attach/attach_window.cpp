#include "msgwindows/attach/attach_window.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/viewer_logic.h"
#include "shell/app/window_placement.h"
#include "shell/commands/cmd.h"

namespace {

// What the multipart keeps in its attachment-window field: it deletes the
// window when the multipart goes, after the window has forgotten it.
class AttachWindowHandle : public AttachmentWindowBase {
 public:
  explicit AttachWindowHandle(ViewAttachAreaDialog* window) : window_(window) {}
  ~AttachWindowHandle() override {
    ViewAttachAreaDialog* window = window_.data();
    window_ = nullptr;
    if (!window) return;
    window->forget_multipart();
    delete window;
  }
  ViewAttachAreaDialog* window() const { return window_.data(); }
  void drop() { window_ = nullptr; }

 private:
  QPointer<ViewAttachAreaDialog> window_;
};

AttachWindowHandle* handle_of(const Attachment& multipart) {
  return dynamic_cast<AttachWindowHandle*>(multipart.attachment_window.get());
}

}  // namespace

ViewAttachAreaDialog* attachment_window_of(const Attachment& multipart) {
  AttachWindowHandle* handle = handle_of(multipart);
  return handle ? handle->window() : nullptr;
}

ViewAttachAreaDialog::ViewAttachAreaDialog(QWidget* parent_window, MailSession* session, const char* name)
    : ViewAttachArea(parent_window, session, name) {
  // A window of its own, though the pane it came from stays its Qt parent.
  setWindowFlags(Qt::Window);
  setAttribute(Qt::WA_DeleteOnClose, false);
}

ViewAttachAreaDialog::ViewAttachAreaDialog() : ViewAttachAreaDialog(nullptr, nullptr, "") {}

ViewAttachAreaDialog::~ViewAttachAreaDialog() { leave_multipart(); }

// Takes the window out of its multipart's field without deleting it.
void ViewAttachAreaDialog::leave_multipart() {
  Attachment* multipart = multipart_;
  multipart_ = nullptr;
  if (!multipart) return;
  AttachWindowHandle* handle = handle_of(*multipart);
  if (!handle || handle->window() != this) return;
  handle->drop();
  multipart->attachment_window.reset();
}

void ViewAttachAreaDialog::create_window(Attachment* multipart) {
  multipart_ = multipart;
  // The message is fixed now, from the pane the multipart was opened from.
  msgno_ = ViewAttachArea::message_number();
  if (multipart) multipart->attachment_window = std::make_unique<AttachWindowHandle>(this);

  setWindowTitle(QString());
  build_menu();
  QWidget* parent = parent_window();
  const int width = parent && parent->window() ? parent->window()->frameGeometry().width() : 400;
  resize(width > 0 ? width : 400, window_height);

  // Each command starts enabled; those that need one selected attachment are
  // then disabled. Save As and Fetch stay enabled until the first selection change.
  for (const char* name : {"Open", "Info", "Print", "ViewText"})
    if (Cmd* c = command(name)) c->disable();
  update_label();
}

void ViewAttachAreaDialog::renumber_after_expunge(long m) {
  const bool own = msgno_ > 0 && msgno_ == m;
  if (own) {
    msgno_ = 0;
    set_status_text(message_expunged_text);
  } else if (msgno_ > m) {
    --msgno_;
  }
  message_expunged(m, own);
}

void ViewAttachAreaDialog::build_menu() {
  create_viewer_commands();
  menu_bar_ = new QMenuBar(this);
  menu_bar_->setObjectName(QStringLiteral("AttachWindowMenu"));
  QMenu* attachments = menu_bar_->addMenu(QStringLiteral("&Attachments"));
  for (int id : {id_open, id_save_as, id_fetch, id_info, id_view_text})
    if (QAction* a = action(id)) attachments->addAction(a);
  QMenu* edit = menu_bar_->addMenu(QStringLiteral("&Edit"));
  for (int id : {id_select_all, id_unselect_all})
    if (QAction* a = action(id)) edit->addAction(a);
  // Print has no item in this window's menu.
  menu_bar_->adjustSize();
  set_top_margin(menu_bar_->sizeHint().height());
}

void ViewAttachAreaDialog::resizeEvent(QResizeEvent* event) {
  if (menu_bar_) menu_bar_->setGeometry(0, 0, width(), menu_bar_->sizeHint().height());
  ViewAttachArea::resizeEvent(event);
}

void ViewAttachAreaDialog::set_status_text(const char* text) {
  // Once the message went, the title keeps saying so.
  if (text && message_gone()) text = message_expunged_text;
  if (text) setWindowTitle(QString::fromUtf8(text));
}

void ViewAttachAreaDialog::show_window() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  setFocus();
}

void ViewAttachAreaDialog::show() {
  QWidget::show();
  fit_window_on_screen(this);
}

void ViewAttachAreaDialog::hide() { QWidget::hide(); }

void ViewAttachAreaDialog::closeEvent(QCloseEvent* event) {
  leave_multipart();
  event->accept();
  deleteLater();
}
