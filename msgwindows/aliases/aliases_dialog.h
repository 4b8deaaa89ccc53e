// The Aliases window: adds, changes and deletes the aliases of its mailbox
// window's session, and with Apply (or Dismiss) writes them into the mailrc.
// Edits reach the session's store at once, so composers expand them; only
// Apply and Dismiss reach the file, and Clear drops what was not applied.
#pragma once
#include <QWidget>
#include <string>

class MailSession;
class MivoMenuWindow;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class AliasesDialog : public QWidget {
  Q_OBJECT

 public:
  enum Id {
    id_alias_edit = 2049,
    id_addresses_edit = 2050,
    id_alias_list = 2051,
    id_add = 2052,
    id_delete = 2053,
    id_change = 2054,
    id_clear = 2055,
    id_dismiss = 2056,
    id_apply = 2057,
  };

  // Makes the window (hidden) for main_window's session.
  AliasesDialog(const char* name, MivoMenuWindow* main_window);
  ~AliasesDialog() override;

  void create_window();
  // Shows the window normally with the focus; hides it. (They stand in for QWidget's own.)
  void show();
  void hide();

  // The list from the store: one "name = addresses" line per alias in sorted order.
  void fill_list();
  // False (after telling the user) when the name cannot be an alias.
  bool validate_alias(const std::string& name);

  void on_add();
  void on_delete();
  void on_change();
  void on_clear();
  void on_dismiss();
  void on_select(int row);
  // Apply: writes the mailrc; false when it could not (the user was told).
  bool write_mailrc();
  std::string write_alias_block() const;
  static std::string write_marker_lines();

  // The mailrc's path: app_directory()/mailrc.
  static std::string mailrc_path();

  const std::string& window_name() const { return name_; }
  MailSession* session() const;
  int current_index() const { return current_index_; }
  bool applying() const { return busy_; }
  QLineEdit* alias_edit() const { return alias_edit_; }
  QLineEdit* addresses_edit() const { return addresses_edit_; }
  QListWidget* alias_list() const { return list_; }
  QPushButton* button(int id) const;

 private:
  void refresh_lines();
  bool check_addresses(const std::string& addresses);
  int index_of(const std::string& name) const;
  int selected_row() const;
  void select_row(int row);

  std::string name_;
  MivoMenuWindow* main_window_ = nullptr;
  QLabel* aliases_label_ = nullptr;
  QLabel* addresses_label_ = nullptr;
  QLabel* alias_label_ = nullptr;
  QLineEdit* alias_edit_ = nullptr;
  QLineEdit* addresses_edit_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* buttons_[6] = {};
  int current_index_ = -1;
  bool busy_ = false;
};
