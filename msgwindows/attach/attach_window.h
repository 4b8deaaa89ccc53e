// The attachment window: a small top-level window with its own Attachments and
// Edit menus whose whole client area is an attachment strip showing the
// children of one multipart attachment. It is the attachment pane turned into
// a window: made the first time the multipart is opened, shown again on later
// openings; a child multipart opened from it gets a window of its own. Its
// children are fetched through the session and the message of the pane the
// multipart was opened from, also when that pane is another attachment window.
//
// The multipart attachment owns the window (through its attachment-window
// field) and destroys it when it goes; the window forgets the multipart before
// that. When the user closes the window, it takes itself out of that field, so
// the next opening makes a new one.
#pragma once
#include <string>

#include "msgwindows/attach/attach_pane.h"

class Attachment;
class AttachmentList;
class MailSession;
class QMenuBar;

class ViewAttachAreaDialog : public ViewAttachArea {
  Q_OBJECT

 public:
  static constexpr int menu_id = 2006;
  static constexpr int window_height = 120;

  // parent_window is the pane the multipart was opened from; session is that
  // pane's session. Nothing is on screen yet.
  ViewAttachAreaDialog(QWidget* parent_window, MailSession* session, const char* name);
  ViewAttachAreaDialog();
  ~ViewAttachAreaDialog() override;

  // Stores the multipart and installs the window as its attachment window;
  // makes the window (the width of the parent's window, 120 pixels high, on
  // top), its menu and its eight commands, and writes the label.
  void create_window(Attachment* multipart);
  // Shows the window normally, raised, with the focus.
  void show_window();

  // The label becomes the window title; nothing for a null text.
  void set_status_text(const char* text) override;
  const char* class_name() const override { return "ViewAttachAreaDialog"; }
  // The window is a window of its own: showing and hiding leave the parent alone.
  void show() override;
  void hide() override;
  // The message of the pane the window was opened from.
  long message_number() const override { return msgno_; }

  // Message m was expunged: a later message moves down one; when it was this
  // window's own message the window says so and reads no parts any more.
  void renumber_after_expunge(long m);

  Attachment* multipart() const { return multipart_; }
  QMenuBar* menu_bar() const { return menu_bar_; }
  // Called by the multipart's window handle before it deletes the window.
  void forget_multipart() { multipart_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_menu();
  void leave_multipart();

  Attachment* multipart_ = nullptr;  // not owned
  long msgno_ = 0;
  QMenuBar* menu_bar_ = nullptr;
};

// The attachment window of a multipart attachment, or null.
ViewAttachAreaDialog* attachment_window_of(const Attachment& multipart);
