// The Mailboxes window of a mailbox window: browses the mailboxes of a server
// or a local directory (all, or only the subscribed ones), opens a mailbox in a
// new mailbox window (online, or from its cache while offline), subscribes,
// unsubscribes, creates and removes mailboxes, and takes messages dropped on a
// listed mailbox to copy or move them. All mail work goes through the owner
// window's session; the rules without pixels are in mailboxes_names.h.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include <Qt>

class QAction;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class MivoMenuWindow;
class MailBoxDropTarget;
struct DragRecord;

class MailBoxesDialog : public QMainWindow {
  Q_OBJECT

 public:
  // Control ids of the window.
  static constexpr int directory_edit_id = 2046;
  static constexpr int mailbox_list_id = 2039;
  static constexpr int subscribe_button_id = 2040;
  static constexpr int unsubscribe_button_id = 2041;
  static constexpr int remove_button_id = 2042;
  static constexpr int open_button_id = 2043;
  static constexpr int create_button_id = 2044;
  static constexpr int cancel_button_id = 2045;
  static constexpr int all_radio_id = 2047;
  static constexpr int subscribed_radio_id = 2048;
  static constexpr int list_button_id = 4006;
  // Menu 4011.
  static constexpr int menu_id = 4011;
  static constexpr int menu_subscribe = 4033;
  static constexpr int menu_unsubscribe = 4034;
  static constexpr int menu_delete = 4035;
  static constexpr int menu_open = 4036;
  static constexpr int menu_create = 4037;
  static constexpr int fixed_width = 320;
  static constexpr int fixed_height = 400;

  // Stores both; the mode is "subscribed". Nothing is shown yet. The window is
  // a child of owner and goes with it.
  MailBoxesDialog(const char* name, MivoMenuWindow* owner);
  ~MailBoxesDialog() override;
  MailBoxesDialog(const MailBoxesDialog&) = delete;
  MailBoxesDialog& operator=(const MailBoxesDialog&) = delete;

  // Creates the controls and shows the window with the initial directory.
  virtual void initialize();
  // Puts the owner's directory into the edit, shows the window and focuses it.
  void show_for();
  void list_mailboxes();
  // Opens the chosen name: a directory is listed, a mailbox opened in a new window.
  void action(const std::string& name);
  void on_open();
  void subscribe();
  void unsubscribe();
  void remove_mailbox();
  void create_mailbox();
  // Messages dropped on the list: copied or moved to the selected mailbox.
  void transfer_messages(const DragRecord& record);
  // 0 all, 1 subscribed.
  void set_list_mode(int mode);
  // The owner's connection state; the window needs nothing of it.
  void set_connected(bool connected);
  // The full name of the selected row, or nullopt (after telling the user why).
  std::optional<std::string> selected_name();

  // ---- what the window holds, for the owner and tests ----
  const std::string& name() const { return name_; }
  MivoMenuWindow* owner() const { return owner_; }
  const std::string& current_directory() const { return current_directory_; }
  const std::vector<std::string>& listed_names() const { return listed_names_; }
  bool subscribed_chosen() const { return subscribed_chosen_; }
  bool effective_subscribed() const;
  // The window the last action opened (null when it opened none or it is gone).
  MivoMenuWindow* last_opened_window() const;
  QLineEdit* directory_edit() const { return directory_edit_; }
  QListWidget* mailbox_list() const { return mailbox_list_; }
  QPushButton* open_button() const { return open_button_; }
  QRadioButton* all_radio() const { return all_radio_; }
  QRadioButton* subscribed_radio() const { return subscribed_radio_; }
  MailBoxDropTarget* drop_target() const { return drop_target_; }
  // Selects the row whose shown text is text; false when there is none.
  bool select_row(const std::string& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The listing itself, for callers that hold the application guard.
  void list_now();
  void build_menu();
  void build_controls();
  void update_selection_state();
  std::string initial_directory() const;
  // The name of the selected row, or nullopt with status text (the "%s : No
  // mailbox selected." form when what is given).
  std::optional<std::string> selected_or_report(const char* what);
  // The names the window shows, from the session's answer in the server's form.
  std::vector<std::string> to_window_names(const std::vector<std::string>& names, bool server) const;
  std::string server_form(const std::string& internal) const;
  void owner_status(const char* text);
  bool open_in_new_window(const std::string& name);

  std::string name_;
  MivoMenuWindow* owner_;
  std::string current_directory_;
  std::string transfer_name_;
  std::vector<std::string> listed_names_;
  std::vector<std::string> row_names_;
  bool subscribed_chosen_ = true;
  bool mode_changing_ = false;
  bool initialized_ = false;
  QPointer<MivoMenuWindow> last_opened_;

  QLineEdit* directory_edit_ = nullptr;
  QListWidget* mailbox_list_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QPushButton* subscribe_button_ = nullptr;
  QPushButton* unsubscribe_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QPushButton* create_button_ = nullptr;
  QPushButton* list_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QRadioButton* all_radio_ = nullptr;
  QRadioButton* subscribed_radio_ = nullptr;
  std::vector<QAction*> selection_actions_;
  MailBoxDropTarget* drop_target_ = nullptr;
};
