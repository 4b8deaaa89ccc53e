// The attachment pane: a horizontal strip of attachment icons with their names,
// below a viewer's message text. It owns the attachments it shows and the
// commands bound to its window's Attachments menu; it lays the icons out,
// scrolls, selects (a plain click adds to the selection, Ctrl-click toggles),
// starts drags of the selected attachments, shows attachment information and
// writes the attachment count and sizes to its window's status bar.
//
// The composer's pane and the stand-alone attachment window derive from it.
#pragma once
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/attach/attach_pane_logic.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "shell/commands/cmd_action_table.h"
#include "shell/mainwin/drag_record.h"

class Attachment;
class AttachDescriptionDialog;
class AttachRenameDialog;
class Cmd;
class CmdBinding;
class Icon;
class MailSession;
class MivoMenuWindow;
class QAction;
class QFileDialog;
class QMenu;
class QScrollBar;

class ViewAttachArea : public QWidget {
  Q_OBJECT

 public:
  // Menu ids of the pane's commands in a viewer and an attachment window.
  enum Id : int {
    id_fetch = 32034,
    id_save_as = 32035,
    id_info = 32036,
    id_print = 32037,
    id_open = 32038,
    id_view_text = 32039,
    id_select_all = 32040,
    id_unselect_all = 32041,
  };
  static constexpr int window_id = 2005;
  // Which command used the kept file dialog last.
  enum FileDialogKind : int32_t { file_dialog_none = 0, file_dialog_add = 1, file_dialog_save_as = 2 };

  // parent_window: the viewer or composer the pane sits in (for an attachment
  // window: the pane or window its multipart was opened from); not owned, and
  // also the pane's Qt parent. session: not owned, may be null. name: the
  // object name ("AttachArea").
  ViewAttachArea(QWidget* parent_window, MailSession* session, const char* name);
  ViewAttachArea();
  ~ViewAttachArea() override;

  // ---- operations the composer's pane and the attachment window override ----
  // Writes text into the window's status bar (nothing for a null text).
  virtual void set_status_text(const char* text);
  // Makes the commands and their menu actions, writes the label and sets the
  // commands' states; the pane itself is a child of parent_window from construction.
  virtual void create();
  virtual const char* class_name() const { return "ViewAttachArea"; }
  // Open, Save As, Info, Print and View AsText with exactly one selected; Fetch
  // with at least one.
  virtual void update_commands();
  // The Attachment Info text (from the part's structure while the session knows
  // the part, else from the attachment itself).
  virtual std::string info_text(Attachment& attachment);
  // Shows the pane (the parent window gives it room) and gives it the focus;
  // hide gives the room back to the body. They stand in for QWidget's own.
  virtual void show();
  virtual void hide();
  // The message whose parts are shown: the viewer's message, or for a pane opened
  // from another pane, that pane's message; 0 when there is none.
  virtual long message_number() const;
  // Message m of the session was expunged (own: it was the pane's message): the
  // attachment windows opened from the pane renumber, and a pane whose message
  // went offers nothing that reads a message's parts.
  void message_expunged(long m, bool own);
  bool message_gone() const { return message_gone_; }

  // ---- filling ----
  // Gives the attachment this pane and its icon at 0,0, then appends it.
  void add_attachment(std::unique_ptr<Attachment> attachment);
  // Appends an attachment that already has its pane and icon; counts it and updates the label.
  void append_attachment(std::unique_ptr<Attachment> attachment);
  // Takes every child out of children (which ends empty): each gets this pane
  // and an icon placed by the next layout, and is appended.
  void add_children(AttachmentList& children);

  // ---- drawing ----
  // Scroll range 0 .. 10 x count; the undeleted attachments get layout x = 0, 100, 200, ...
  // (Named as the pane's own operation; it hides QWidget::layout, which the pane never uses.)
  void layout();
  void redraw();
  // layout, redraw, paint at once, update_commands: what callers use after adding.
  void relayout();
  void draw_icons();
  void erase();

  // ---- emptying ----
  // Deletes every attachment, resets counts, sizes, the scroll position and the
  // mark of an expunged message.
  void clear();
  void delete_list();
  void free_contents();

  // ---- the session going offline and online ----
  void update_availability();
  void unselect_when_offline();
  // What the mailbox window does to its viewers' panes: availability, drawing and,
  // going offline, unselecting the attachments whose contents are not here.
  void session_went_offline();
  void session_came_online();

  // ---- sizes and the label ----
  uint32_t total_size();
  uint32_t selected_size();
  void update_label();
  // The label last written (also when the pane has no window to show it).
  const std::string& label() const { return label_; }

  // ---- events, as the pane's handlers see them ----
  // control: the Ctrl key was down.
  void on_lbutton_down(const QPoint& point, bool control);
  void on_lbutton_dblclk(const QPoint& point);
  void on_rbutton_down(const QPoint& point);
  void on_info();
  void on_hscroll(ScrollCode code, int32_t thumb);
  // The undeleted attachment whose icon is at point, or null.
  Attachment* attachment_at(const QPoint& point) const;
  // The whole name of the undeleted attachment whose icon or name is at point
  // (the tooltip there), or an empty text.
  QString name_at(const QPoint& point) const;
  // The drag loop drags run in (empty: the platform's); tests put in their own.
  void set_drag_loop(DragLoop loop) { drag_loop_ = std::move(loop); }

  // ---- the selection ----
  // The first selected attachment in pane order, or null.
  Attachment* first_selected() const;
  // Called by Icon::select / Icon::unselect.
  void selection_changed(int delta);

  // ---- commands and their menu items ----
  // The command with that name ("Fetch", "SaveAs", ...), or null.
  Cmd* command(const char* name) const;
  // The action of a command id, or null.
  QAction* action(int id) const;
  // Puts the viewer's items into its Attachments menu: Edit > Select All,
  // Unselect All; Open, Save As..., Fetch, Info, View AsText.
  void fill_viewer_menu(QMenu* attachments_menu);

  // ---- state the commands and subclasses share ----
  AttachmentList& attachments() { return attachments_; }
  const AttachmentList& attachments() const { return attachments_; }
  MailSession* session() const { return session_; }
  void set_session(MailSession* session) { session_ = session; }
  QWidget* parent_window() const { return parent_window_; }
  // True when the session is a server mailbox that is offline.
  bool session_offline() const;
  // The mailbox window of the viewer the pane belongs to (through the panes it
  // was opened from), or null.
  MivoMenuWindow* mailbox_window() const;
  // True while that window is busy: the pane then ignores clicks and commands,
  // as its window does.
  bool window_busy() const;
  int32_t scroll_position() const { return scroll_position_; }
  QScrollBar* scroll_bar() const { return scroll_bar_; }

  int32_t attachment_count = 0;
  int32_t selected_count = 0;
  int32_t deleted_count = 0;
  int32_t file_dialog_kind = file_dialog_none;
  std::unique_ptr<QFileDialog> file_dialog;
  std::unique_ptr<AttachRenameDialog> rename_dialog;
  std::unique_ptr<AttachDescriptionDialog> description_dialog;
  bool dragging = false;
  // A composer's pane (set by the composer): it opens no multipart in a window.
  bool composer_pane() const { return composer_pane_; }
  void set_composer_pane(bool on) { composer_pane_ = on; }

 signals:
  // The pane was shown or hidden: its window lays its children out again.
  void visibility_changed(bool shown);

 protected:
  // Makes a command with a menu action of id and a binding that mirrors its state
  // onto the action; the action's trigger runs the binding. Answers the command.
  Cmd* add_command(std::unique_ptr<Cmd> cmd, int id, const char* text, const char* prompt);
  // The eight commands of a viewer's pane.
  void create_viewer_commands();
  // The strip's drawing area: below the top margin, above the scroll bar.
  QRect strip_rect() const;
  // Room kept free at the top of the pane (a window puts its menu bar there).
  void set_top_margin(int pixels);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void set_scroll_position(int32_t position);
  void place_icons();
  void start_drag();

  int32_t scroll_position_ = 0;
  AttachmentList attachments_;
  MailSession* session_ = nullptr;
  QPointer<QWidget> parent_window_;
  uint32_t total_size_ = 0;
  uint32_t selected_size_ = 0;
  std::string label_;
  QScrollBar* scroll_bar_ = nullptr;
  ActionTable actions_;
  std::vector<QAction*> action_list_;
  std::vector<std::unique_ptr<Cmd>> commands_;
  std::vector<std::unique_ptr<CmdBinding>> bindings_;
  // A press with a selection in place: the drag starts once the pointer moves far enough.
  bool drag_pending_ = false;
  QPoint press_point_;
  bool syncing_scroll_bar_ = false;
  bool composer_pane_ = false;
  bool message_gone_ = false;
  int top_margin_ = 0;
  DragLoop drag_loop_;
};
