#include "shell/commands/main_commands.h"

#include <algorithm>

#include "mailaccess/core/fetch.h"
#include "mailsession/mail_session.h"
#include "mailsession/msg_bit_vector.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/main_cache_ops.h"
#include "shell/commands/main_views.h"
#include "msgwindows/search/language/search_menu_window.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

// Log names of the list operations that take the application guard themselves.
constexpr const char* display_log_name = "MsgScrollingList::display_message()";
constexpr const char* delete_log_name = "MsgScrollingList::delete_selected()";
constexpr const char* undelete_log_name = "MsgScrollingList::undelete_selected()";
constexpr const char* check_log_name = "MivoMenuWindow::check_mailbox()";

void show_session_status(MailSession* session) {
  if (session) session->show_status();
}

// Runs a list step with the command disabled meanwhile, so that a second click
// during the fetch of the message finds it disabled.
template <typename Step>
void run_disabled(Cmd* cmd, Step step) {
  cmd->disable();
  step();
  cmd->enable();
}

}  // namespace

// ---- ChooseCmd, PrintCmd: no action of their own; StopCmd ----

ChooseCmd::ChooseCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : NonUndoableCmd(name, enabled), session_(session), window_(window) {}
bool ChooseCmd::doit() { return true; }
const char* ChooseCmd::class_name() const { return "ChooseCmd"; }

bool PrintCmd::doit() { return true; }
const char* PrintCmd::class_name() const { return "PrintCmd"; }

bool StopCmd::doit() {
  if (session_) session_->stop_fetch();
  return true;
}
const char* StopCmd::class_name() const { return "StopCmd"; }

// ---- ViewCmd ----

bool ViewCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  if (!app_guard_free(display_log_name)) return false;
  std::unique_ptr<MsgSelection> selection = list->selected_messages();
  if (!selection) return true;  // the list said "No message selected"
  // Each read stores its seen mark, whose answer may bring an expunge: the selection follows
  // it, so the next message is asked for by the number it has now.
  for (size_t k = 0; k < selection->msgnos.size(); ++k)
    if (const long m = selection->msgnos[k]; m > 0) list->display_message(m, true, nullptr);
  return true;
}
const char* ViewCmd::class_name() const { return "ViewCmd"; }

// ---- SearchCmd ----

SearchCmd::SearchCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : MivoCmd(name, enabled, session, window) {}

SearchCmd::~SearchCmd() = default;

void SearchCmd::set_expression(const char* text) {
  has_expression_ = text != nullptr;
  expression_ = text ? text : "";
}

bool SearchCmd::doit() {
  // Only a run from the menu takes the guard; start-up, Connect and the search
  // window run the view unguarded while they hold it themselves.
  DoitGuard guard("SearchCmd::doit()", running());
  if (guard.refused()) return false;
  if (!window_) return false;
  window_->begin_busy();
  if (session_ && session_->is_open()) run_view();
  window_->end_busy();
  return true;
}

void SearchCmd::run_view() {
  MsgBitVector deleted{};
  find_deleted_messages(session_, &deleted);
  if (has_expression_) {
    // The expression is parsed and evaluated; a parse error shows its box.
    MenuWindowSearch search(session_, window_);
    search.filter().set_expression(expression_.c_str());
    MsgBitVector* result = search.filter().search(name().c_str(), narrow_, true, nullptr);
    const int32_t listed = session_->listed_total;
    if (result) window_->show_results(result, &deleted);
    // Narrowing judges only the rows listed before: mail that came in
    // meanwhile is still the new-mail check's to list.
    if (result && narrow_) session_->listed_total = std::min(listed, session_->listed_total);
  } else {
    MsgBitVector* result = list_named_view(window_, session_, name().c_str());
    if (result) window_->show_results(result, &deleted);
  }
  // The stored expression served this run only.
  set_expression(nullptr);
  bitvec_free(&deleted);
}

const char* SearchCmd::class_name() const { return "SearchCmd"; }

// ---- DeleteCmd, DeleteGotoNextCmd, UndeleteCmd ----

DeleteCmd::DeleteCmd(const std::string& name, bool enabled, MailSession* session, MivoMenuWindow* window)
    : Cmd(name, enabled), session_(session), window_(window) {}

bool DeleteCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  if (!app_guard_free(delete_log_name)) return false;
  {
    WindowBusy busy(window_);
    main_status(window_, "Deleting messages...");
    list->delete_selected();
  }
  show_session_status(session_);
  return true;
}
const char* DeleteCmd::class_name() const { return "DeleteCmd"; }

bool DeleteGotoNextCmd::doit() {
  if (!DeleteCmd::doit()) return false;
  MsgScrollingList* list = main_list(window_);
  run_disabled(this, [list] { list->next_message(false); });
  return true;
}
const char* DeleteGotoNextCmd::class_name() const { return "DeleteGotoNextCmd"; }

bool UndeleteCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  if (!app_guard_free(undelete_log_name)) return false;
  {
    WindowBusy busy(window_);
    main_status(window_, "Undeleting messages...");
    list->undelete_selected();
  }
  show_session_status(session_);
  return true;
}
const char* UndeleteCmd::class_name() const { return "UndeleteCmd"; }

// ---- SaveCacheCmd, SaveCmd, CheckCmd, RemoveCacheCmd ----

bool SaveCacheCmd::doit() {
  saved_ = false;
  DoitGuard guard("SaveCacheCmd::doit()");
  if (guard.refused()) return false;
  WindowBusy busy(window_);
  saved_ = checkpoint_session_cache(session_, window_);
  return true;
}
const char* SaveCacheCmd::class_name() const { return "SaveCacheCmd"; }

bool SaveCmd::doit() {
  DoitGuard guard("SaveCmd::doit()");
  if (guard.refused()) return false;
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  {
    WindowBusy busy(window_);
    main_status(window_, "Expunging deleted mail messages...");
    list->set_changed(false);
    // Each message the library expunges reaches the list through the session's
    // expunge callback, which drops its row and marks the list changed.
    if (session_) session_->expunge_deleted();
  }
  window_->set_expunging(true);
  const msgvec* index = list->index();
  if (list->changed() || (index && index->removed() > 0)) list->rebuild();
  window_->set_expunging(false);
  show_session_status(session_);
  return true;
}
const char* SaveCmd::class_name() const { return "SaveCmd"; }

bool CheckCmd::doit() {
  if (!window_) return false;
  if (!app_guard_free(check_log_name)) return false;
  window_->check_mailbox();
  return true;
}
const char* CheckCmd::class_name() const { return "CheckCmd"; }

bool RemoveCacheCmd::doit() {
  removed_ = false;  // a refused run removed nothing either
  DoitGuard guard("RemoveCacheCmd::doit()");
  if (guard.refused()) return false;
  WindowBusy busy(window_);
  main_status(window_, "Removing Cache ...");
  removed_ = remove_session_cache(session_, window_);
  if (removed_) {
    main_status(window_, "Your Cache is Now Removed.");
    show_session_status(session_);
  }
  return true;
}
const char* RemoveCacheCmd::class_name() const { return "RemoveCacheCmd"; }

// ---- NextCmd, PrevCmd ----

bool NextCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  if (!app_guard_free(display_log_name)) return false;
  run_disabled(this, [list] { list->next_message(true); });
  return true;
}
const char* NextCmd::class_name() const { return "NextCmd"; }

bool PrevCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  if (!app_guard_free(display_log_name)) return false;
  run_disabled(this, [list] { list->previous_message(); });
  return true;
}
const char* PrevCmd::class_name() const { return "PrevCmd"; }

// ---- selection ----

bool SelectAllFetchCmd::doit() {
  DoitGuard guard("SelectAllFetchCmd::doit()");
  if (guard.refused()) return false;
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  WindowBusy busy(window_);
  list->fetch_all_headers();
  list->select_all();
  return true;
}
const char* SelectAllFetchCmd::class_name() const { return "SelectAllFetchCmd"; }

bool SelectAllCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  list->select_all();
  return true;
}
const char* SelectAllCmd::class_name() const { return "SelectAllCmd"; }

bool ClearAllCmd::doit() {
  MsgScrollingList* list = main_list(window_);
  if (!list) return false;
  list->clear_selection();
  return true;
}
const char* ClearAllCmd::class_name() const { return "ClearAllCmd"; }
