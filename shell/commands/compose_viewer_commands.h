// The six compose commands of a viewer (New, the four replies, Forward), made
// for the mailbox window that owns the viewer and bound to the viewer's menu.
// The replies and Forward act on the message the viewer shows.
#pragma once
#include <memory>
#include <vector>

class Cmd;
class CmdBinding;
class MailSession;
class MivoMenuWindow;
class ViewMsgWindow;

void make_viewer_compose_commands(ViewMsgWindow* viewer, MailSession* session, MivoMenuWindow* main_window,
                                  std::vector<std::unique_ptr<Cmd>>& commands,
                                  std::vector<std::unique_ptr<CmdBinding>>& bindings);

// Enables the replies and Forward while the viewer shows a message, disables them otherwise.
void update_viewer_compose_commands(const ViewMsgWindow* viewer, std::vector<std::unique_ptr<Cmd>>& commands);
