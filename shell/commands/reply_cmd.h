// Reply to the messages selected in a mailbox window's list: one compose window
// per message, addressed to the sender ("ToSender") or to the sender and every
// other recipient ("ToAll"), with the message's text quoted in the body for
// "ToSenderInclude" and "ToAllInclude".
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "shell/commands/mivo_cmd.h"
#include "shell/mainwin/msg_selection.h"

class SendMsgWindow;

// What the command's name asks for; names are compared exactly.
struct ReplyMode {
  bool to_all = false;
  bool include = false;
};
ReplyMode reply_mode_of(const std::string& name);

// The message a viewer shows (0 for none). A command given one acts on that
// message alone, not on the mailbox window's selection.
using ShownMessage = std::function<long()>;

// The messages a reply or forward acts on: the shown message when there is a
// source, else the list's selection, asked about with the question when it
// holds several. Null when there is nothing to act on or the user said no. The
// numbers follow the session's expunges (the box's own loop may hear some), 0
// for a message gone meanwhile.
std::unique_ptr<MsgSelection> messages_to_answer(MivoMenuWindow* window, const ShownMessage& shown,
                                                 const char* question);

class ReplyCmd : public MivoCmd {
 public:
  ReplyCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window);
  bool doit() override;
  const char* class_name() const override { return "ReplyCmd"; }
  const ReplyMode& mode() const { return mode_; }
  void act_on(ShownMessage shown) { shown_ = std::move(shown); }

 private:
  // Fills one compose window for message msgno; false stops the loop.
  bool reply_to(long msgno);
  ReplyMode mode_;
  ShownMessage shown_;
};

// A new compose window named "Message_Send" for the session and mailbox window,
// titled "Send Message" and shown; remembering msgno when it is not 0.
SendMsgWindow* open_compose_window(MailSession* session, MivoMenuWindow* window, long msgno);

// Offline without the message's text: the include commands are disabled and
// To and Subject come from the message's short information.
void fill_from_short_info(MailSession& session, SendMsgWindow& compose, long msgno);

// The question asked before answering several messages: "%s %d %s".
std::string several_messages_question(const char* what, int count);
