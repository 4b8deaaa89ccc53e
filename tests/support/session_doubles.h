// Recording stand-ins for the mailbox window and the application, and scripted
// login answers, for session tests. Each installs itself for its lifetime.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mailsession/session_app.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_window.h"

namespace mivo_test {

// Records what the session shows in its window. Busy depth counts begin/end.
class RecordingSessionWindow : public SessionWindow {
 public:
  void set_status(const char* text) override { statuses.emplace_back(text ? text : ""); }
  void set_progress_count(long count) override { progress_counts.push_back(count); }
  void progress_tick() override { ++ticks; }
  void begin_busy() override { ++busy_depth, ++busy_begins; }
  void begin_busy_with_total(long total) override { ++busy_depth, ++busy_begins, busy_totals.push_back(total); }
  void end_busy() override { --busy_depth, ++busy_ends; }
  void blink_cursor() override { ++blinks; }
  void repaint_now() override { ++repaints; }
  void enable_command(const char* name) override { commands.emplace_back(std::string("+") + name); }
  void disable_command(const char* name) override { commands.emplace_back(std::string("-") + name); }
  void set_title(const char* mailbox, const char* host) override {
    titles.emplace_back(std::string(mailbox ? mailbox : "") + "|" + (host ? host : ""));
  }
  void stop_timer() override { ++timer_stops; }
  void expunge_msgno(long msgno) override { expunged.push_back(msgno); }
  long top_msgno() override { return top; }
  void scroll_to_end() override { ++scrolls_to_end; }
  long shown_lines() override { return lines; }
  const char* saved_view_name() override { return saved_view.empty() ? nullptr : saved_view.c_str(); }
  const char* view_expression() override { return expression.empty() ? nullptr : expression.c_str(); }
  bool is_primary() override { return primary; }

  // The last status text, or "" when none was shown.
  std::string last_status() const { return statuses.empty() ? std::string() : statuses.back(); }

  std::vector<std::string> statuses;
  std::vector<long> progress_counts;
  std::vector<long> busy_totals;
  std::vector<std::string> commands;  // "+Name" enabled, "-Name" disabled, in order
  std::vector<std::string> titles;    // "mailbox|host"
  std::vector<long> expunged;
  int busy_depth = 0, busy_begins = 0, busy_ends = 0;
  int ticks = 0, blinks = 0, repaints = 0, timer_stops = 0, scrolls_to_end = 0;
  // What the window answers.
  long top = 0;
  long lines = 0;
  std::string saved_view;
  std::string expression;
  bool primary = true;
};

// Records what the session asks of the application; settings are plain fields.
// Installs itself as the session layer's application.
class RecordingSessionApp : public SessionApp {
 public:
  RecordingSessionApp() { session_install_app(this); }
  ~RecordingSessionApp() override { session_install_app(nullptr); }
  RecordingSessionApp(const RecordingSessionApp&) = delete;
  RecordingSessionApp& operator=(const RecordingSessionApp&) = delete;

  void enqueue_mailbox(MailSession* session) override { queue.push_back(session); }
  void dequeue_mailbox(MailSession* session) override;
  MailSession* send_session() override { return queue.empty() ? nullptr : queue.front(); }
  bool all_sessions_recording() override;
  bool keep_mime() override { return keep_mime_on; }
  bool display_deleted() override { return display_deleted_on; }
  bool delete_on_copy() override { return delete_on_copy_on; }
  bool display_personal() override { return display_personal_on; }
  bool fast_net() override { return fast_net_on; }
  bool debug() override { return debug_on; }
  std::string smtp_server() override { return smtp; }
  std::string mail_host() override { return host; }
  std::string settings_path() override { return ini; }
  std::string user_name() override { return user; }
  void set_user_name(const char* name) override { user = name ? name : ""; }
  std::string full_name() override { return full; }
  void set_full_name(const char* name) override { full = name ? name : ""; }
  bool open_aborted() override { return aborted; }
  void set_open_aborted(bool on) override { aborted = on; }
  bool lost_connection() override { return lost; }
  void set_lost_connection(bool on) override { lost = on; }
  bool reattach_outbox() override { return reattach; }
  void set_reattach_outbox(bool on) override { reattach = on; }
  bool connected() override { return is_connected; }
  void set_connected(bool on) override { is_connected = on; }
  RWMailFileManager* outbox() override { return outbox_file; }
  std::string outbox_path() override { return outbox_file_path; }
  long read_ahead() override { return fast_net_on ? 25 : 5; }
  void error_box(const char* text) override { boxes.emplace_back(text ? text : ""); }
  void debug_append(const char* text) override { debug_lines.emplace_back(text ? text : ""); }

  std::vector<MailSession*> queue;
  std::vector<std::string> boxes;
  std::vector<std::string> debug_lines;
  bool keep_mime_on = true, display_deleted_on = true, delete_on_copy_on = true;
  bool display_personal_on = true, fast_net_on = true, debug_on = false;
  std::string smtp, host, ini, user, full;
  bool aborted = false, lost = false, reattach = true, is_connected = false;
  RWMailFileManager* outbox_file = nullptr;
  std::string outbox_file_path;
};

// Answers the login prompt from a queue, in order; an empty queue cancels.
// Records the user name each prompt offered and the host it was for.
// Installs itself as the login prompt and forgets the remembered login at both ends.
class LoginAnswers {
 public:
  struct Answer {
    bool ok;
    std::string user;
    std::string password;
  };
  LoginAnswers();
  ~LoginAnswers();
  LoginAnswers(const LoginAnswers&) = delete;
  LoginAnswers& operator=(const LoginAnswers&) = delete;

  void ok(const std::string& user, const std::string& password) { answers.push_back({true, user, password}); }
  void cancel() { answers.push_back({false, {}, {}}); }

  std::deque<Answer> answers;
  std::vector<std::pair<std::string, std::string>> asked;  // (host, offered user name)
};

// The session handler installed as the library's callbacks for one test.
class InstalledSessionCallbacks {
 public:
  InstalledSessionCallbacks() { session_install_callbacks(); }
  ~InstalledSessionCallbacks() { session_uninstall_callbacks(); }
  InstalledSessionCallbacks(const InstalledSessionCallbacks&) = delete;
  InstalledSessionCallbacks& operator=(const InstalledSessionCallbacks&) = delete;
};

// A session test: the library's globals put back before and after, the
// program's drivers registered in the program's order (record, imap4, the local
// Berkeley driver, dummy) with the LOGIN authenticator, a recording application
// and the session's callback handler installed.
class SessionLibraryTest : public ::testing::Test {
 protected:
  SessionLibraryTest();
  ~SessionLibraryTest() override;

  RecordingSessionApp app;
  InstalledSessionCallbacks callbacks;
};

}  // namespace mivo_test
