/*
 * Builds a viewer's compose commands, each bound to the viewer's own menu action. A target object
 * parented to the viewer turns binding states into action enable states, and each action's trigger
 * runs its binding. Replies and Forward read the viewer's current message through a callback. They
 * are enabled only while a mailbox window exists and a message is shown. The update function
 * re-derives that state later and never touches ComposeNew.
 */
#include "shell/commands/compose_viewer_commands.h"

#include <QAction>
#include <QObject>
#include <QPointer>

#include "msgwindows/viewer/view_msg_window.h"
#include "shell/commands/cmd.h"
#include "shell/commands/compose_cmd.h"
#include "shell/commands/forward_cmd.h"
#include "shell/commands/reply_cmd.h"

namespace {

// Shows the commands' states on the viewer's own menu items.
class ViewerComposeTarget : public QObject, public CommandTarget {
 public:
  explicit ViewerComposeTarget(ViewMsgWindow* viewer) : QObject(viewer), viewer_(viewer) {}
  void set_command_enabled(int command_id, bool, bool enabled) override {
    if (!viewer_) return;
    if (QAction* action = viewer_->action(command_id)) action->setEnabled(enabled);
  }

 private:
  QPointer<ViewMsgWindow> viewer_;
};

}  // namespace

void make_viewer_compose_commands(ViewMsgWindow* viewer, MailSession* session, MivoMenuWindow* main_window,
                                  std::vector<std::unique_ptr<Cmd>>& commands,
                                  std::vector<std::unique_ptr<CmdBinding>>& bindings) {
  if (!viewer) return;
  auto* target = new ViewerComposeTarget(viewer);
  // Replies and forwards answer the message the viewer shows, whatever the
  // mailbox window's list has selected; they need that window's session.
  const bool listed = main_window != nullptr && viewer->msgno() > 0;
  QPointer<ViewMsgWindow> watched(viewer);
  // The callback captures a QPointer rather than the raw viewer, so a command run after the viewer
  // is destroyed sees message 0.
  const ShownMessage shown = [watched]() -> long { return watched ? watched->msgno() : 0; };
  const auto reply = [&](const char* name) {
    auto* cmd = new ReplyCmd(name, listed, session, main_window);
    cmd->act_on(shown);
    return cmd;
  };
  auto* forward = new ForwardCmd("Forward", listed, session, main_window);
  forward->act_on(shown);
  const struct {
    int id;
    Cmd* cmd;
  } made[] = {
      {ViewMsgWindow::id_compose_new, new ComposeCmd("ComposeNew", true, session, main_window)},
      {ViewMsgWindow::id_reply_sender, reply("ToSender")},
      {ViewMsgWindow::id_reply_all, reply("ToAll")},
      {ViewMsgWindow::id_reply_sender_include, reply("ToSenderInclude")},
      {ViewMsgWindow::id_reply_all_include, reply("ToAllInclude")},
      {ViewMsgWindow::id_forward, forward},
  };
  // The commands vector owns each Cmd. The raw binding pointer captured by the slot stays put when
  // the bindings vector grows, since unique_ptr contents do not move.
  for (const auto& m : made) {
    commands.emplace_back(m.cmd);
    auto binding = std::make_unique<CmdBinding>(m.cmd, false, m.id, target);
    CmdBinding* raw = binding.get();
    bindings.push_back(std::move(binding));
    if (QAction* action = viewer->action(m.id))
      QObject::connect(action, &QAction::triggered, viewer, [raw] { raw->run(); });
  }
}

void update_viewer_compose_commands(const ViewMsgWindow* viewer, std::vector<std::unique_ptr<Cmd>>& commands) {
  // For example, a viewer showing msgno 0, or one without a mailbox window, disables every command
  // except ComposeNew; commands already in that state are skipped.
  const bool shown = viewer && viewer->main_window() && viewer->msgno() > 0;
  for (const std::unique_ptr<Cmd>& cmd : commands) {
    if (!cmd || cmd->name() == "ComposeNew" || cmd->enabled() == shown) continue;
    if (shown)
      cmd->enable();
    else
      cmd->disable();
  }
}
