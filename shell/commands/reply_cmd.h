// Reply to the messages selected in a mailbox window's list: one compose window
// per message, addressed to the sender ("ToSender") or to the sender and every
// other recipient ("ToAll"), with the message's text quoted in the body for
// "ToSenderInclude" and "ToAllInclude".
#pragma once
#include <string>

#include "shell/commands/mivo_cmd.h"

class SendMsgWindow;

// What the command's name asks for; names are compared exactly.
struct ReplyMode {
  bool to_all = false;
  bool include = false;
};
ReplyMode reply_mode_of(const std::string& name);

class ReplyCmd : public MivoCmd {
 public:
  ReplyCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override { return "ReplyCmd"; }
  const ReplyMode& mode() const { return mode_; }

 private:
  // Fills one compose window for message msgno; false stops the loop.
  bool reply_to(long msgno);
  ReplyMode mode_;
};

// A new compose window named "Message_Send" for the session and mailbox window,
// titled "Send Message" and shown; remembering msgno when it is not 0.
SendMsgWindow* open_compose_window(MailSession* session, MivoMenuWindow* window, long msgno);

// Offline without the message's text: the include commands are disabled and
// To and Subject come from the message's short information.
void fill_from_short_info(MailSession& session, SendMsgWindow& compose, long msgno);

// The question asked before answering several messages: "%s %d %s".
std::string several_messages_question(const char* what, int count);
