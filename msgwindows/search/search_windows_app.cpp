// The application's side of the search and views windows: made on first use,
// told when the open mailboxes change, hidden on Exit, destroyed at the end.
#include <QPointer>

#include "msgwindows/search/find_dialog.h"
#include "msgwindows/search/views_window.h"
#include "shell/app/mivo_app.h"

void MivoApp::create_find_dialog() {
  if (!find_dialog_ && !mailbox_queue_.empty()) find_dialog_ = new FindDialog("Search", this);
}

SavedSearchDialog* MivoApp::saved_search_dialog() {
  if (!views_window_ && !mailbox_queue_.empty()) views_window_ = new SavedSearchDialog("SavedSearchD");
  return views_window_;
}

void MivoApp::forget_find_dialog(FindDialog* dialog) {
  if (find_dialog_ == dialog) find_dialog_ = nullptr;
}

void MivoApp::forget_views_window(SavedSearchDialog* views) {
  if (views_window_ == views) views_window_ = nullptr;
}

void MivoApp::refresh_search_windows() {
  // Either refresh may end its window (no open mailbox left), which clears the pointer.
  if (views_window_) views_window_->refresh_mailbox_list();
  if (find_dialog_) find_dialog_->refresh_mailbox_list();
}

void MivoApp::update_views(MailSession* session, bool forced) {
  if (views_window_) views_window_->auto_update(session, forced);
}

void MivoApp::hide_search_windows() {
  if (views_window_) views_window_->hide();
  if (find_dialog_) find_dialog_->hide();
}

void MivoApp::destroy_search_windows() {
  // Each destructor clears its pointer through forget_*.
  delete views_window_;
  delete find_dialog_;
  views_window_ = nullptr;
  find_dialog_ = nullptr;
}
