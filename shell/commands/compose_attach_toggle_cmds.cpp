#include "shell/commands/compose_attach_toggle_cmds.h"

#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/viewer/view_msg_edit.h"

AttachToggleCmd::AttachToggleCmd(const std::string& name, bool enabled, ViewAttachArea* pane, CViewMsgEdit* view)
    : Cmd(name, enabled), pane_(pane), view_(view) {}

bool HideAttachCmd::doit() {
  // The pane's hide tells its window, which gives the room to the body view.
  if (pane_) pane_->hide();
  return true;
}

bool ShowAttachCmd::doit() {
  if (pane_) pane_->show();
  return true;
}
