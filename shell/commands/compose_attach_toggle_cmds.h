// "Hide Attachments" and "Show Attachments" of a viewer: the attachment pane
// hides itself and gives its room to the body view, or takes it back and shows
// itself. They have undo (an empty one), so running them enables Undo.
#pragma once
#include <QPointer>
#include <string>

#include "shell/commands/cmd.h"

class CViewMsgEdit;
class ViewAttachArea;

class AttachToggleCmd : public Cmd {
 public:
  AttachToggleCmd(const std::string& name, bool enabled, ViewAttachArea* pane, CViewMsgEdit* view);
  void undo_doit() override {}
  ViewAttachArea* pane() const { return pane_; }
  CViewMsgEdit* view() const { return view_; }

 protected:
  QPointer<ViewAttachArea> pane_;
  QPointer<CViewMsgEdit> view_;
};

class HideAttachCmd : public AttachToggleCmd {
 public:
  using AttachToggleCmd::AttachToggleCmd;
  bool doit() override;
  const char* class_name() const override { return "HideAttachCmd"; }
};

class ShowAttachCmd : public AttachToggleCmd {
 public:
  using AttachToggleCmd::AttachToggleCmd;
  bool doit() override;
  const char* class_name() const override { return "ShowAttachCmd"; }
};
