// The compose window's attachment pane: the attachments of the message being
// written. Files come from the Add dialog or dropped from the desktop,
// attachments dragged from another pane are copied with their contents, and
// messages dragged from a message list become one message/rfc822 attachment
// (one message) or one digest (several). Delete only marks an attachment; a
// marked one is not sent, and Undelete brings every marked one back.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "msgwindows/attach/attach_pane.h"

class Attachment;
class AttachDropTarget;
class MailSession;
class MsgScrollingList;
class QMenu;
class SendMsgWindow;
struct DragRecord;

class SendAttachArea : public ViewAttachArea {
  Q_OBJECT

 public:
  // Menu ids of the composer's Attachments menu.
  enum ComposerId : int {
    id_add = 32054,
    id_save_as_composer = 32055,
    id_info_composer = 32056,
    id_print_composer = 32057,
    id_open_composer = 32058,
    id_view_text_composer = 32059,
    id_delete = 32060,
    id_undelete = 32061,
    id_rename = 32062,
    id_description = 32063,
    id_select_all_composer = 32064,
    id_unselect_all_composer = 32065,
  };

  // The pane lives in the compose window's client area; the compose window is
  // where its label goes.
  SendAttachArea(SendMsgWindow* compose, MailSession* session, const char* name);
  ~SendAttachArea() override;

  // The composer's thirteen commands, the label and the drop target.
  void create() override;
  const char* class_name() const override { return "SendAttachArea"; }
  // Writes the label into the compose window's status bar; nothing for null.
  void set_status_text(const char* text) override;
  // The base rules, plus Delete with a selection, Undelete with a deleted mark,
  // Rename and Description with exactly one selected.
  void update_commands() override;
  std::string info_text(Attachment& attachment) override;
  // Just shows or hides the pane: the compose window places its body itself.
  void show() override;
  void hide() override;
  void show_pane() { show(); }
  void hide_pane() { hide(); }

  // Something of ours was dropped on the pane.
  void accept_drop(const DragRecord& record);
  // One file from a desktop drop; "Unable to open %s" when it cannot be read.
  bool add_dropped_file(const std::string& path);
  // The messages' text for one attachment; nullopt when nothing is attached.
  std::optional<std::string> collect_messages(MsgScrollingList* list, const std::vector<long>& msgnos);
  // The five-line Attachment Info text of the composer.
  static std::string composer_info_text(const Attachment& attachment);

  // Puts the pane's items into the compose window's Attachments menu.
  void fill_composer_menu(QMenu* attachments_menu);

  SendMsgWindow* compose_window() const { return compose_; }

 protected:
  // Files dragged from the desktop, seen before the shared drop target (which
  // takes only the program's own drags).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void add_new_attachment(std::unique_ptr<Attachment> attachment);
  void attach_messages(MsgScrollingList* list);
  void copy_attachments_from(ViewAttachArea* source);

  SendMsgWindow* compose_ = nullptr;
  AttachDropTarget* drop_target_ = nullptr;
};
