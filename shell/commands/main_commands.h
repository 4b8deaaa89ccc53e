// The commands of a mailbox window: views, delete and undelete, removing
// deleted mail, stepping through the list, the checkpoint cache, the new-mail
// check and the selection. The window creates one object per action of its
// menu bar and toolbar and runs them through their bindings.
#pragma once
#include <string>

#include "shell/commands/mivo_cmd.h"


// A command with the window and its session that does nothing itself.
class ChooseCmd : public NonUndoableCmd {
 public:
  ChooseCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override;
  MailSession* session() const { return session_; }
  MivoMenuWindow* window() const { return window_; }

 protected:
  MailSession* session_;
  MivoMenuWindow* window_;
};

// "NewWindow": shows each selected message in a viewer of its own.
class ViewCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "New", "All", "Deleted", "Undeleted", "Unseen", "Today", "Answered",
// "Cached": lists the view named by the command, or the stored expression.
// From a menu (run) it takes the application guard; run_unguarded is for
// callers that already hold it.
class SearchCmd : public MivoCmd {
 public:
  SearchCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  ~SearchCmd() override;
  bool doit() override;
  void undo_doit() override {}
  const char* class_name() const override;

  // Stores a copy of text (null clears it); the next run lists its hits.
  void set_expression(const char* text);
  const char* expression() const { return has_expression_ ? expression_.c_str() : nullptr; }
  void set_narrow(bool on) { narrow_ = on; }
  bool narrow() const { return narrow_; }

 private:
  void run_view();
  std::string expression_;
  bool has_expression_ = false;
  bool narrow_ = false;
};

// "Delete": marks the selected messages deleted. Has undo (which does nothing).
class DeleteCmd : public Cmd {
 public:
  DeleteCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  void undo_doit() override {}
  const char* class_name() const override;
  MailSession* session() const { return session_; }
  MivoMenuWindow* window() const { return window_; }

 protected:
  MailSession* session_;
  MivoMenuWindow* window_;
};

// "DeleteNext": deletes, then shows the next message.
class DeleteGotoNextCmd : public DeleteCmd {
 public:
  using DeleteCmd::DeleteCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "Undelete": clears the deleted mark of the selected messages.
class UndeleteCmd : public ChooseCmd {
 public:
  using ChooseCmd::ChooseCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "SaveCache": writes the checkpoint cache file (guarded).
class SaveCacheCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
  // True when the last run wrote the cache file.
  bool saved() const { return saved_; }

 private:
  bool saved_ = false;
};

// "Save": removes the deleted messages from the mailbox (guarded).
class SaveCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "Check": checks for new mail.
class CheckCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "RemoveCache": drops the mailbox's cache and opens it again when online (guarded).
class RemoveCacheCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
  // True when the last run dropped the cache; the window deletes the cache and
  // recording files only then.
  bool removed() const { return removed_; }

 private:
  bool removed_ = false;
};

// "Next" and "Previous": show the next or previous message; each is disabled
// while it runs, so a second click during the fetch does nothing.
class NextCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

class PrevCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "Print": mirrors a state only; printing is the window's own handler.
class PrintCmd : public ChooseCmd {
 public:
  using ChooseCmd::ChooseCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "Stop": enabled around fetches; it cuts the wait of the fetch under way (the
// window lets its key through while it waits, see repaint_now).
class StopCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  void undo_doit() override {}
  const char* class_name() const override;
};

// "FetchSelectAll": fetches every missing header, then selects every row (guarded).
class SelectAllFetchCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "SelectAllFetched": selects every row.
class SelectAllCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "ClearAll": clears the selection.
class ClearAllCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};
