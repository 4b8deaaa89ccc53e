/*
 * Shows the application's views window. On first use it is made through saved_search_dialog under
 * the application guard, because loading runs every view as a mailbox search. Later calls show the
 * existing window.
 */
#include "shell/commands/saved_search_cmd.h"

#include "msgwindows/search/views_window.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd_guard.h"

bool SavedSearchCmd::doit() {
  MivoApp* app = mivo_app();
  if (!app) return false;
  if (!app->views_window()) {
    // Loading counts every view: searches of the mailbox.
    DoitGuard guard("SavedSearchCmd::doit()");
    if (guard.refused()) return false;
    app->saved_search_dialog();
    if (SavedSearchDialog* views = app->views_window()) views->setWindowTitle("Views...");
  }
  SavedSearchDialog* views = app->views_window();
  if (!views) return false;
  views->show();
  return true;
}

const char* SavedSearchCmd::class_name() const { return "SavedSearchCmd"; }
