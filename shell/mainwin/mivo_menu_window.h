// The mailbox window: one open mailbox shown as a toolbar, the message list and
// a two-pane status bar (status text and progress gauge).
//
// The window owns its MailSession, its message list, every command of its menu
// and toolbar with their bindings, its viewers and the queue of compose windows
// opened from it. The session layer reaches it through SessionWindow; the
// commands, the message list and the tool windows through the operations below.
#pragma once
#include <QCursor>
#include <QMainWindow>
#include <QFont>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"
#include "mailsession/session_window.h"
#include "shell/commands/cmd_action_table.h"
#include "shell/mainwin/display_line.h"
#include "shell/mainwin/mivo_menu_window_logic.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class Cmd;
class CmdBinding;
class MailSession;
class MsgScrollingList;
class ProgressStatusBar;
class PushButton;
class ViewMsgWindow;
class SendMsgWindow;
class AliasesDialog;
class MailBoxesDialog;
class SavedView;

class MivoMenuWindow : public QMainWindow, public SessionWindow {
  Q_OBJECT

 public:
  // Registers the window with the application; creates no child window yet.
  explicit MivoMenuWindow(const char* name, QWidget* parent = nullptr);
  ~MivoMenuWindow() override;
  MivoMenuWindow(const MivoMenuWindow&) = delete;
  MivoMenuWindow& operator=(const MivoMenuWindow&) = delete;

  // ---- construction steps ----
  // Builds the menus, toolbar, session, status bar, list and commands, then
  // places and shows the window. Called once.
  virtual void initialize();
  void create_children();
  void create_toolbar_commands();
  void create_menu_commands();
  bool initialized() const { return initialized_; }
  // Shown, restored when minimised, raised and made active: what the user sees when
  // asking for a mailbox this window has open already.
  void come_forward();

  // While true every message is shown in a new viewer (the attachment opener
  // sets it around the fetch of an external attachment).
  virtual bool opens_new_viewers() const { return opens_new_viewers_; }
  virtual void set_opens_new_viewers(bool on) { opens_new_viewers_ = on; }

  // ---- the message-list font, shared by every list that shows mail ----
  const QFont& list_font() const { return list_font_; }
  static void read_list_font(const char* section, ListFontDescription& font);
  static void write_list_font(const char* section, const ListFontDescription& font,
                              ListFontDescription& saved);
  // The font description every mailbox window uses, and its copy as last stored.
  static ListFontDescription& list_font_description();
  static ListFontDescription& saved_list_font_description();
  // Change Fonts: asks for a fixed-pitch font and applies it to the list and the viewers.
  void on_change_fonts();
  // A font from its stored description (height 0: the platform's fixed-pitch font), and back.
  static QFont font_from_description(const ListFontDescription& font);
  static ListFontDescription description_from_font(const QFont& font);
  // Applies a chosen font: the list, the program's description, every viewer;
  // writes "MSLFont" only when the font could be made. Answers whether it could.
  bool apply_list_font(const QFont& font);

  // Help: our own help text, opened by the desktop. Tests replace the opener.
  using HelpOpener = bool (*)(const QString& path_and_anchor);
  static void set_help_opener(HelpOpener opener);

  // ---- viewers, compose windows and tool windows of this window ----
  ViewMsgWindow* reusable_viewer();
  ViewMsgWindow* new_viewer();
  void add_viewer(ViewMsgWindow* viewer);
  void remove_viewer(ViewMsgWindow* viewer);
  const std::vector<ViewMsgWindow*>& viewers() const { return viewers_; }
  // The messages the viewers show, by UID: a reconnect reads the mailbox again
  // and renumbers it without telling of each message that went meanwhile.
  struct ViewedMessages {
    uint32_t uid_validity = 0;
    std::vector<std::pair<QPointer<ViewMsgWindow>, uint32_t>> shown;
  };
  ViewedMessages viewed_messages() const;
  // After the mailbox was read again: each viewer follows its message to its
  // new number, or says that it went.
  void find_viewed_messages(const ViewedMessages& viewed);
  ViewMsgWindow* current_reusable_viewer() const { return reusable_viewer_; }
  AliasesDialog* aliases_dialog();
  MailBoxesDialog* mailboxes_dialog();
  void enqueue_sendwin(SendMsgWindow* window);
  void dequeue_sendwin(SendMsgWindow* window);
  const std::vector<SendMsgWindow*>& compose_queue() const { return compose_queue_; }

  // ---- fields other windows and the commands read ----
  const std::string& window_name() const { return name_; }
  MailSession* session() const { return session_; }
  MsgScrollingList* list() const { return list_; }
  ProgressStatusBar* status_bar() const { return status_bar_; }
  bool primary() const { return primary_; }
  void set_primary(bool on) { primary_ = on; }
  bool full_header() const { return full_header_; }
  void set_full_header(bool on) { full_header_ = on; }
  int view_filter() const { return view_filter_; }
  long progress_total() const { return progress_total_; }
  void set_progress_total(long total) { progress_total_ = total; }
  void set_shown_lines(long n) { shown_lines_ = n; }
  bool timer_driven() const { return timer_driven_; }
  bool expunging() const { return expunging_; }
  void set_expunging(bool on) { expunging_ = on; }
  std::vector<DisplayLine>& display_lines() { return display_lines_; }
  // The view set and match set the search layer fills; sets_unsized stays true until it sized them.
  MsgBitVector& view_set() { return view_set_; }
  MsgBitVector& match_set() { return match_set_; }
  bool sets_unsized() const { return sets_unsized_; }
  void set_sets_unsized(bool on) { sets_unsized_ = on; }
  // The saved view whose result is shown (named on the status line), or null.
  SavedView* current_saved_view() const { return current_saved_view_; }
  void set_current_saved_view(SavedView* view, const char* name);
  // The last text put in the status line, or null.
  const char* last_status() const { return last_status_ ? last_status_->c_str() : nullptr; }
  // The text pane 0 and the gauge pane show now.
  QString status_pane_text() const;
  QString gauge_pane_text() const;

  // ---- commands, by their name in the command table ----
  Cmd* command(const char* name) const;
  // The action of a menu item or toolbar button id, or null.
  QAction* action(int id) const;
  QToolBar* toolbar() const { return toolbar_; }

  // ---- status line and progress ----
  void set_status(const char* text) override;
  void set_status_text(const char* text);
  void set_progress(float fraction);
  void set_progress_count(long count) override;
  void progress_tick() override {}
  // The fraction last given to set_progress, one value for every mailbox window.
  static float last_progress_fraction();

  // ---- busy state: counted, so an inner end does not end an outer operation ----
  void begin_busy() override;
  void begin_busy_with_total(long total) override;
  void end_busy() override;
  // Enters the busy state without changing the cursor (the new-mail check).
  void begin_busy_keep_cursor();
  bool busy() const { return busy_depth_ > 0; }
  int busy_depth() const { return busy_depth_; }
  void blink_cursor() override;
  void repaint_now() override;
  static int busy_cursor_phase();

  // ---- commands of the window, switched by the session and the commands ----
  void enable_command(const char* name) override;
  void disable_command(const char* name) override;
  void disable_busy_commands();
  void enable_busy_commands();
  void disable_online_commands();

  // ---- title ----
  void set_title(const char* mailbox, const char* host) override;

  // ---- timer and new mail ----
  void start_timer();
  void stop_timer() override;
  bool timer_running() const { return timer_id_ != 0 && timer_active_; }
  int timer_period_ms() const { return timer_period_ms_; }
  int timer_id() const { return timer_id_; }
  void on_timer(int id);
  void timed_check();
  // False when another operation held the guard and nothing was checked.
  bool check_mailbox();
  // A check once the event loop runs again (the command asking still holds the
  // guard); skipped when another check ran meanwhile.
  void check_mailbox_soon();
  bool check_due() const { return check_due_; }

  // ---- views ----
  void set_view_filter(const char* name);
  void set_search_expression(const char* text);
  // Lists a view's result. The caller holds the busy state and ends it.
  void show_results(MsgBitVector* result, MsgBitVector* deleted);
  void drop_deleted_from_results(MsgBitVector* result, MsgBitVector* deleted);
  void collapse_unfetched(long& shown);

  // ---- connection and closing ----
  void connection_lost(MailSession* session);
  void save_cache_on_close();
  static void close_all();
  void on_remove_cache();
  void on_remove_deleted();
  void on_print();
  // What a menu item or toolbar button of that id does (the window's handlers).
  void on_command_id(int id);

  // ---- SessionWindow: the message list and what the status line needs ----
  void expunge_msgno(long msgno) override;
  long top_msgno() override;
  void scroll_to_end() override;
  long shown_lines() override { return shown_lines_; }
  const char* saved_view_name() override;
  const char* view_expression() override { return view_expression_ ? view_expression_->c_str() : nullptr; }
  bool is_primary() override { return primary_; }
  void viewers_offline() override;
  void mailboxes_set_connected(bool connected) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // The new-mail check under the busy guard → false when it did not run.
  bool check_mailbox_guarded();
  struct CommandEntry;
  void build_menus();
  void build_toolbar();
  void build_status_bar();
  void place_window();
  // Makes the inside smaller by the frame once the frame is known, so the
  // window's outer size is the stored one.
  void apply_outer_size();
  void make_command(const char* name, Cmd* cmd);
  void bind_menu(const char* name, int id);
  void bind_toolbar(const char* name, int id);
  // Runs the binding of a command unless the window is busy.
  void run_binding(const char* name);
  void open_help(bool search);
  void refresh_toolbar_states();
  void release_busy_cursor();
  void run_due_check(int delay_ms);
  // Takes the UID map the open left owed once the window is idle.
  void take_uid_map_soon(int delay_ms);
  void refresh_stale_status(int delay_ms);

  std::string name_;
  bool initialized_ = false;
  bool primary_ = false;
  bool opens_new_viewers_ = false;
  bool full_header_ = false;
  bool timer_driven_ = false;
  bool check_due_ = false;  // check_mailbox_soon asked and no check ran since
  bool status_stale_ = false;  // the server's expunges took rows since the view was listed
  bool expunging_ = false;
  bool sets_unsized_ = true;
  bool closing_ = false;
  bool buttons_hidden_ = false;
  int font_dialog_depth_ = 0;
  QSize outer_size_;  // the placed outer size while the frame is not yet known

  int busy_depth_ = 0;
  bool cursor_pushed_ = false;
  // The two busy cursors, made on first use: a wait alternates them on every
  // network tick, and making one from its picture costs more than the tick.
  std::vector<QCursor> busy_cursors_;

  QFont list_font_;
  MsgBitVector view_set_{};
  MsgBitVector match_set_{};
  std::vector<DisplayLine> display_lines_;
  ActionTable action_table_;

  QToolBar* toolbar_ = nullptr;
  ProgressStatusBar* status_bar_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* gauge_label_ = nullptr;
  std::vector<PushButton*> push_buttons_;

  MailSession* session_ = nullptr;
  MsgScrollingList* list_ = nullptr;

  std::vector<ViewMsgWindow*> viewers_;
  ViewMsgWindow* reusable_viewer_ = nullptr;
  AliasesDialog* aliases_ = nullptr;
  MailBoxesDialog* mailboxes_ = nullptr;
  std::vector<SendMsgWindow*> compose_queue_;

  std::vector<std::unique_ptr<CommandEntry>> commands_;
  std::vector<std::unique_ptr<CmdBinding>> menu_bindings_;
  std::vector<std::unique_ptr<CmdBinding>> toolbar_bindings_;
  std::vector<std::pair<int, QAction*>> actions_;
  // The binding each command id's handler runs (the last bound for a shared id).
  std::vector<std::pair<int, CmdBinding*>> handler_bindings_;

  std::unique_ptr<std::string> view_expression_;
  SavedView* current_saved_view_ = nullptr;
  std::string current_saved_view_name_;
  std::unique_ptr<std::string> last_status_;

  int timer_id_ = 0;
  bool timer_active_ = false;
  int timer_period_ms_ = 0;
  long shown_lines_ = 0;
  long progress_total_ = -1;
  int view_filter_ = 100;
};
