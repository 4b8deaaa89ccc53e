// The compose window's menus, toolbar, accelerators and commands.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <cstring>

#include "msgwindows/composer/send_attach_area.h"
#include "msgwindows/composer/send_msg_window.h"
#include "msgwindows/composer/composer_icons.h"
#include "msgwindows/aliases/aliases_cmd.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/commands/compose_include_cmds.h"
#include "shell/commands/send_cmd.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// One row of the Options table: the action id, the menu text with its & mnemonic, and the prompt
// that add_action passes through text_hook into the status tip.
struct MenuItem {
  int id;
  const char* text;
  const char* prompt;
};

// Attachments menu: items forwarded to the pane's commands.
struct PaneItem {
  int id;
  const char* command;  // the pane's command, or null for Info (the pane shows it)
};

}  // namespace

// The window owns the action as its Qt parent, and the id goes both into the action's data and
// into actions_. Command bindings and action() find it there. A null prompt leaves the status tip
// unset, because the toolbar sets its own tips.
QAction* SendMsgWindow::add_action(int id, const QString& text, const char* prompt) {
  auto* a = new QAction(text, this);
  a->setData(id);
  if (prompt) a->setStatusTip(QString::fromUtf8(text_hook(prompt)));
  actions_.add(id, a);
  return a;
}

// Each menu item gets its action from add_action. Most items run a named command through
// run_command, so a command's enabled state reaches its item through the bindings made in
// create_commands.
void SendMsgWindow::build_menus() {
  QMenuBar* bar = menuBar();
  const auto item = [&](QMenu* menu, int id, const char* text, const char* prompt) {
    QAction* a = add_action(id, QString::fromUtf8(text), prompt);
    menu->addAction(a);
    return a;
  };
  // The command name is looked up only when the item is triggered, so an item whose name has no
  // binding does nothing.
  const auto run = [this](const char* name) { return [this, name] { run_command(name); }; };

  QMenu* file = bar->addMenu("&File");
  connect(item(file, id_send, "&Send", "Send Message"), &QAction::triggered, this, run("SendMessage"));
  connect(item(file, id_send_outbox, "Send to &OutBox", "Send to Outbox"), &QAction::triggered, this,
          run("SendMessageOutBox"));
  connect(item(file, id_send_clear, "Send and &Clear Message", "Send and Clear Message"), &QAction::triggered, this,
          run("SendMessageClearMessage"));
  connect(item(file, id_send_leave, "Send and &Leave Message", "Send and Leave Message"), &QAction::triggered, this,
          run("SendMessageLeaveMessage"));

  QMenu* include = bar->addMenu("&Include");
  connect(item(include, id_bracketed, "&Bracketed", "Include Original Message Between Brackets"),
          &QAction::triggered, this, run("Bracketed"));
  connect(item(include, id_indented, "&Indented", "Include Original Message Indented"), &QAction::triggered, this,
          run("Indented"));
  connect(item(include, id_highlighted, "&Highlighted", "Include Highlighted Text from View Message Windows"),
          &QAction::triggered, this, run("Highlighted"));

  QMenu* show = bar->addMenu("&Show");
  connect(item(show, id_aliases, "&Aliases...", "Show Aliases..."), &QAction::triggered, this, run("Aliases"));
  // Show OutBox calls the application directly rather than going through a command, so no binding
  // ever enables or disables it.
  connect(item(show, id_show_outbox, "&OutBox...", "Show OutBox..."), &QAction::triggered, this,
          [this] { on_show_outbox(); });

  QMenu* options = bar->addMenu("&Options");
  const MenuItem checks[] = {
      {id_show_attachments, "S&how Attachments", "Show Attachments Window"},
      {id_show_bcc, "Show &BCC", "Show BCC header"},
      {id_send_80_columns, "&Send 80 Columns", "Format 80 Columns when Sent"},
      {id_return_receipt, "&Return Receipt", "Request Return Receiot"},
      {id_log_message, "&Log Message", "Log Sent Messages in Log File"},
      {id_oxa_format, "Oxa Attachment &Format", "Send Attachment in OXA attachment format instead of MIME"},
  };
  // Every Options item is checkable. The loop captures the action and its id, so each handler
  // knows which check it belongs to.
  for (const MenuItem& m : checks) {
    QAction* a = item(options, m.id, m.text, m.prompt);
    a->setCheckable(true);
    const int id = m.id;
    // The window flips the checks itself: Qt's own toggling is undone first.
    connect(a, &QAction::triggered, this, [this, a, id](bool) {
      a->setChecked(!a->isChecked());
      // Show Attachments and Show BCC have their own handlers, and every other check goes to
      // on_check_toggle with its id.
      if (id == id_show_attachments) on_show_attachments();
      else if (id == id_show_bcc) on_show_bcc();
      else on_check_toggle(id);
    });
  }

  // Filled with the pane's own items once the pane is made.
  attachments_menu_ = bar->addMenu("&Attachments");
}

// Builds a fixed toolbar above the window with two text-and-icon buttons. Send goes through the
// send command, and Clear All calls clear_message directly.
void SendMsgWindow::build_toolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("2009");
  toolbar_->setMovable(false);
  toolbar_->setIconSize(QSize(16, 15));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  const auto button = [&](int id, const char* text, const char* tip_string, const QIcon& icon) {
    QAction* a = add_action(id, QString::fromUtf8(text), nullptr);
    const QString both = QString::fromUtf8(text_hook(tip_string));
    // The tip string holds two lines: the first becomes the status tip and the second the tooltip.
    // For example, "Send Message\nSend" gives the status tip "Send Message" and the tooltip
    // "Send". A string without a newline gives an empty tooltip.
    a->setStatusTip(both.section('\n', 0, 0));
    a->setToolTip(both.section('\n', 1, 1));
    a->setIcon(icon);
    toolbar_->addAction(a);
    return a;
  };
  connect(button(id_send_button, "Send", "Send Message\nSend", composer_send_icon()), &QAction::triggered, this,
          [this] { run_command("SendMessage"); });
  connect(button(id_clear_all, "Clear All", "Clear All\nClear All", composer_clear_icon()), &QAction::triggered,
          this, [this] { clear_message(); });
}

// commands_ keeps each created Cmd, and bind runs afterwards because it looks each name up among
// them. A name with no created command binds nothing.
void SendMsgWindow::create_commands() {
  const auto make = [this](Cmd* cmd) { commands_.emplace_back(cmd); };
  make(new BracketedCmd("Bracketed", true, session_, main_window_, this));
  make(new IndentedCmd("Indented", true, session_, main_window_, this));
  make(new HighlightedCmd("Highlighted", true, session_, main_window_, this));
  make(new SendCmd("SendMessage", true, this, SendCmd::send));
  make(new SendCmd("SendMessageLeaveMessage", true, this, SendCmd::send_leave));
  make(new SendCmd("SendMessageClearMessage", true, this, SendCmd::send_clear));
  make(new SendCmd("SendMessageOutBox", true, this, SendCmd::send_outbox));
  make(new AliasesCmd("Aliases", true, main_window_));
  bind("Bracketed", id_bracketed);
  bind("Indented", id_indented);
  bind("Highlighted", id_highlighted);
  bind("SendMessage", id_send);
  bind("SendMessageClearMessage", id_send_clear);
  bind("SendMessageLeaveMessage", id_send_leave);
  bind("SendMessageOutBox", id_send_outbox);
  bind("Aliases", id_aliases);
  // The toolbar's Send button shows the state of the send command too.
  bind("SendMessage", id_send_button);
}

// Unknown names are skipped silently, so no binding ever holds a null command.
void SendMsgWindow::bind(const char* name, int id) {
  if (Cmd* cmd = command(name)) bindings_.push_back(std::make_unique<CmdBinding>(cmd, false, id, &actions_));
}

// Looks in the window's own actions first, then in the attachment area's actions. The result is
// null when neither has the id, or when the area does not exist yet.
QAction* SendMsgWindow::action(int id) const {
  if (QAction* a = actions_.action(id)) return a;
  return attach_area_ ? attach_area_->action(id) : nullptr;
}

// Linear search that returns the first command whose name matches, or null.
Cmd* SendMsgWindow::command(const char* name) const {
  for (const auto& cmd : commands_)
    if (cmd->name() == name) return cmd.get();
  return nullptr;
}

// Only bound commands can run here. SendMessage is bound twice, first to id_send and then to
// id_send_button, and the first binding whose command has the name is the one that runs.
void SendMsgWindow::run_command(const char* name) {
  for (const auto& binding : bindings_) {
    Cmd* cmd = binding->command();
    if (cmd && cmd->name() == name) {
      // The run may end in this window's destruction (after a send): nothing after it.
      binding->run();
      return;
    }
  }
}

// Does nothing when mivo_app() returns null.
void SendMsgWindow::on_show_outbox() {
  if (MivoApp* app = mivo_app()) app->show_outbox_window();
}
