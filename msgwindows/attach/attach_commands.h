// The commands that act on an attachment pane's selection: a viewer's pane and
// an attachment window make eight of them (Fetch, Save As, Info, Print, Open,
// View AsText, Select All, Unselect All), a composer's pane all thirteen (Add,
// Delete, Undelete, Rename and Description besides).
#pragma once
#include <string>

#include "msgwindows/attach/attach_save_logic.h"
#include "shell/commands/cmd.h"

class Attachment;
class ViewAttachArea;

// Base of the attachment commands: a command with an empty undo, bound to one pane.
class AttachCmd : public Cmd {
 public:
  AttachCmd(ViewAttachArea* pane, const std::string& name, bool enabled);
  void undo_doit() override {}
  ViewAttachArea* pane() const { return pane_; }

 protected:
  ViewAttachArea* pane_;  // not owned; the pane owns the command
};

// Fetches the contents of the selected attachments, stopping at the first failure.
class AttachFetchCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachFetchCmd"; }
};

// Saves the one selected attachment to a file the user chooses, or into a
// directory under its name.
class AttachSaveAsCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachSaveAsCmd"; }

  // Saves the selected attachments to the chosen path (what doit does once the
  // user has chosen).
  void save_to(const std::string& chosen_path);
  // The verdict for one attachment at path: the error or the question is
  // already shown when this answers; a question the user declined is an error.
  SaveDestination choose_destination(const Attachment& attachment, const std::string& path);
};

// Does nothing: the Info item opens the Attachment Info dialog through the pane.
class AttachInfoCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override { return true; }
  const char* class_name() const override { return "AttachInfoCmd"; }
};

class AttachPrintCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override { return true; }
  const char* class_name() const override { return "AttachPrintCmd"; }
};

// Opens the first selected attachment with its program.
class AttachOpenCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachOpenCmd"; }
};

// Shows the first selected attachment as plain text.
class AttachViewTextCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachViewTextCmd"; }
};

// Selects every attachment that can be selected (not deleted, not "not here").
class AttachSelectAllCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachSelectAllCmd"; }
};

class AttachUnselectAllCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachUnselectAllCmd"; }
};

// Adds a file chosen by the user as an attachment (composer).
class AttachAddCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachAddCmd"; }
  // Reads path into a new attachment of the pane; "Unable to open %s" when it
  // cannot be read. Also what a file dropped on a composer's pane does. Answers
  // true when the attachment was added.
  bool add_file(const std::string& path);
};

// Marks the selected attachments deleted (composer).
class AttachDeleteCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachDeleteCmd"; }
};

// Clears every deleted mark (composer).
class AttachUndeleteCmd : public AttachCmd {
 public:
  using AttachCmd::AttachCmd;
  bool doit() override;
  const char* class_name() const override { return "AttachUndeleteCmd"; }
};

// Renames the one selected attachment (composer); makes the pane's Rename dialog.
class AttachRenameCmd : public AttachCmd {
 public:
  AttachRenameCmd(ViewAttachArea* pane, const std::string& name, bool enabled);
  bool doit() override;
  const char* class_name() const override { return "AttachRenameCmd"; }
};

// Changes the description of the one selected attachment (composer); makes the
// pane's Description dialog.
class AttachDescriptionCmd : public AttachCmd {
 public:
  AttachDescriptionCmd(ViewAttachArea* pane, const std::string& name, bool enabled);
  bool doit() override;
  const char* class_name() const override { return "AttachDescriptionCmd"; }
};
