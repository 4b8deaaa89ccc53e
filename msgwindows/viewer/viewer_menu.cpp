/*
 * Lays the viewer's actions, looked up by id, into its menu bar and toolbar. An id the viewer has
 * no action for is skipped, so menus and buttons hold only actions the viewer made. The toolbar
 * reuses the same action objects as the menus, so a button and its menu item share one enabled
 * state and one handler.
 */
#include "msgwindows/viewer/viewer_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "msgwindows/viewer/view_msg_window.h"
#include "resources/icon_ids.h"

namespace {

using Id = ViewMsgWindow::Id;

void add(QMenu* menu, ViewMsgWindow* viewer, int id) {
  if (QAction* a = viewer->action(id)) menu->addAction(a);
}


struct ToolButton {
  int id;
  const char* prompt;  // status-bar prompt
  const char* tip;     // tool tip
};

// An entry with id 0 is a separator; the rest appear on the toolbar left to right in this order.
const ToolButton tool_buttons[] = {
    {Id::id_previous, "Read Previous", "Previous"},
    {Id::id_next, "Read Next", "Next"},
    {0, nullptr, nullptr},
    {Id::id_delete, "Delete Message", "Delete"},
    {Id::id_undelete, "Undelete Message", "Undelete"},
    {0, nullptr, nullptr},
    {Id::id_reply_sender, "Reply to Sender", "Reply"},
};

}  // namespace

void build_viewer_menus(ViewMsgWindow* viewer) {
  QMenuBar* bar = viewer->menuBar();
  QMenu* file = bar->addMenu("&File");
  add(file, viewer, Id::id_save_as);
  add(file, viewer, Id::id_print);

  QMenu* edit = bar->addMenu("&Edit");
  add(edit, viewer, Id::id_cut);
  add(edit, viewer, Id::id_copy);
  add(edit, viewer, Id::id_paste);

  QMenu* view = bar->addMenu("&View");
  add(view, viewer, Id::id_full_header);
  add(view, viewer, Id::id_abbreviated_header);

  QMenu* compose = bar->addMenu("&Compose");
  add(compose, viewer, Id::id_compose_new);
  QMenu* reply = compose->addMenu("&Reply");
  add(reply, viewer, Id::id_reply_sender);
  add(reply, viewer, Id::id_reply_all);
  add(reply, viewer, Id::id_reply_sender_include);
  add(reply, viewer, Id::id_reply_all_include);
  add(compose, viewer, Id::id_forward);

  // The attachment pane puts its items here (ViewMsgWindow::make_attach_pane).
  bar->addMenu("&Attachments");
}

void build_viewer_toolbar(ViewMsgWindow* viewer) {
  QToolBar* toolbar = viewer->tool_bar();
  for (const ToolButton& b : tool_buttons) {
    if (b.id == 0) {
      toolbar->addSeparator();
      continue;
    }
    QAction* a = viewer->action(b.id);
    if (!a) continue;
    // These are set on the shared action, so its menu item shows the same icon and status-bar
    // prompt as the button.
    a->setIcon(icon_of(b.id));
    a->setStatusTip(b.prompt);
    a->setToolTip(b.tip);
    toolbar->addAction(a);
  }
}
