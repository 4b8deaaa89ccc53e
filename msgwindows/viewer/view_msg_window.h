// A message viewer: a top-level window showing one message of a mailbox
// window's list, with its own menu, toolbar and status bar. The message list
// fills it (set_title, clear_text, set_text, append_text, ...); from it the user
// steps through the list, deletes and undeletes, switches full and abbreviated
// headers, saves and prints the text.
#pragma once
#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/viewer/view_msg_edit.h"

class Attachment;
class Cmd;
class CmdBinding;
class MailSession;
class MivoMenuWindow;
class QAction;
class QLabel;
class QToolBar;

class ViewMsgWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Menu and toolbar ids of the viewer.
  enum Id {
    id_previous = 2006,
    id_next = 2007,
    id_delete = 2008,
    id_delete_next = 2009,
    id_undelete = 2010,
    id_full_header = 32007,
    id_abbreviated_header = 32008,
    id_compose_new = 32023,
    id_forward = 32024,
    id_reply_sender = 32025,
    id_reply_all = 32026,
    id_reply_sender_include = 32027,
    id_reply_all_include = 32028,
    id_save_as = 57604,
    id_print = 57607,
    id_cut = 57635,
    id_copy = 57634,
    id_paste = 57637,
  };

  // name is the window name ("Message_View"); session and main_window are not owned.
  ViewMsgWindow(const char* name, MailSession* session, MivoMenuWindow* main_window, bool reusable);
  ~ViewMsgWindow() override;

  // Builds the window's bars and children, places it and enters the
  // application's viewer queue; then shows it.
  virtual void create();
  virtual void focus_body();
  virtual void set_title(const char* text);
  // Pane 0 of the status bar; a null text changes nothing.
  void set_status_text(const char* text);
  QString status_text() const;

  // ---- filling, by the message list ----
  void show_attachments(bool show);
  void clear_text();
  void set_text(const char* text);
  void append_text(const char* text);
  void append_body_text(const char* text);
  // The same for a text the caller gives up: a big body is not held twice.
  void append_body_text(std::string&& text);
  // Takes the attachment; the attachment pane shows it.
  void add_attachment(Attachment* attachment);
  // ---- attachment pane ----
  // The pane along the bottom (made by create; null before).
  class ViewAttachArea* attach_pane() const;
  // Makes the pane hidden in the client area, with its items in the Attachments
  // menu, and the "Hide Attachments" and "Show Attachments" commands.
  QWidget* make_attach_pane();
  Cmd* hide_attach_command() const { return hide_attach_cmd_.get(); }
  Cmd* show_attach_command() const { return show_attach_cmd_.get(); }

 private:
  std::unique_ptr<Cmd> hide_attach_cmd_;
  std::unique_ptr<Cmd> show_attach_cmd_;

 public:
  // ---- end attachment pane ----
  void layout_attachments();
  void clear_attachments();
  void message_shown_hook(long value);
  long msgno() const { return msgno_; }
  void set_msgno(long msgno);
  // Message m of the session was expunged: a later message shown here moves
  // down one, with its pane and attachment windows; when it was the shown one
  // the viewer says so and offers nothing that acts on a message.
  void message_expunged(long m);
  bool message_gone() const { return message_gone_; }
  // The mailbox was read again and the shown message is now message to (0: it
  // went): the viewer, its pane and attachment windows move with it.
  void message_moved(long to);

  // ---- other users ----
  // The text selected in the body view.
  std::string selected_text() const;
  void on_save_as();
  // Prints the body's text, under the application guard and the main window's busy state.
  void on_print();

  // ---- the viewer's own actions (also what the toolbar buttons run) ----
  void on_previous();
  void on_next();
  void on_delete();
  void on_undelete();
  void on_delete_next();
  void on_full_header();
  void on_abbreviated_header();
  // Re-evaluates the enabled state of Previous, Next, Delete, Undelete and
  // Delete and Next from the message and the main window's list.
  void update_actions();

  // The text shown. A big body handed over is not kept beside the view: that
  // part is read back from the view (its line ends CR LF where all of them
  // were, else LF as shown).
  std::string text() const;
  const std::string& name() const { return name_; }
  bool is_reusable() const { return reusable_; }
  bool attachments_shown() const { return attachments_shown_; }
  size_t attachment_count() const;
  CViewMsgEdit* body() const { return body_; }
  MailSession* session() const { return session_; }
  MivoMenuWindow* main_window() const { return main_window_; }
  // The action of a menu or toolbar id, or null.
  QAction* action(int id) const;
  QToolBar* tool_bar() const { return toolbar_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Lays the body and the attachment pane out when the client area changes size.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void create_menus();
  void create_toolbar();
  void create_children();
  void create_compose_commands();
  void place_window();
  void layout_children();
  bool pane_holds_attachments() const;
  void delete_or_undelete(bool undelete);
  void bring_to_top();
  void show_with_header(bool full);
  bool main_window_busy() const;
  QAction* add_action(int id, const QString& text);
  // Adds added to the view after the text shown so far; false when it could not
  // join that text and showed the whole anew, which shown_text_ then holds.
  bool show_appended(std::string_view added);
  // The first piece of a big text that goes into the view: a few screens.
  static constexpr size_t first_piece_bytes = 64u * 1024;

  std::string name_;
  MailSession* session_ = nullptr;
  MivoMenuWindow* main_window_ = nullptr;
  bool reusable_ = false;
  CViewMsgEdit* body_ = nullptr;
  QLabel* status_label_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  // Where the attachment pane goes; it stays empty until the pane is built.
  QWidget* client_ = nullptr;
  QWidget* attach_area_ = nullptr;
  std::string shown_text_;
  // Where in the view a big body handed over starts (-1: shown_text_ holds all);
  // what is added after it goes into the view only.
  int taken_at_ = -1;
  // Every line end of that body was CR LF.
  bool taken_crlf_ = false;
  // The last byte of the text shown, 0 for none.
  char last_byte_ = 0;
  long msgno_ = 0;
  bool message_gone_ = false;
  bool attachments_shown_ = false;
  // The view shows the text read as Latin-1 (it is not UTF-8).
  bool shown_latin1_ = false;
  bool queued_ = false;
  std::vector<std::unique_ptr<Attachment>> attachments_;
  std::map<int, QAction*> actions_;
  std::vector<std::unique_ptr<Cmd>> compose_commands_;
  std::vector<std::unique_ptr<CmdBinding>> compose_bindings_;
};
