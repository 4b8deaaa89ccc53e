// The mailbox window's status line, progress gauge, busy state and cursors,
// title, new-mail timer and check, views, command groups, lost connection and
// closing.
#include <QApplication>
#include "msgwindows/composer/compose_windows.h"
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <filesystem>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/offline_kept_aside.h"
#include "mailsession/session_offline.h"
#include "msgwindows/aliases/aliases_dialog.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "platform/ini_file.h"
#include "resources/cursors.h"
#include "resources/icon_ids.h"
#include "resources/mailbox_window_commands.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/settings.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/commands/main_cache_ops.h"
#include "shell/commands/main_commands.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/mivo_menu_window_commands.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/status_gauge.h"
#include "shell/mainwin/stop_key_pump.h"
#include "shell/tools/debug_window.h"

namespace {

// One value for every mailbox window: only one operation runs at a time.
float g_last_fraction = 0.0f;
int g_cursor_phase = 0;
int g_lost_connection_boxes = 0;

// The status line is painted at once at most this often: a countdown over
// every row of a big list changes it tens of thousands of times a second, and
// each paint reaches the display. In between it is painted with the next events.
constexpr qint64 status_paint_ms = 40;
QElapsedTimer g_status_painted;

}  // namespace

// ---------------------------------------------------------------- status and progress

void MivoMenuWindow::set_status(const char* text) {
  if (!text) return;
  if (last_status_ && *last_status_ == text) return;
  last_status_ = std::make_unique<std::string>(text);
  if (status_bar_) {
    status_bar_->set_pane_text(0, QString::fromUtf8(text));
    if (QLabel* pane = status_bar_->status_pane()) {
      if (!g_status_painted.isValid() || g_status_painted.hasExpired(status_paint_ms)) {
        pane->repaint();
        g_status_painted.start();
      } else {
        pane->update();
      }
    }
  }
}

void MivoMenuWindow::set_status_text(const char* text) { set_status(text); }

QString MivoMenuWindow::status_pane_text() const { return status_bar_ ? status_bar_->pane_text(0) : QString(); }
QString MivoMenuWindow::gauge_pane_text() const { return status_bar_ ? status_bar_->pane_text(1) : QString(); }

void MivoMenuWindow::set_progress(float f) {
  if (f != g_last_fraction && f >= 0.0f && f <= 1.0f) {
    const int p = whole_percent(f);
    if (p != whole_percent(g_last_fraction) && status_bar_) {
      status_bar_->set_pane_text(1, QString::fromStdString(gauge_text(p)));
    }
    if (status_bar_) status_bar_->set_percent(p);
  }
  g_last_fraction = f;
}

void MivoMenuWindow::set_progress_count(long count) {
  if (progress_total_ < 1 || count < 1) {
    set_progress(0.0f);
  } else {
    set_progress(static_cast<float>(static_cast<double>(count) / static_cast<double>(progress_total_)));
  }
}

float MivoMenuWindow::last_progress_fraction() { return g_last_fraction; }

// ---------------------------------------------------------------- busy state

void MivoMenuWindow::begin_busy_keep_cursor() {
  ++busy_depth_;
  if (session_ && session_->stream) mail_reset_byte_count(session_->stream);
  progress_total_ = -1;
}

void MivoMenuWindow::begin_busy() {
  if (!cursor_pushed_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursor_pushed_ = true;
  }
  begin_busy_keep_cursor();
}

void MivoMenuWindow::begin_busy_with_total(long total) {
  begin_busy();
  progress_total_ = total;
}

void MivoMenuWindow::end_busy() {
  // Counted: the end of an inner operation leaves the outer one busy.
  if (busy_depth_ > 0) --busy_depth_;
  if (busy_depth_ > 0) return;
  set_progress(0.0f);
  progress_total_ = -1;
  release_busy_cursor();
  if (status_stale_) refresh_stale_status(0);
}

void MivoMenuWindow::release_busy_cursor() {
  if (!cursor_pushed_) return;
  QApplication::restoreOverrideCursor();
  cursor_pushed_ = false;
}

void MivoMenuWindow::blink_cursor() {
  g_cursor_phase ^= 1;
  if (busy_cursors_.empty()) busy_cursors_ = {busy_cursor(icon_id::busy_cursor_1), busy_cursor(icon_id::busy_cursor_2)};
  const QCursor& cursor = busy_cursors_[g_cursor_phase == 1 ? 1 : 0];
  if (cursor_pushed_) {
    QApplication::changeOverrideCursor(cursor);
  } else if (busy()) {
    QApplication::setOverrideCursor(cursor);
    cursor_pushed_ = true;
  }
}

void MivoMenuWindow::repaint_now() {
  // While the network waits, the window system's events, repaints and timers go
  // on (a window shown just before the wait gets onto the screen, a box closed
  // before it leaves no trace) but input does not, so no command can run.
  // A wait that can be cut takes the Stop key (Escape) and the window's close
  // and drops other input; any other wait leaves input, the close included,
  // queued until it is over.
  // A pass costs about what a network tick does: a few a second are enough.
  if (isVisible() && stop_pump_due()) {
    if (session_ && session_->wait_can_be_cut()) {
      bool close_asked = false;
      if (pump_events_for_stop(this, &close_asked) || close_asked) session_->cut_wait();
    } else {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  // The whole window at most four times a second, the status line (where the
  // progress shows) at most every fiftieth: a fast fetch ticks thousands of
  // times a second, and drawing the whole window costs it a share of its time.
  static QElapsedTimer since_whole, since_status;
  if (!since_whole.isValid() || since_whole.elapsed() >= 250) {
    repaint();
    since_whole.restart();
    since_status.restart();
  } else if (status_bar_ && (!since_status.isValid() || since_status.elapsed() >= 20)) {
    status_bar_->repaint();
    since_status.restart();
  }
}

int MivoMenuWindow::busy_cursor_phase() { return g_cursor_phase; }

// ---------------------------------------------------------------- commands

void MivoMenuWindow::enable_command(const char* name) {
  if (Cmd* cmd = command(name)) cmd->enable();
}

void MivoMenuWindow::disable_command(const char* name) {
  if (Cmd* cmd = command(name)) cmd->disable();
}

void MivoMenuWindow::disable_busy_commands() {
  for (const char* name : mailbox_window_busy_group()) disable_command(name);
}

void MivoMenuWindow::enable_busy_commands() {
  for (const char* name : mailbox_window_busy_group()) enable_command(name);
}

void MivoMenuWindow::disable_online_commands() {
  for (const char* name : mailbox_window_online_group()) disable_command(name);
}

// ---------------------------------------------------------------- title

void MivoMenuWindow::set_title(const char* mailbox, const char* host) {
  setWindowTitle(QString::fromStdString(mailbox_window_title(mailbox, host)));
}

// ---------------------------------------------------------------- timer and new mail

void MivoMenuWindow::start_timer() {
  if (timer_id_ != 0 && timer_active_) killTimer(timer_id_);
  timer_active_ = false;
  MivoApp* app = mivo_app();
  timer_period_ms_ = check_timer_period_ms(app_settings(app)->interval);
  timer_id_ = startTimer(timer_period_ms_);
  timer_active_ = timer_id_ != 0;
}

void MivoMenuWindow::stop_timer() {
  if (timer_id_ != 0 && timer_active_) killTimer(timer_id_);
  timer_active_ = false;
}

void MivoMenuWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_id_ && timer_active_) {
    on_timer(event->timerId());
    return;
  }
  QMainWindow::timerEvent(event);
}

void MivoMenuWindow::on_timer(int id) {
  if (!busy() && id == timer_id_ && timer_active_) timed_check();
}

void MivoMenuWindow::timed_check() {
  timer_driven_ = true;
  check_mailbox();
  timer_driven_ = false;
}

bool MivoMenuWindow::check_mailbox() {
  if (!check_mailbox_guarded()) return false;
  // A connection the check found gone is handled once the guard is released,
  // so the window never goes on showing a mailbox it can no longer reach.
  MivoApp* app = mivo_app();
  if (app && !app->busy()) app->process_lost_connection();
  return true;
}

bool MivoMenuWindow::check_mailbox_guarded() {
  DoitGuard guard("MivoMenuWindow::check_mailbox()");
  if (guard.refused()) return false;
  if (!session_) return true;
  check_due_ = false;
  begin_busy_keep_cursor();
  std::unique_ptr<std::string> before;
  if (last_status_) before = std::make_unique<std::string>(*last_status_);
  set_status(text_hook("Checking for new mail"));

  const ViewedMessages viewed = viewed_messages();
  session_->check();
  if (session_->take_reread()) {
    // Read again after the server's complaint, or after another program changed a local
    // file under it: its messages are listed anew, as after Connect.
    find_viewed_messages(viewed);
    if (Cmd* all = command("All")) {
      all->enable();
      all->run_unguarded();
    }
    set_status(text_hook(session_->remote
                             ? "Your mail server reported a problem with your mailbox: its messages are listed again"
                             : "Another program changed the mailbox file: its messages are listed again"));
  } else if (session_->message_count > session_->listed_total) {
    // A message whose line could not be had (a count the server announces but
    // does not fill) is neither counted nor passed over: the next check tries it again.
    long through = session_->message_count;
    if (list_) through = list_->append_new_messages(session_->message_count - session_->listed_total, session_->listed_total + 1);
    session_->listed_total = static_cast<int32_t>(std::min<long>(through, session_->message_count));
    // The views window recounts this session.
    if (MivoApp* app = mivo_app()) app->update_views(session_, false);
    set_status(text_hook("New mail"));
  } else if (!timer_driven_ && !session_->error_shown) {
    session_->show_status();
  } else if (before) {
    set_status(before->c_str());
  }
  end_busy();
  return true;
}

void MivoMenuWindow::check_mailbox_soon() {
  if (check_due_) return;
  check_due_ = true;
  run_due_check(0);
}

void MivoMenuWindow::run_due_check(int delay_ms) {
  QTimer::singleShot(delay_ms, this, [this] {
    // A check that ran meanwhile cleared it.
    if (!check_due_) return;
    // Another operation (or a network wait) holds the guard: asked again a little later.
    if (!check_mailbox()) run_due_check(200);
  });
}

void MivoMenuWindow::take_uid_map_soon(int delay_ms) {
  if (!session_ || !session_->uid_map_owed()) return;
  QTimer::singleShot(delay_ms, this, [this] {
    if (!session_ || !session_->uid_map_owed()) return;
    {
      DoitGuard guard("MivoMenuWindow::take_uid_map_soon()");
      // Another operation holds the guard: a change naming a row takes the map itself.
      if (guard.refused()) return take_uid_map_soon(200);
      session_->take_uid_map();
    }
    MivoApp* app = mivo_app();
    if (app && !app->busy()) app->process_lost_connection();
  });
}

// ---------------------------------------------------------------- views

void MivoMenuWindow::set_view_filter(const char* name) {
  view_filter_ = view_filter_code(name);
  if (view_filter_ == VIEW_FILTER_DELETED) {
    disable_command("Delete");
    disable_command("DeleteNext");
    enable_command("Undelete");
  } else if (view_filter_ == VIEW_FILTER_UNDELETED) {
    disable_command("Undelete");
    enable_command("Delete");
    enable_command("DeleteNext");
  } else {
    enable_command("Undelete");
    enable_command("Delete");
    enable_command("DeleteNext");
  }
}

void MivoMenuWindow::set_search_expression(const char* text) {
  view_expression_ = text ? std::make_unique<std::string>(text) : nullptr;
}

void MivoMenuWindow::drop_deleted_from_results(MsgBitVector* result, MsgBitVector* deleted) {
  if (!result || !deleted) return;
  if (app_settings(mivo_app())->display_deleted || view_filter_ == VIEW_FILTER_DELETED) return;
  bitvec_invert(deleted);
  bitvec_combine(BITVEC_AND, result, deleted);
  bitvec_invert(deleted);
}

void MivoMenuWindow::show_results(MsgBitVector* result, MsgBitVector* deleted) {
  if (!session_ || !list_ || !result) return;
  const MivoSettings* s = app_settings(mivo_app());
  const bool offline = session_->offline;
  const long total = session_->message_count;

  // The listing judges the messages the result knew and, when it hides deleted
  // ones, whose deleted mark was known too: mail announced between the two
  // searches is neither listed nor dropped here.
  long judged = std::min<long>(total, result->bit_count);
  if (deleted && !s->display_deleted && view_filter_ != VIEW_FILTER_DELETED)
    judged = std::min<long>(judged, deleted->bit_count);
  judged = std::max<long>(judged, 0);
  MsgBitVector shown_set{};
  bitvec_init(&shown_set, static_cast<int32_t>(judged));
  bitvec_copy(&shown_set, result);
  if (deleted) drop_deleted_from_results(&shown_set, deleted);

  const long count = bitvec_count(&shown_set);
  const int width = digit_count(count);
  long n = s->fast_net ? s->initial_fast_headers : s->initial_slow_headers;
  long skip = 0;
  if (count > n && !offline) {
    skip = count - n;
  } else {
    n = count;
  }
  if (!offline) {
    progress_tick();
    progress_total_ = count - skip;
  }
  display_lines_.clear();
  list_->reset_msgvec(count);
  session_->set_lookahead(n);

  long remaining = count;
  long done = 0;
  bool placeholders_seen = false;
  bool first_status = true;
  const long last = judged;
  for (long m = 1; m <= last; ++m) {
    if (!bitvec_test(&shown_set, static_cast<int32_t>(m))) continue;
    DisplayLine line;
    bool fetched = false;
    if (skip > 0 && !session_->has_short_info(m)) {
      line = DisplayLine();
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "%s %*ld", "Fetching headers...", width, remaining);
      if (first_status) {
        set_status(text);
        first_status = false;
      } else {
        set_status_text(text);
      }
      line = list_->format_line(m);
      fetched = !line.is_placeholder();
      if (!fetched) placeholders_seen = true;
      ++done;
      if (!offline) {
        set_progress_count(done);
        progress_tick();
      }
    }
    display_lines_.push_back(line);
    list_->add_entry(m, fetched);
    --remaining;
    --skip;
  }
  // The caller's busy state stays until the caller ends it (it is counted);
  // only the gauge of this listing ends here.
  set_progress(0.0f);
  progress_total_ = -1;
  shown_lines_ = static_cast<long>(display_lines_.size());
  status_stale_ = false;  // the status line is written below
  // Mail that came in after the judged messages, even during the view's own
  // searches, is the new-mail check's to list.
  session_->listed_total = static_cast<int32_t>(last);
  if (offline && placeholders_seen) collapse_unfetched(shown_lines_);
  list_->load_lines(display_lines_, shown_lines_);
  list_->scroll_to_end();
  if (!(expunging_ && session_->error_shown)) session_->show_status();
  session_->error_shown = false;
  bitvec_free(&shown_set);
  // The first screen is drawn: the map the open left owed is taken next.
  if (!offline) take_uid_map_soon(0);
}

void MivoMenuWindow::collapse_unfetched(long& shown) {
  msgvec* index = list_ ? list_->index() : nullptr;
  if (!session_ || session_->message_count <= 0 || !index || index->live() <= 0) return;
  auto collapsed = MsgScrollingList::new_msgvec(0);
  std::vector<DisplayLine> lines;
  long run_first = 0;
  long run_length = 0;
  const auto close_run = [&] {
    if (run_length == 0) return;
    lines.push_back(DisplayLine::make(DisplayLine::placeholder_icon, unfetched_run_text(run_first, run_length).c_str()));
    MsgScrollingList::add_entry(*collapsed, 0, false);
    run_length = 0;
  };
  size_t row = 0;
  for (MsgEntry* e = index->first(); e && row < display_lines_.size(); e = index->next(e), ++row) {
    const DisplayLine& line = display_lines_[row];
    if (e->fetched() && !line.is_placeholder()) {
      close_run();
      lines.push_back(line);
      MsgScrollingList::add_entry(*collapsed, e->msgno, true);
    } else {
      if (run_length == 0) run_first = e->msgno;
      ++run_length;
    }
  }
  close_run();
  list_->replace_msgvec(std::move(collapsed));
  display_lines_ = std::move(lines);
  shown_lines_ = static_cast<long>(display_lines_.size());
  shown = shown_lines_;
  list_->load_lines({}, 0);
}

// ---------------------------------------------------------------- connection and closing

void MivoMenuWindow::connection_lost(MailSession* session) {
  // Handled once, even when the box's own loop meets the loss again.
  if (session) session->offline_state.move(OfflineMove::loss_handled);
  if (g_lost_connection_boxes++ == 0) {
    message_box(text_hook("The connection to your mail server has been lost.\n\n"
                          "  Recording changes until connection can be reestablished."),
                BoxKind::stop_ok, this);
  }
  if (session) session->disconnect(true);
  --g_lost_connection_boxes;
}

void MivoMenuWindow::save_cache_on_close() {
  const MivoSettings* s = app_settings(mivo_app());
  if (!session_ || !s->save_cache_exit) return;
  if (session_->primary || !s->save_cache_inbox) {
    set_status(text_hook("Cache being saved to disk..."));
    session_->checkpoint(true);
  }
}

void MivoMenuWindow::closeEvent(QCloseEvent* event) {
  MivoApp* app = mivo_app();
  // A close while the network waits ends the wait, when it can be cut (see repaint_now).
  if (busy() || closing_) {
    event->ignore();
    return;
  }
  if (primary_) {
    if (app) app->save_settings();
    if (app_settings(app)->exit_confirm && !ask_yes_no(text_hook("Do you really want to exit Mivo?"), this)) {
      event->ignore();
      return;
    }
    event->ignore();  // close_all destroys the windows itself
    close_all();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  save_cache_on_close();
  QApplication::restoreOverrideCursor();
  closing_ = true;
  hide();
  // built with the mailboxes and aliases windows: they are hidden here
  if (aliases_) aliases_->hide();
  event->accept();  // WA_DeleteOnClose destroys the window
}

void MivoMenuWindow::close_all() {
  MivoApp* app = mivo_app();
  if (!app) return;
  app->hide_search_windows();
  if (QWidget* debug = app->debug_window()) debug->hide();
  const std::vector<MivoMenuWindow*> windows = app->mailbox_windows();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->save_cache_on_close();
  QApplication::restoreOverrideCursor();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) (*it)->hide();
  // built with the composer: compose windows are hidden and destroyed here, asking
  // first about unsent text
  close_compose_windows();
  // Each destruction takes the window off the application's list; the last one
  // ends the program. The windows go once control is back in the event loop.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    (*it)->closing_ = true;
    (*it)->deleteLater();
  }
}

void MivoMenuWindow::on_remove_cache() {
  if (busy() || !session_ || session_->mailbox.empty()) return;
  // Recorded changes not yet played back are the user's work: refused before the question.
  if (cache_removal_refused(session_, this)) return;
  if (message_box(message_box_caption, text_hook("Do you really want to remove cache?"), BoxKind::question_yes_no,
                  this) != BoxAnswer::yes) {
    return;
  }
  QPointer<MivoMenuWindow> self(this);
  if (reusable_viewer_) {
    ViewMsgWindow* viewer = reusable_viewer_;
    viewer->hide();
    remove_viewer(viewer);
    delete viewer;
  }
  // Compose windows are left alone: they may hold unsent text.
  auto* cmd = dynamic_cast<RemoveCacheCmd*>(command("RemoveCache"));
  const std::string mailbox = session_->mailbox;
  const std::string settings = settings_file_path();
  bool ran = false;
  for (const auto& [id, binding] : handler_bindings_) {
    if (binding->name() == "RemoveCache") {
      binding->run();
      ran = true;
      break;
    }
  }
  if (!self || !ran) return;
  // The files go only when the command really dropped the cache: a refused run
  // leaves the stream using them.
  if (cmd && !cmd->removed()) return;
  // The files and their keys, stored under the mailbox's settings key, and what was kept aside.
  OfflineState::remove_all_files_of(settings, mailbox);
  if (session_) session_->offline_state.move(OfflineMove::aside_removed);
}

void MivoMenuWindow::on_remove_deleted() {
  if (busy()) return;
  QPointer<MivoMenuWindow> self(this);
  for (size_t i = viewers_.size(); i-- > 0;) {
    ViewMsgWindow* viewer = viewers_[i];
    const long m = viewer->msgno();
    if (m > 0 && session_ && session_->stream && m <= static_cast<long>(session_->stream->nmsgs) &&
        elt_get(mail_elt(session_->stream, static_cast<uint32_t>(m)), ELT_DELETED)) {
      viewer->hide();
      remove_viewer(viewer);
      delete viewer;
    }
  }
  run_binding("Save");
}

void MivoMenuWindow::on_print() {
  // Printing fetches texts: print_selected takes the application guard and the busy state.
  if (busy() || !list_) return;
  list_->print_selected();
}
