// The views window: the two default views ("NOT IN VIEWS", "NEW") and the
// user's saved views with their message counts for one open mailbox. It keeps
// the counts current (after new mail, going offline and coming back), lists a
// view's messages in the mailbox window, reorders, deletes and separates the
// views and keeps them in the views file. The application makes it on first
// use; closing it only hides it.
#pragma once
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"
#include "msgwindows/search/language/views_file_views.h"

class QAction;
class QLabel;
class QListWidget;
class QPushButton;
class MailSession;
class MivoMenuWindow;
class MenuWindowSearch;

class SavedSearchDialog : public QMainWindow {
  Q_OBJECT

 public:
  enum Id : int {
    id_mailbox_list = 2097,
    id_default_list = 2098,
    id_user_list = 2099,
    id_up = 2100,
    id_down = 2101,
    id_delete = 2102,
    id_add_separator = 2103,
    id_edit = 4104,
    id_auto_update = 2105,
    id_hide_empty = 2106,
    id_display = 2107,
    id_update = 4108,
    id_cancel = 2109,
    // menu 4013
    id_menu_display_all = 4042,
    id_menu_display_unread = 4043,
    id_menu_update = 2108,
    id_menu_edit = 2104,
    id_menu_auto_update = 4045,
    id_menu_hide_empty = 4046,
  };

  // Sets the fields (the target is the first open session of the application's
  // mailbox queue, the views file the application's) and loads the views,
  // which builds the window.
  explicit SavedSearchDialog(const char* name, QWidget* parent = nullptr);
  ~SavedSearchDialog() override;
  SavedSearchDialog(const SavedSearchDialog&) = delete;
  SavedSearchDialog& operator=(const SavedSearchDialog&) = delete;

  // Builds the window and its controls (called by load_views).
  virtual void create();
  void show();

  // A view the search window has validated: appended, counted, stored.
  // False when the views file could not be written (the user was told; the
  // view stays in the list).
  bool add_view(const char* name, const char* expression);
  // True for "NOT IN VIEWS", "NEW" and the name of any user view.
  bool view_name_taken(const char* name) const;
  // Recounts every view of session (when it is the target) if auto update is
  // on or forced.
  void auto_update(MailSession* session, bool forced);
  // The open mailboxes changed: refills the list; the target becomes the first
  // open session. With none left the window destroys itself (later).
  void refresh_mailbox_list();

  // ---- steps ----
  void load_views();
  void read_views_file();
  void update_not_in_views(const MsgBitVector* new_set, const MsgBitVector* unseen, const MsgBitVector* deleted);
  // Evaluates the named view (default or user) and recounts it; show: its
  // result (its unseen messages when unread_only) becomes what the target
  // window lists.
  void evaluate_view(const char* name, bool show, const MsgBitVector* unseen, const MsgBitVector* deleted,
                     const MsgBitVector* new_set, bool unread_only);
  // Writes the user views to the views file; false (and a message) on failure.
  bool rewrite_views_file();
  std::string view_line(const SavedView& view) const { return saved_view_line(view); }
  // The search window's Save Edit changed view's expression: parse, recount, store.
  bool view_edited(SavedView* view);

  // ---- buttons and menu items ----
  void on_display(bool unread_only = false);
  void on_up();
  void on_down();
  void on_delete();
  void on_add_separator();
  void on_edit();
  void on_update();
  void on_toggle_auto_update();
  void on_toggle_hide_empty();
  void on_cancel();
  void on_mailbox_selected(int row);
  // Focus on a list: the user list enables the list buttons, the default list disables them.
  void on_user_list_focus();
  void on_default_list_focus();

  // ---- what tests and the other windows read ----
  const std::string& window_name() const { return name_; }
  MailSession* target_session() const { return target_session_; }
  MivoMenuWindow* target_window() const { return target_window_; }
  const std::string& views_path() const { return views_path_; }
  SavedViewList& user_views() { return views_; }
  const SavedViewList& user_views() const { return views_; }
  SavedView* default_view(int index) const { return index == 0 ? not_in_views_.get() : new_view_.get(); }
  bool hide_empty() const { return hide_empty_; }
  bool auto_update_on() const { return auto_update_; }
  const std::vector<std::string>& line_names() const { return line_names_; }
  const std::vector<std::string>& mailbox_names() const { return mailbox_names_; }
  QListWidget* mailbox_list() const { return mailbox_list_; }
  QListWidget* default_list() const { return default_list_; }
  QListWidget* user_list() const { return user_list_; }
  QPushButton* button(int id) const;
  QAction* menu_action(int id) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_controls();
  void build_menu();
  void set_target(MailSession* session);
  void refresh_mailbox_list_names();
  // No mailbox window keeps naming view as the one it shows.
  void forget_shown_view(const SavedView* view);
  // Runs the NEW, DELETED and UNSEEN searches into the three sets.
  void take_reference_sets(MsgBitVector* new_set, MsgBitVector* deleted, MsgBitVector* unseen);
  // Parses view's expression and keeps the terms, or marks it invalid.
  void parse_view(SavedView* view);
  void evaluate_user_view(SavedView* view, bool show, const MsgBitVector* new_set, const MsgBitVector* unseen,
                          const MsgBitVector* deleted);
  void refresh_lists();
  void refresh_default_lines();
  void set_list_buttons(bool on);
  void set_hide_empty(bool on);
  int selected_user_line() const;
  // The view drawn on that line of the user list, or null (none, or gone since).
  SavedView* line_view(int line) const;
  SavedView* selected_view() const { return line_view(selected_user_line()); }
  void select_view(const SavedView* view);
  bool display_deleted() const;
  int32_t message_count() const;

  std::string name_;
  MailSession* target_session_ = nullptr;
  MivoMenuWindow* target_window_ = nullptr;
  std::unique_ptr<MenuWindowSearch> search_;
  std::string views_path_;
  SavedViewList views_;
  std::unique_ptr<SavedView> not_in_views_;
  std::unique_ptr<SavedView> new_view_;
  bool hide_empty_ = false;
  bool auto_update_ = false;
  bool created_ = false;
  bool destroying_ = false;
  bool filling_ = false;  // the mailbox list is being refilled
  // The stored sets may not be the target's: another mailbox, or a view gone.
  bool stale_ = false;
  std::vector<std::string> line_names_;
  std::vector<const SavedView*> line_views_;  // parallel to the user list's lines
  std::vector<std::string> mailbox_names_;
  std::vector<MailSession*> mailbox_sessions_;

  QListWidget* mailbox_list_ = nullptr;
  QListWidget* default_list_ = nullptr;
  QListWidget* user_list_ = nullptr;
  std::vector<std::pair<int, QPushButton*>> buttons_by_id_;
  std::vector<std::pair<int, QAction*>> actions_by_id_;
};
