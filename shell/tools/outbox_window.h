// The Outbox window: the messages waiting in the outbox queue file, one row
// each (first recipient, subject, date), with Deliver, Delete, Cancel and Edit.
// The application makes it once at start-up, hidden, and keeps it for the run;
// the Outbox command shows it and Connect and Disconnect deliver through it.
// The queue work itself is the session layer's (mailsession/delivery.h); rows
// carry their entry's file offset, so a message queued while the window is open
// never shifts what a selected row means.
#pragma once
#include <QDialog>
#include <QMainWindow>
#include <cstdint>
#include <string>
#include <vector>

class MivoApp;
class QLineEdit;
class QListWidget;
class QPushButton;
class RWMailFileManager;
class MailSession;
class SessionApp;

// "Edit Outbox Header Information": To, Subject and Cc of one queued message.
class OutBoxHeaderDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int template_id = 4016;
  static constexpr int to_id = 4007;
  static constexpr int subject_id = 4008;
  static constexpr int cc_id = 4009;

  explicit OutBoxHeaderDialog(QWidget* parent = nullptr);
  // Data exchange: the fields from the texts, and the texts from the fields.
  void load();
  void store();

  std::string to;
  std::string cc;
  std::string subject;

  QLineEdit* to_edit() const { return to_edit_; }
  QLineEdit* cc_edit() const { return cc_edit_; }
  QLineEdit* subject_edit() const { return subject_edit_; }

 private:
  QLineEdit* to_edit_ = nullptr;
  QLineEdit* subject_edit_ = nullptr;
  QLineEdit* cc_edit_ = nullptr;
};

class OutBoxMsgDialog : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int list_id = 2031;
  static constexpr int deliver_id = 2032;
  static constexpr int delete_id = 2033;
  static constexpr int cancel_id = 2034;
  static constexpr int edit_id = 32067;

  // Keeps the name and the queue file path; no controls yet. app may be null
  // (the session layer's installed application is used then).
  OutBoxMsgDialog(const char* name, SessionApp* app, const std::string& queue_path);
  ~OutBoxMsgDialog() override;

  virtual const char* class_name() const { return "OutBoxMsg"; }
  const std::string& name() const { return name_; }

  // Creates the list and the four buttons, titled "OutBox"; 300 high and at
  // least 340 wide, wide enough to show a whole row.
  void initialize();
  // Disables Deliver, Delete and Edit, shows the window and brings it to the top
  // (hides QWidget::show on purpose: the Outbox is always shown this way).
  virtual void show();
  // Reloads the list from the queue.
  void refresh();
  // Sends every queued message.
  void deliver_all();
  // The buttons' commands.
  void deliver_selected();
  void delete_selected();
  void edit_selected();
  // The queue file could not be read or changed: it is set aside (the user is
  // told where), queueing goes on in a fresh file, and the list is emptied.
  // Delivery stopped because the queue takes no writes: the user is told, the queue kept.
  void tell_unwritable();
  void discard_queue();

  // For tests and the session layer: the rows shown and their entries.
  QListWidget* list() const { return list_; }
  QPushButton* deliver_button() const { return deliver_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* edit_button() const { return edit_; }
  // The entry offsets of the rows shown, in row order.
  const std::vector<int32_t>& row_entries() const { return entries_; }

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  SessionApp& app();
  RWMailFileManager* queue();
  std::vector<int32_t> selected_entries();
  void set_buttons(bool enabled);
  int width_for_whole_rows() const;
  void reset_if_empty();

  std::string name_;
  SessionApp* app_ = nullptr;
  std::string queue_path_;
  QListWidget* list_ = nullptr;
  QPushButton* deliver_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* edit_ = nullptr;
  std::vector<int32_t> entries_;
};
