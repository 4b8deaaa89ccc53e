// The viewer's side of its attachment pane.
#include <QMenu>
#include <QMenuBar>

#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/commands/compose_attach_toggle_cmds.h"

// Null when there is no pane or attach_area_ holds a widget of another class.
ViewAttachArea* ViewMsgWindow::attach_pane() const { return qobject_cast<ViewAttachArea*>(attach_area_); }

// The pane starts hidden in the client area, gets show and hide commands acting on it and the
// body, and fills the "&Attachments" menu when the menu bar has one.
QWidget* ViewMsgWindow::make_attach_pane() {
  auto* pane = new ViewAttachArea(this, session_, "AttachArea");
  pane->setParent(client_);
  pane->create();
  pane->QWidget::hide();
  // The body gives the pane its room while it is shown.
  connect(pane, &ViewAttachArea::visibility_changed, this, [this] { layout_children(); });
  hide_attach_cmd_ = std::make_unique<HideAttachCmd>("Hide Attachments", true, pane, body_);
  show_attach_cmd_ = std::make_unique<ShowAttachCmd>("Show Attachments", true, pane, body_);
  for (QAction* item : menuBar()->actions()) {
    if (item->menu() && item->text() == "&Attachments") pane->fill_viewer_menu(item->menu());
  }
  return pane;
}

size_t ViewMsgWindow::attachment_count() const {
  const ViewAttachArea* pane = attach_pane();
  // The window's own list plus the pane's count; the pane adds 0 when absent.
  return attachments_.size() + (pane ? static_cast<size_t>(pane->attachment_count) : 0);
}
