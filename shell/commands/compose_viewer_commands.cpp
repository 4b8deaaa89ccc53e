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
  // Replies and forwards answer the selection of the mailbox window's list: a
  // viewer without one has nothing to answer.
  const bool listed = main_window != nullptr;
  const struct {
    int id;
    Cmd* cmd;
  } made[] = {
      {ViewMsgWindow::id_compose_new, new ComposeCmd("ComposeNew", true, session, main_window)},
      {ViewMsgWindow::id_reply_sender, new ReplyCmd("ToSender", listed, session, main_window)},
      {ViewMsgWindow::id_reply_all, new ReplyCmd("ToAll", listed, session, main_window)},
      {ViewMsgWindow::id_reply_sender_include, new ReplyCmd("ToSenderInclude", listed, session, main_window)},
      {ViewMsgWindow::id_reply_all_include, new ReplyCmd("ToAllInclude", listed, session, main_window)},
      {ViewMsgWindow::id_forward, new ForwardCmd("Forward", listed, session, main_window)},
  };
  for (const auto& m : made) {
    commands.emplace_back(m.cmd);
    auto binding = std::make_unique<CmdBinding>(m.cmd, false, m.id, target);
    CmdBinding* raw = binding.get();
    bindings.push_back(std::move(binding));
    if (QAction* action = viewer->action(m.id))
      QObject::connect(action, &QAction::triggered, viewer, [raw] { raw->run(); });
  }
}
