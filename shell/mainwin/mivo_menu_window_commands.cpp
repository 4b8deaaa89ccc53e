/*
 * Turns one command-table entry into the command object a mailbox window runs, and gives callers
 * the application's settings or a fallback. make_mailbox_command compares the entry's class name
 * against fixed names and builds the matching command with the entry's name and enabled flag,
 * adding the session and window where that class takes them. Any other name gets a
 * PendingFeatureCmd that keeps the class name. app_settings never answers null, even without an
 * application.
 */
#include "shell/mainwin/mivo_menu_window_commands.h"

#include <cstring>

#include "msgwindows/aliases/aliases_cmd.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd.h"
#include "shell/commands/connect_commands.h"
#include "shell/commands/fetch_cmd.h"
#include "shell/commands/find_cmd.h"
#include "shell/commands/saved_search_cmd.h"
#include "shell/commands/outbox_cmd.h"
#include "shell/commands/main_commands.h"
#include "shell/commands/mailboxes_cmd.h"
#include "shell/commands/properties_cmd.h"
#include "shell/commands/compose_cmd.h"
#include "shell/commands/forward_cmd.h"
#include "shell/commands/reply_cmd.h"

// Returns a newly allocated command each call. The entry's name is copied into a std::string, so
// the command does not depend on the table's storage.
Cmd* make_mailbox_command(const CommandTableEntry& e, MailSession* session, MivoMenuWindow* window) {
  const std::string name = e.name;
  const bool on = e.enabled;
  // strcmp compares whole strings, so "SelectAllCmd" never matches "SelectAllFetchCmd" and the
  // order of the tests does not matter. e.class_name must not be null.
  const auto is = [&](const char* class_name) { return std::strcmp(e.class_name, class_name) == 0; };
  // QuitCmd gets the window but not the session. IconifyCmd and NoOpCmd get neither.
  if (is("QuitCmd")) return new QuitCmd(name, on, window);
  if (is("IconifyCmd")) return new IconifyCmd(name, on);
  if (is("NoOpCmd")) return new NoOpCmd(name, on);
  if (is("PrintCmd")) return new PrintCmd(name, on, session, window);
  if (is("SaveCmd")) return new SaveCmd(name, on, session, window);
  if (is("CheckCmd")) return new CheckCmd(name, on, session, window);
  if (is("RemoveCacheCmd")) return new RemoveCacheCmd(name, on, session, window);
  if (is("SaveCacheCmd")) return new SaveCacheCmd(name, on, session, window);
  if (is("ViewCmd")) return new ViewCmd(name, on, session, window);
  if (is("SearchCmd")) return new SearchCmd(name, on, session, window);
  if (is("SelectAllFetchCmd")) return new SelectAllFetchCmd(name, on, session, window);
  if (is("SelectAllCmd")) return new SelectAllCmd(name, on, session, window);
  if (is("ClearAllCmd")) return new ClearAllCmd(name, on, session, window);
  if (is("PrevCmd")) return new PrevCmd(name, on, session, window);
  if (is("NextCmd")) return new NextCmd(name, on, session, window);
  if (is("DeleteCmd")) return new DeleteCmd(name, on, session, window);
  if (is("DeleteGotoNextCmd")) return new DeleteGotoNextCmd(name, on, session, window);
  if (is("UndeleteCmd")) return new UndeleteCmd(name, on, session, window);
  if (is("StopCmd")) return new StopCmd(name, on, session, window);
  if (is("MailBoxesCmd")) return new MailBoxesCmd(name, on, session, window);
  if (is("PropsCmd")) return new PropsCmd(name, on, session, window);
  // AliasesCmd, like QuitCmd, takes only the window.
  if (is("AliasesCmd")) return new AliasesCmd(name, on, window);
  if (is("ConnectCmd")) return new ConnectCmd(name, on, session, window);
  if (is("DisconnectCmd")) return new DisconnectCmd(name, on, session, window);
  if (is("FetchCmd")) return new FetchCmd(name, on, session, window);
  if (is("OutBoxCmd")) return new OutBoxCmd(name, on, session, window);
  if (is("FindCmd")) return new FindCmd(name, on, session, window);
  if (is("SavedSearchCmd")) return new SavedSearchCmd(name, on, session, window);
  if (is("ComposeCmd")) return new ComposeCmd(name, on, session, window);
  if (is("ReplyCmd")) return new ReplyCmd(name, on, session, window);
  if (is("ForwardCmd")) return new ForwardCmd(name, on, session, window);
  // Outbox, Connect, Disconnect, ComposeNew, the replies, Forward, Properties,
  // Aliases, the fetches, Mailboxes, Find and SavedSearch: built with their features.
  return new PendingFeatureCmd(name, on, e.class_name, session, window);
}

// The static defaults are built on the first call and live until the program ends. A null app gets
// their address, so the returned pointer is never null.
const MivoSettings* app_settings(MivoApp* app) {
  static const MivoSettings defaults;
  return app ? &app->settings() : &defaults;
}
