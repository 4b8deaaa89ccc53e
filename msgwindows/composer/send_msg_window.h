// The compose window: To, Subject, Cc and Bcc fields, the body, the attachment
// pane, the send, include, show and option menus, a small toolbar and a status
// bar. New messages, replies and forwards open one; the send commands read its
// fields, body and options through the accessors below. It remembers its outer
// size in the "Send" section of the settings file.
//
// While its mailbox window lives, the window is in that window's compose queue;
// when the mailbox window goes, it is detached and keeps its send commands.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/composer/compose_session_calls.h"
#include "msgwindows/composer/compose_text.h"
#include "shell/commands/cmd_action_table.h"

class AttachmentList;
class CViewMsgEdit;
class Cmd;
class CmdBinding;
class MailSession;
class MivoMenuWindow;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class SendAttachArea;
class SendCmd;

class SendMsgWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Menu, toolbar and child ids.
  enum Id {
    id_clear_all = 2021,
    id_send_button = 2022,
    id_show_outbox = 2023,
    id_send_80_columns = 2024,
    id_return_receipt = 2025,
    id_log_message = 2026,
    id_oxa_format = 2027,
    id_show_attachments = 2031,
    id_show_bcc = 2032,
    id_next_field = 4048,
    id_bracketed = 32042,
    id_indented = 32043,
    id_highlighted = 32044,
    id_send = 32047,
    id_send_clear = 32048,
    id_send_leave = 32049,
    id_send_outbox = 32050,
    id_aliases = 32051,
    id_attach_add = 32054,
    id_attach_save_as = 32055,
    id_attach_info = 32056,
    id_attach_print = 32057,
    id_attach_open = 32058,
    id_attach_view_text = 32059,
    id_attach_delete = 32060,
    id_attach_undelete = 32061,
    id_attach_rename = 32062,
    id_attach_description = 32063,
    id_attach_select_all = 32064,
    id_attach_unselect_all = 32065,
  };
  // Child ids of the four header edits (their object names).
  static constexpr int to_edit_id = 2027;
  static constexpr int subject_edit_id = 2028;
  static constexpr int cc_edit_id = 2029;
  static constexpr int bcc_edit_id = 2030;

  // Enters the main window's compose queue and the application's compose-window
  // list. session and main_window are not owned (either may be null).
  SendMsgWindow(const char* name, MailSession* session, MivoMenuWindow* main_window);
  ~SendMsgWindow() override;
  SendMsgWindow(const SendMsgWindow&) = delete;
  SendMsgWindow& operator=(const SendMsgWindow&) = delete;

  // Makes the frame: title, menus, size from the "Send" section, status bar,
  // toolbar, then layout and show.
  void create_window();
  void layout();
  // The mailbox window is going: Bracketed, Indented and Aliases are disabled
  // and the session and main window forgotten.
  void detach_from_main_window();

  virtual const char* class_name() const { return "SendMsg"; }
  void set_title(const char* text);
  void set_status_text(const char* text);
  QString status_text() const;
  void hide_window();
  void show_window();
  // Empties the four fields and the body, deletes every attachment.
  void clear_message();
  void begin_wait_cursor();
  void end_wait_cursor();

  // ---- read by the send command (copies) ----
  std::string get_to() const;
  std::string get_subject() const;
  std::string get_cc() const;
  std::string get_bcc() const;
  // The body without carriage returns, as bytes (Latin-1 when every character
  // fits it, else UTF-8); charset gets the mode and the quoted-printable flag.
  std::string get_body(BodyCharset& charset, bool oxa_format, bool* got) const;
  void wrap_80_columns(std::string& text) const;
  bool log_message_on() const;
  bool oxa_format_on() const;
  bool send_80_columns_on() const;
  bool return_receipt_on() const;

  // ---- filled by the reply and forward commands ----
  void append_to(const char* text);
  void set_subject(const char* text);
  void set_cc(const char* text);
  void set_body(const char* text);
  void append_body(const char* text);
  void insert_text(const char* text);
  void include_text(const char* text, const char* prefix);
  void set_included_body(const char* prefix, const char* text);

  // The message this one answers or forwards (0 for none), and who it is.
  long replied_msgno() const { return replied_msgno_; }
  void set_replied_message(long msgno);
  const MessageIdentity& replied_identity() const { return replied_identity_; }

  MailSession* session() const { return session_; }
  MivoMenuWindow* main_window() const { return main_window_; }
  const std::string& name() const { return name_; }
  SendAttachArea* attach_area() const { return attach_area_; }
  // The pane's attachments and how many of them are marked deleted.
  AttachmentList* attachment_list() const;
  size_t deleted_attachment_count() const;
  bool bcc_shown() const { return show_bcc_; }
  bool attachments_shown() const { return show_attachments_; }
  CViewMsgEdit* body() const { return body_; }
  QLineEdit* to_edit() const { return to_; }
  QLineEdit* subject_edit() const { return subject_; }
  QLineEdit* cc_edit() const { return cc_; }
  QLineEdit* bcc_edit() const { return bcc_; }
  QToolBar* tool_bar() const { return toolbar_; }
  Cmd* command(const char* name) const;
  // The window's action of an id, or for the Attachments items the pane's.
  QAction* action(int id) const;

  // ---- menu handlers ----
  void on_show_attachments();
  void on_show_bcc();
  void on_check_toggle(int id);
  void on_next_field();
  void on_show_outbox();
  // The close question; answers whether the window may close.
  bool on_close();

  // Runs a command's binding by command name (what the menu items do).
  void run_command(const char* name);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_menus();
  void build_toolbar();
  void create_commands();
  void place_children();
  QAction* add_action(int id, const QString& text, const char* prompt);
  void bind(const char* name, int id);
  void save_size();

  std::string name_;
  MailSession* session_ = nullptr;
  MivoMenuWindow* main_window_ = nullptr;
  long replied_msgno_ = 0;
  MessageIdentity replied_identity_;
  bool show_bcc_ = true;
  bool show_attachments_ = true;
  bool created_ = false;
  int wait_depth_ = 0;

  QWidget* client_ = nullptr;
  CViewMsgEdit* body_ = nullptr;
  QLabel* status_label_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLabel* to_label_ = nullptr;
  QLabel* subject_label_ = nullptr;
  QLabel* cc_label_ = nullptr;
  QLabel* bcc_label_ = nullptr;
  QLineEdit* to_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QLineEdit* cc_ = nullptr;
  QLineEdit* bcc_ = nullptr;
  SendAttachArea* attach_area_ = nullptr;
  QMenu* attachments_menu_ = nullptr;
  // The body's top and bottom distance as the toggles move them.
  int body_top_ = 121;
  int body_bottom_margin_ = 105;

  ActionTable actions_;
  std::vector<std::unique_ptr<Cmd>> commands_;
  std::vector<std::unique_ptr<CmdBinding>> bindings_;
};
