// The application object: the one MivoApp of the run, made before the event
// loop starts. It owns what lives for the whole run: the settings, the MIME
// table, the tool windows, the outbox queue file, the lists of mailbox and
// compose windows, the mailbox queue (every live MailSession, oldest first),
// the viewer queue, and the application busy guard with its flags.
//
// The program ends when the last mailbox or compose window goes: the removal
// that leaves both window lists empty saves the settings, destroys the tool
// windows and ends the event loop.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/session_app.h"
#include "shell/commands/cmd_guard.h"
#include "shell/app/mime_entry.h"
#include "shell/app/settings.h"

class MailSession;
class MivoMenuWindow;
class ViewMsgWindow;
class SendMsgWindow;
class FindDialog;
class SavedSearchDialog;
class OutBoxMsgDialog;
class RWMailFileManager;
class QWidget;
class CDebugWnd;
class CDebugEdit;
struct STRING_LIST;

// Menu ids of the two commands the application itself answers.
inline constexpr int kAboutCommandId = 57664;
inline constexpr int kExitCommandId = 32006;

class MivoApp : public SessionApp, public BusyGuardHost {
 public:
  // Builds the object (nothing on screen yet): clears every field, seeds the
  // random generator from an entropy source, registers the library's drivers
  // and authenticator (once per process), and installs itself as mivo_app(),
  // session_app() and the busy-guard host.
  explicit MivoApp(const char* app_name = "Mivo");
  ~MivoApp() override;
  MivoApp(const MivoApp&) = delete;
  MivoApp& operator=(const MivoApp&) = delete;

  virtual const char* class_name() const { return "MivoApp"; }

  // ---- start-up ----
  // Makes the primary mailbox window object "Mail_View" (it joins the window
  // list without showing anything).
  void create_primary_window();
  // Records the program directory, makes the debug window, runs start_up;
  // answers what start_up answers.
  bool InitInstance();
  // Settings, outbox, server prompt, the primary window and its mailbox opened
  // online or from its cache. False when the user cancelled the server prompt:
  // start-up ended and the program is over.
  bool start_up();
  void create_outbox_window();
  void open_outgoing_queue();
  // Empties the outbox queue file and starts it as an empty queue.
  void reset_outgoing_queue() override;
  // Asks for the server until a valid name is typed; false when the user cancelled.
  bool ensure_mail_server();
  void load_abbreviated_headers();
  // After the event loop: destroys whatever windows are left and the debug
  // window, and takes back the hooks start-up installed in the session layer.
  // Also run by the destructor.
  void shut_down();
  // True when the primary session restored the mailbox from its cache file.
  bool open_from_cache(const char* mailbox);

  // ---- settings (the record and the file functions are the settings layer's) ----
  // The working record of section "init".
  MivoSettings& settings() { return settings_; }
  const MivoSettings& settings() const { return settings_; }
  void load_settings();
  void apply_settings();
  void save_settings();
  void load_mime_table();
  void save_mime_table();
  MimeTable& mime_table() { return mime_table_; }
  // Each takes the text when it is accepted and answers true; a refused text
  // is shown why in a stop box and left as it was.
  bool set_mail_server(const char* text);
  bool set_in_box(const char* text);
  // The working "MailServer" and "InBox".
  std::string mail_server() const;
  std::string in_box() const;
  bool set_mv_width(uint32_t width);
  bool set_mv_height(uint32_t height);
  bool set_mv_x(int16_t x);
  bool set_mv_y(int16_t y);
  // The settings file's path ($XDG_CONFIG_HOME/mivo/MIVO4.INI).
  std::string settings_path() override;

  // ---- the busy guard ----
  // Records the name; when idle, handles a pending lost connection first.
  // Answers the busy flag: a caller that gets false sets busy itself and
  // clears it when done.
  bool check_busy(const char* operation) override;
  bool busy() const { return busy_; }
  void set_busy(bool on) override { busy_ = on; }
  void set_busy_operation(const char* operation) override;
  const char* busy_operation() const { return busy_operation_.c_str(); }
  void process_lost_connection() override;

  // ---- the mailbox queue ----
  void enqueue_mailbox(MailSession* session) override;
  void dequeue_mailbox(MailSession* session) override;
  MailSession* send_session() override;
  int mailbox_count() const { return static_cast<int>(mailbox_queue_.size()); }
  const std::vector<MailSession*>& mailbox_queue() const { return mailbox_queue_; }
  bool all_sessions_recording() override;
  void disconnect_all();

  // ---- the viewer queue ----
  void enqueue_view(ViewMsgWindow* viewer);
  void dequeue_view(ViewMsgWindow* viewer);
  int view_count() const { return static_cast<int>(view_queue_.size()); }
  // The text selected in the oldest viewer that has a selection; "" for none.
  std::string highlighted_text();

  // ---- window lists ----
  void add_mailbox_window(MivoMenuWindow* window);
  void remove_mailbox_window(MivoMenuWindow* window);
  void add_compose_window(SendMsgWindow* window);
  void remove_compose_window(SendMsgWindow* window);
  const std::vector<MivoMenuWindow*>& mailbox_windows() const { return mailbox_windows_; }
  const std::vector<SendMsgWindow*>& compose_windows() const { return compose_windows_; }
  // The primary mailbox window (the first made), or null.
  MivoMenuWindow* primary_window() const { return primary_window_; }
  // The mailbox window, other than except, whose session is on the mailbox this
  // name leads to (same_mailbox), or null. A mailbox has one window at most: two
  // sessions would share its cache and recording files.
  MivoMenuWindow* window_of_mailbox(const std::string& mailbox, const MivoMenuWindow* except = nullptr) const;
  // Each online mailbox window but except checks its mailbox once the command
  // running now has let go of the guard (a playback does not say where it copied).
  void check_online_windows_later(const MivoMenuWindow* except);
  // True once start-up has run to its end (the mailbox opened or not).
  bool started() const { return started_; }
  // True once both window lists became empty and the event loop was told to end.
  bool ended() const { return ended_; }

  // ---- tool windows ----
  FindDialog* find_dialog() const { return find_dialog_; }
  void create_find_dialog();
  SavedSearchDialog* saved_search_dialog();
  SavedSearchDialog* views_window() const { return views_window_; }
  OutBoxMsgDialog* outbox_window() const { return outbox_window_; }
  CDebugWnd* debug_window() const { return debug_frame_; }
  // The session of the mailbox window whose Outbox command ran last.
  MailSession* outbox_session = nullptr;
  // ---- search window ----
  // The search and views windows (msgwindows/search/search_windows_app.cpp).
  // Each window tells the application when it goes.
  void forget_find_dialog(FindDialog* dialog);
  void forget_views_window(SavedSearchDialog* views);
  // The open mailboxes changed: both windows refill their mailbox lists.
  void refresh_search_windows();
  // The views window recounts session's views (when it exists and counts that session).
  void update_views(MailSession* session, bool forced);
  void hide_search_windows();
  void destroy_search_windows();
  // ---- end search window ----

  // ---- the two menu commands ----
  void on_exit();
  void show_about();

  // ---- files ----
  const std::string& program_directory() const { return program_directory_; }
  const std::string& views_path() const { return views_path_; }
  const std::string& queue_path() const { return queue_path_; }

  // ---- what the session layer asks (SessionApp) ----
  bool keep_mime() override;
  bool display_deleted() override;
  bool delete_on_copy() override;
  bool display_personal() override;
  bool fast_net() override;
  bool debug() override;
  std::string smtp_server() override;
  std::string mail_host() override;
  std::string log_file() override;
  std::string included_text() override;
  std::string user_name() override;
  void set_user_name(const char* name) override;
  std::string full_name() override;
  void set_full_name(const char* name) override;
  bool open_aborted() override { return open_aborted_; }
  void set_open_aborted(bool on) override { open_aborted_ = on; }
  bool lost_connection() override { return lost_connection_; }
  void set_lost_connection(bool on) override { lost_connection_ = on; }
  bool reattach_outbox() override { return reattach_outbox_; }
  void set_reattach_outbox(bool on) override { reattach_outbox_ = on; }
  bool connected() override { return connected_; }
  void set_connected(bool on) override { connected_ = on; }
  RWMailFileManager* outbox() override { return outbox_file_.get(); }
  std::string outbox_path() override { return queue_path_; }
  const char* header_charset() override { return header_charset_; }
  int header_mode() override { return header_mode_; }
  bool header_decoding() override { return header_decoding_; }
  long read_ahead() override { return read_ahead_; }
  STRING_LIST* abbreviated_headers() override { return abbreviated_headers_; }
  void error_box(const char* text) override;
  void debug_append(const char* text) override;
  bool trust_certificate(const char* host, const char* reason, const char* fingerprint) override;
  void messages_copied_into(const char* destination, MailSession* from) override;

  const std::string& app_name() const { return app_name_; }

  // ---- outbox window ----
  // (defined in shell/tools/outbox_window_app.cpp)
  void refresh_outbox_window() override;
  void show_outbox_window() override;
  bool set_aside_outgoing_queue() override;
  // After a connection was made (Connect, or an online start): when
  // "DeliverOnConnectTime" is set and mail is queued, the Outbox window is
  // shown and delivers it, inside window's busy state.
  void deliver_outbox_on_connect(MivoMenuWindow* window);
  // Hides the Outbox window (Exit); destroys it (the end of the program).
  void hide_outbox_window();
  void destroy_outbox_window();
  // The session the Outbox window expands aliases through: the outbox session
  // while its mailbox is still open, else the send session.
  MailSession* outbox_alias_session();
  // ---- end outbox window ----

  // A window just opened online whose mailbox's recorded changes wait with no cache (its
  // mailbox was too empty to checkpoint) plays them back as Connect does → false when the
  // link went during it and the window records again.
  bool play_back_left_without_cache(MivoMenuWindow* window);

 private:
  void end_program();
  void create_debug_window();
  // The primary window's mailbox: InBox itself when it is a local path, else
  // InBox on MailServer.
  std::string primary_mailbox_name() const;
  // When the session's mailbox was not opened (a server that refused it leaves
  // the stream half open), says so with the reason and answers true.
  bool show_failed_open(MivoMenuWindow* window, MailSession* session);
  void run_all_view(MivoMenuWindow* window);
  // A box naming every file of disconnected work kept aside, at each start until removed.
  void tell_kept_aside();
  bool primary_has_cache_file(const std::string& mailbox);
  void destroy_debug_window();

  std::string app_name_;
  std::string program_directory_;
  std::string views_path_;
  std::string queue_path_;
  MivoSettings settings_;
  MimeTable mime_table_;

  std::vector<MailSession*> mailbox_queue_;
  std::vector<ViewMsgWindow*> view_queue_;
  std::vector<MivoMenuWindow*> mailbox_windows_;
  std::vector<SendMsgWindow*> compose_windows_;
  MivoMenuWindow* primary_window_ = nullptr;

  std::unique_ptr<RWMailFileManager> outbox_file_;
  CDebugWnd* debug_frame_ = nullptr;
  CDebugEdit* debug_view_ = nullptr;
  FindDialog* find_dialog_ = nullptr;
  SavedSearchDialog* views_window_ = nullptr;
  OutBoxMsgDialog* outbox_window_ = nullptr;

  STRING_LIST* abbreviated_headers_ = nullptr;
  const char* header_charset_ = default_header_charset;
  int header_mode_ = 1;
  bool header_decoding_ = true;
  long read_ahead_ = 5;

  bool connected_ = false;
  bool reattach_outbox_ = true;
  bool lost_connection_ = false;
  bool open_aborted_ = false;
  bool busy_ = false;
  std::string busy_operation_ = "(personne)";
  bool ended_ = false;
  bool started_ = false;
  bool callbacks_installed_ = false;
  bool settings_unreadable_ = false;
};

// The one application object, or null before it is made and after it is gone.
MivoApp* mivo_app();
