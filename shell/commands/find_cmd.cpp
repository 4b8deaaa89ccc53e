/*
 * Find brings up the application's search window, creating it and setting its title only on first
 * use; false when no application or window exists.
 */
#include "shell/commands/find_cmd.h"

#include "msgwindows/search/find_dialog.h"
#include "shell/app/mivo_app.h"

bool FindCmd::doit() {
  MivoApp* app = mivo_app();
  if (!app) return false;
  if (!app->find_dialog()) {
    app->create_find_dialog();
    if (FindDialog* dialog = app->find_dialog()) dialog->setWindowTitle("Search...");
  }
  FindDialog* dialog = app->find_dialog();
  if (!dialog) return false;
  dialog->show();
  return true;
}

const char* FindCmd::class_name() const { return "FindCmd"; }
