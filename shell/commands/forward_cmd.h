// Forward the messages selected in a mailbox window's list: one compose window
// per message, with the message's header and text between marker lines.
#pragma once
#include <optional>
#include <string>

#include "shell/commands/mivo_cmd.h"
#include "shell/commands/reply_cmd.h"

inline constexpr const char* forward_begin_marker = ">----------------Begin Forwarded Message----------------<";
inline constexpr const char* forward_end_marker = ">----------------End Forwarded Message----------------<";

// The forward body: the begin marker and two CR LF, the header, the text, the
// end marker and CR LF.
std::string forward_body(const std::string& header, const std::string& text);

class ForwardCmd : public MivoCmd {
 public:
  ForwardCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override { return "ForwardCmd"; }
  void act_on(ShownMessage shown) { shown_ = std::move(shown); }

 private:
  bool forward(long msgno);
  ShownMessage shown_;
};
