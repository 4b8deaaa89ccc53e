// The search window: builds a search expression for one open mailbox and runs
// it there (Search), narrows the listed messages with a further search (Again),
// saves the expression as a view of the views window or changes the expression
// of a view. A simple mode (nine check boxes and one search field, joined by
// OR) and an advanced mode (keyword list, operator buttons, editable
// expression). The application makes it on first use of Find; closing it only
// hides it. Searches run through the target window's "All" SearchCmd under the
// application guard.
#pragma once
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/search/find_expression.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class MailSession;
class MivoApp;
class MivoMenuWindow;
class SavedView;
class MenuWindowSearch;

class FindDialog : public QMainWindow {
  Q_OBJECT

 public:
  // Control ids of the window.
  enum Id : int {
    id_search_field = 2070,
    id_first_check = 2071,  // 2071..2079: FROM ... DURING
    id_mailbox_list = 2080,
    id_search = 2081,
    id_again = 2082,
    id_reset = 2083,
    id_cancel = 2084,
    id_create_view = 2085,
    id_save_edit = 2086,
    id_clear = 2087,
    id_show_views = 2088,
    id_expression = 2089,
    id_keyword_list = 2090,
    id_add_expression = 2091,
    id_open = 2092,
    id_close = 2093,
    id_and = 2094,
    id_or = 2095,
    id_not = 2096,
    // menu 139
    id_menu_create = 4038,
    id_menu_save = 4039,
    id_menu_show = 4040,
    id_menu_discard = 4041,
    id_menu_simple = 32000,
    id_menu_advanced = 32001,
  };

  // Sets the fields (the target is the first open session of the mailbox
  // queue), chooses the keyword table, makes the filter and builds the window
  // in simple mode when "SimpleSearch" is on, else advanced.
  FindDialog(const char* name, MivoApp* app, QWidget* parent = nullptr);
  ~FindDialog() override;
  FindDialog(const FindDialog&) = delete;
  FindDialog& operator=(const FindDialog&) = delete;

  virtual void initialize();
  // Shows the window normally and gives it the focus.
  void show();
  // The open mailboxes changed: refills the list, the target becomes the first
  // open session. With none left the window destroys itself (later).
  void refresh_mailbox_list();
  // The views window's Edit: the view's expression is edited until Save Edit or Reset.
  void edit_view(SavedView* view);

  void set_mode(bool simple);
  void append_to_expression(const std::string& piece);
  void update_buttons();
  // The expression as the parser reads it ('!' outside quotes becomes '~').
  std::string expression_text() const;
  void on_mailbox_selected(int row);

  // ---- buttons and menu items ----
  void on_add_expression();
  void on_open_parenthesis();
  void on_close_parenthesis();
  void on_and();
  void on_or();
  void on_not();
  void on_search();
  void on_again();
  void on_clear();
  void on_reset();
  void on_create_view();
  void on_save_edit();
  void on_show_views();
  void on_cancel();
  // A Date Fields item: its date word goes into the search field.
  void on_date_word(const char* word);

  // ---- what tests and the other windows read ----
  const std::string& window_name() const { return name_; }
  MailSession* target_session() const { return target_session_; }
  MivoMenuWindow* target_window() const { return target_window_; }
  bool simple_mode() const { return simple_mode_; }
  bool editing() const { return editing_; }
  SavedView* edited_view() const { return edited_view_; }
  bool imap4_keywords() const { return imap4_; }
  const FindButtons& buttons() const { return buttons_; }
  const std::vector<std::string>& mailbox_names() const { return mailbox_names_; }
  QLineEdit* search_field() const { return search_field_; }
  QPlainTextEdit* expression_edit() const { return expression_edit_; }
  QCheckBox* check_box(int index) const;
  QListWidget* keyword_list() const { return keyword_list_; }
  QListWidget* mailbox_list() const { return mailbox_list_; }
  QLabel* keyword_label() const { return keyword_label_; }
  QPushButton* button(int id) const;
  QAction* menu_action(int id) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_controls();
  void build_menu();
  void fill_keyword_list();
  void set_target(MailSession* session);
  // Runs the target's "All" SearchCmd on the expression under the application
  // guard; narrow: among the listed messages only.
  bool run_search(const std::string& expression, bool narrow, const char* log_name);
  // Parses text in the filter; on failure shows the parser's error box.
  bool parse_checked(const std::string& text);
  void end_editing();
  void show_refusal(const std::string& text);

  std::string name_;
  MivoApp* app_;
  MailSession* target_session_ = nullptr;
  MivoMenuWindow* target_window_ = nullptr;
  std::vector<std::string> mailbox_names_;
  std::vector<MailSession*> mailbox_sessions_;
  bool imap4_ = true;
  bool editing_ = false;
  SavedView* edited_view_ = nullptr;
  std::string edited_name_;
  std::string last_view_name_;  // the name dialog shows what was typed last
  std::unique_ptr<MenuWindowSearch> search_;
  FindButtons buttons_;
  bool simple_mode_ = true;
  bool destroying_ = false;

  QListWidget* mailbox_list_ = nullptr;
  QLineEdit* search_field_ = nullptr;
  QLabel* keyword_label_ = nullptr;
  QCheckBox* check_boxes_[find_simple_count] = {};
  QListWidget* keyword_list_ = nullptr;
  QPlainTextEdit* expression_edit_ = nullptr;
  std::vector<std::pair<int, QPushButton*>> buttons_by_id_;
  std::vector<std::pair<int, QAction*>> actions_by_id_;
};
