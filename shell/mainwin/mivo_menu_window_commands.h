// Makes the command object of one row of the mailbox window's command table.
#pragma once
#include "resources/mailbox_window_commands.h"
#include "shell/commands/mivo_cmd.h"

class Cmd;
class MailSession;
class MivoMenuWindow;
class MivoApp;
struct MivoSettings;

// The command of its class for the window and its session, created with the
// entry's name and initial state.
Cmd* make_mailbox_command(const CommandTableEntry& entry, MailSession* session, MivoMenuWindow* window);

// A command whose action comes with a later feature (compose, reply, connect,
// fetch, ...): its menu item is there and mirrors its state, and running it
// does nothing and changes no command state.
class PendingFeatureCmd : public MivoCmd {
 public:
  PendingFeatureCmd(const std::string& name, bool enabled, const char* class_name, MailSession* session,
                    MivoMenuWindow* window)
      : MivoCmd(name, enabled, session, window), class_name_(class_name) {}
  bool doit() override { return false; }
  const char* class_name() const override { return class_name_; }

 private:
  const char* class_name_;
};

// The settings the window reads: the application's record, or the defaults
// when there is no application object.
const MivoSettings* app_settings(MivoApp* app);
