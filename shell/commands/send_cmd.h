// The send commands of a compose window: send (1), send and clear (2), send and
// leave (3), and put into the outbox (4). A send hands the window's fields,
// body, attachments and options to the application's send session; after a
// successful send the message it answers is marked \Answered, and modes 1 and
// 4 destroy the window once the run is over.
#pragma once
#include <QPointer>
#include <string>

#include "shell/commands/cmd.h"

class SendMsgWindow;

class SendCmd : public NonUndoableCmd {
 public:
  enum Mode { send = 1, send_clear = 2, send_leave = 3, send_outbox = 4 };

  SendCmd(const std::string& name, bool enabled, SendMsgWindow* window, int mode);
  bool doit() override;
  // Destroys the compose window after a successful send in mode 1 or 4.
  void after_run() override;
  const char* class_name() const override { return "SendCmd"; }

  int mode() const { return mode_; }
  bool sent() const { return sent_; }
  SendMsgWindow* window() const { return window_; }

 private:
  QPointer<SendMsgWindow> window_;
  bool sent_ = false;
  int mode_;
};
