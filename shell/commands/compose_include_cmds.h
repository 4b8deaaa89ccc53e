// The Include menu of a compose window: the text of the messages selected in
// the mailbox window's list between marker lines (Bracketed) or quoted line by
// line (Indented), or the text highlighted in a viewer, quoted (Highlighted).
#pragma once
#include <QPointer>
#include <string>

#include "shell/commands/mivo_cmd.h"

class SendMsgWindow;

inline constexpr const char* include_begin_marker = ">----- Begin Included Message -----<";
inline constexpr const char* include_end_marker = ">----- End Included Message -----<";

class ComposeIncludeCmd : public MivoCmd {
 public:
  ComposeIncludeCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window,
                    SendMsgWindow* compose);
  SendMsgWindow* compose_window() const { return compose_; }
  // The mailbox window is going: forget it and its session.
  void detach() {
    session_ = nullptr;
    window_ = nullptr;
  }

 protected:
  QPointer<SendMsgWindow> compose_;
};

class BracketedCmd : public ComposeIncludeCmd {
 public:
  using ComposeIncludeCmd::ComposeIncludeCmd;
  bool doit() override;
  const char* class_name() const override { return "BracketedCmd"; }
};

class IndentedCmd : public ComposeIncludeCmd {
 public:
  using ComposeIncludeCmd::ComposeIncludeCmd;
  bool doit() override;
  const char* class_name() const override { return "IndentedCmd"; }
};

class HighlightedCmd : public ComposeIncludeCmd {
 public:
  using ComposeIncludeCmd::ComposeIncludeCmd;
  bool doit() override;
  const char* class_name() const override { return "HighlightedCmd"; }
};

// The working "IncludedText" prefix.
std::string included_text_prefix();
