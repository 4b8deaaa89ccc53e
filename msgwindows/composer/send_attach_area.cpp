/*
 * Provides the compose window's attachment pane: a ViewAttachArea with the composer's commands,
 * menu, status line and drop handling added. create registers the commands and installs the drop
 * target, and it must run before fill_composer_menu or update_commands find any action. Drops
 * arrive by two paths. Desktop files are caught in eventFilter and added through the Add command,
 * while drags from the program reach accept_drop through the shared drop target and either copy
 * attachments from another pane or turn dropped message-list rows into a message or digest
 * attachment. Copies are made only from attachments whose contents are fetched, and multiparts are
 * filled recursively first.
 */
#include "msgwindows/composer/send_attach_area.h"

#include <QAction>
#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/composer/compose_session_calls.h"
#include "msgwindows/composer/compose_text.h"
#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/drop_target.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

// Gives the upper-case body type name for the Info text; a code not listed here shows as
// "UNKNOWN".
const char* type_name(uint16_t type) {
  switch (type) {
    case TYPE_TEXT: return "TEXT";
    case TYPE_MULTIPART: return "MULTIPART";
    case TYPE_MESSAGE: return "MESSAGE";
    case TYPE_APPLICATION: return "APPLICATION";
    case TYPE_AUDIO: return "AUDIO";
    case TYPE_IMAGE: return "IMAGE";
    case TYPE_VIDEO: return "VIDEO";
    case TYPE_OTHER: return "OTHER";
    default: return "UNKNOWN";
  }
}

std::string format_line(const char* format, const std::string& value) {
  const std::string f = text_hook(std::string(format));
  // The first call only measures the output; the buffer then gets n + 1 bytes for the terminator,
  // which resize drops again. A format error, or an empty result, gives an empty line.
  const int n = std::snprintf(nullptr, 0, f.c_str(), value.c_str());
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), f.c_str(), value.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

// Paths of the local files a desktop drop names, in its order.
std::vector<std::string> dropped_file_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // URLs that are not local files, such as web links, are dropped silently.
    if (!url.isLocalFile()) continue;
    const std::string path = url.toLocalFile().toStdString();
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

bool is_selected(const Attachment& a) {
  // An attachment without an icon counts as unselected.
  const Icon* icon = attachment_icon(a);
  return icon && icon->selected;
}

bool is_digest(const Attachment& a) {
  // The subtype must be exactly "digest" in any case; "digest2" does not match.
  return a.subtype && (a.subtype->size() == 6) && strncasecmp(a.subtype->c_str(), "digest", 6) == 0;
}

// A multipart the session listed has no children of its own: they are read from
// the message's structure and fetched, so that forwarding it loses no part.
// False when a part cannot be had.
bool fill_multipart(Attachment& a, ViewAttachArea& source) {
  // Digests and parts that are not multipart need no filling and count as available.
  if (a.body_type != TYPE_MULTIPART || is_digest(a)) return true;
  if (!a.children || a.children->empty()) {
    MailSession* session = source.session();
    const long msgno = source.message_number();
    // Without a session, a positive message number and a section path, the children cannot be
    // listed.
    if (!session || msgno <= 0 || !a.section) return false;
    BODY* body = session->find_part(msgno, a.section->c_str());
    if (!body || body->type != TYPE_MULTIPART) return false;
    a.children = std::make_unique<AttachmentList>(session->attachment_list_of_part(body->contents.part, a.section->c_str()));
  }
  for (size_t i = 0; i < a.children->count(); ++i) {
    Attachment& child = a.children->at(i);
    // Each child is bound to the source pane before fetching, so its fetch goes through the
    // session of that pane.
    child.set_pane(&source);
    if (child.body_type == TYPE_MULTIPART && !is_digest(child)) {
      // Nested multiparts are filled recursively, and the first part that cannot be had stops the
      // whole walk; children fetched before that keep their contents.
      if (!fill_multipart(child, source)) return false;
    } else if (!child.contents && !child.fetch_contents(true)) {
      return false;
    }
  }
  return true;
}

}  // namespace

SendAttachArea::SendAttachArea(SendMsgWindow* compose, MailSession* session, const char* name)
    : ViewAttachArea(compose ? compose->centralWidget() : nullptr, session, name ? name : "AttachArea"),
      compose_(compose) {}

SendAttachArea::~SendAttachArea() { free_contents(); }

void SendAttachArea::create() {
  set_composer_pane(true);
  if (compose_ && compose_->main_window()) setFont(compose_->main_window()->list_font());
  // The composer uses its own command ids, separate from those of the viewer pane.
  add_command(std::make_unique<AttachOpenCmd>(this, "Open", true), id_open_composer, "O&pen",
              "Open Selected Attachment");
  add_command(std::make_unique<AttachSaveAsCmd>(this, "SaveAs", true), id_save_as_composer, "Save &As...",
              "Save Selected Attachment with a New Name");
  add_command(std::make_unique<AttachInfoCmd>(this, "Info", true), id_info_composer, "&Info", "Show Attachment Info");
  add_command(std::make_unique<AttachPrintCmd>(this, "Print", true), id_print_composer, "Print", nullptr);
  add_command(std::make_unique<AttachViewTextCmd>(this, "ViewText", true), id_view_text_composer, "&View AsText",
              "View Selected Attachment as Plain Text");
  add_command(std::make_unique<AttachSelectAllCmd>(this, "SelectAll", true), id_select_all_composer, "&Select All",
              "Select All Attachments");
  add_command(std::make_unique<AttachUnselectAllCmd>(this, "UnselectAll", true), id_unselect_all_composer,
              "Unselect &All", "Unselect All Attachments");
  // Runs after the viewer commands are in place and before the editing commands are added.
  update_label();
  // Fetch has no menu item in the composer.
  add_command(std::make_unique<AttachFetchCmd>(this, "Fetch", true), 0, "Fetch", nullptr);
  add_command(std::make_unique<AttachAddCmd>(this, "Add", true), id_add, "A&dd...", "Add a New Attachment");
  add_command(std::make_unique<AttachDeleteCmd>(this, "Delete", true), id_delete, "&Delete",
              "Delete Selected Attachments");
  add_command(std::make_unique<AttachUndeleteCmd>(this, "Undelete", true), id_undelete, "&Undelete",
              "Undelete Attachments");
  add_command(std::make_unique<AttachRenameCmd>(this, "Rename", true), id_rename, "&Rename", "Rename Attachments");
  add_command(std::make_unique<AttachDescriptionCmd>(this, "Description", true), id_description,
              "&Change Description", "Change Attachment Description");
  // Starts disabled; update_commands enables it only while exactly one attachment is selected.
  if (Cmd* description = command("Description")) description->disable();
  // The Info item shows the dialog itself; its command does nothing.
  if (QAction* info = action(id_info_composer)) connect(info, &QAction::triggered, this, [this] { on_info(); });
  // Ctrl+A belongs to the body and the address fields (select all), so Add...
  // takes a key no editor claims.
  if (QAction* add = action(id_add)) add->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));

  drop_target_ = new AttachDropTarget(this);
  // Internal drags of attachments or messages arrive here as a DragRecord.
  drop_target_->set_receiver([this](const DragRecord& record, Qt::DropAction) { accept_drop(record); });
  // Files from the desktop are looked at before the shared target, which knows only our own drags.
  if (QWidget* target = drop_target_->widget()) target->installEventFilter(this);
}

void SendAttachArea::fill_composer_menu(QMenu* menu) {
  if (!menu) return;
  // Adds only the actions that exist, in this order, then the editing actions in an "Edit"
  // submenu.
  for (int id : {id_add, id_save_as_composer, id_info_composer, id_open_composer, id_view_text_composer})
    if (QAction* a = action(id)) menu->addAction(a);
  QMenu* edit = menu->addMenu("&Edit");
  for (int id : {id_delete, id_undelete, id_rename, id_description, id_select_all_composer, id_unselect_all_composer})
    if (QAction* a = action(id)) edit->addAction(a);
}

void SendAttachArea::set_status_text(const char* text) {
  // Does nothing when there is no text or the pane has no compose window.
  if (text && compose_) compose_->set_status_text(text);
}

void SendAttachArea::update_commands() {
  // The base class settles the shared commands first; the lines below then set the composer-only
  // ones.
  ViewAttachArea::update_commands();
  if (Cmd* c = command("Delete")) selected_count > 0 ? c->enable() : c->disable();
  if (Cmd* c = command("Undelete")) deleted_count != 0 ? c->enable() : c->disable();
  for (const char* name : {"Rename", "Description"})
    if (Cmd* c = command(name)) selected_count == 1 ? c->enable() : c->disable();
}

std::string SendAttachArea::info_text(Attachment& attachment) { return composer_info_text(attachment); }

// Gives five labelled lines, each ending in CR LF, with the labels padded to align the colons; the
// size is written in decimal bytes.
std::string SendAttachArea::composer_info_text(const Attachment& a) {
  std::string out;
  out += format_line("       Name: %s\r\n", a.display_name);
  out += format_line("       Size: %s bytes\r\n", std::to_string(a.size));
  out += format_line("Description: %s\r\n", a.description);
  out += format_line("       Type: %s\r\n", type_name(a.body_type));
  out += format_line("Open Method: %s\r\n", a.open_command);
  return out;
}

void SendAttachArea::show() { QWidget::show(); }
void SendAttachArea::hide() { QWidget::hide(); }

// attachment must not be null. The pane is set before the icon is made, the list takes ownership
// next, and relayout places the new icon.
void SendAttachArea::add_new_attachment(std::unique_ptr<Attachment> attachment) {
  attachment->set_pane(this);
  attachment->create_icon_in_place();
  append_attachment(std::move(attachment));
  relayout();
}

bool SendAttachArea::add_dropped_file(const std::string& path) {
  // Goes through the Add command, so a dropped file is handled like one picked in the Add dialog;
  // without that command nothing is added.
  if (auto* add = dynamic_cast<AttachAddCmd*>(command("Add"))) {
    const bool added = add->add_file(path);
    if (added) relayout();
    return added;
  }
  return false;
}

void SendAttachArea::accept_drop(const DragRecord& record) {
  QWidget* source = record.source.data();
  // A source widget destroyed during the drag makes the drop a no-op.
  if (!source) return;
  if (record.kind == DragRecord::attachments) {
    auto* pane = qobject_cast<ViewAttachArea*>(source);
    if (!pane) return;
    // The source pane's dragging flag is cleared before the self-drop check, so a drag that ends
    // on its own pane is also finished.
    pane->dragging = false;
    if (pane == this) return;
    copy_attachments_from(pane);
  } else if (record.kind == DragRecord::messages) {
    if (auto* list = qobject_cast<MsgScrollingList*>(source)) attach_messages(list);
  }
}

void SendAttachArea::copy_attachments_from(ViewAttachArea* source) {
  AttachmentList& from = source->attachments();
  // Checks the source's selection count first, so a drop with nothing selected skips the walk.
  if (from.empty() || source->selected_count == 0) return;
  int skipped = 0;
  for (size_t i = 0; i < from.count(); ++i) {
    Attachment& a = from.at(i);
    if (a.deleted || !is_selected(a)) continue;
    // Only what can be sent is copied: an attachment without its contents
    // would go out empty.
    const bool here = a.body_type == TYPE_MULTIPART && !is_digest(a) ? fill_multipart(a, *source)
                                                                      : (a.contents || a.fetch_contents(true));
    if (!here) {
      ++skipped;
      continue;
    }
    // The copy is built from the source attachment for this pane, and the source stays where it
    // was.
    add_new_attachment(std::make_unique<Attachment>(a, this));
  }
  // One status message covers all attachments that could not be copied.
  if (skipped > 0) set_status_text("Attachment contents not available: not attached");
}

void SendAttachArea::attach_messages(MsgScrollingList* list) {
  // Disarms the list's drag state before any early return below.
  list->set_drag_armed(false);
  std::vector<long> rows;
  if (!list->selected_rows(rows) || rows.empty()) return;
  std::vector<long> msgnos;
  for (long r : rows) {
    const long m = list->msgno(r);
    // Rows that map to no message, with a number of 0 or below, are skipped.
    if (m > 0) msgnos.push_back(m);
  }
  if (msgnos.empty()) return;
  std::optional<std::string> text = collect_messages(list, msgnos);
  if (!text) return;
  const bool one = msgnos.size() == 1;
  // One message becomes a message/rfc822 attachment named "message-file"; several become a
  // multipart/Digest named "mail-file".
  const char* name = one ? "message-file" : "mail-file";
  MailSession* session = list->owner() ? list->owner()->session() : nullptr;
  auto attachment = std::make_unique<Attachment>(name, one ? TYPE_MESSAGE : TYPE_MULTIPART, one ? "rfc822" : "Digest",
                                                 true, static_cast<uint32_t>(text->size()), nullptr,
                                                 session ? session->offline : false, false, name, nullptr);
  // The contents are set below, so the attachment counts as present and never needs fetching.
  attachment->state = ATTACH_HERE;
  // The binary test covers the whole joined text; one byte of 128 or more marks it binary.
  attachment->binary = is_binary_data(text->data(), text->size());
  attachment->contents = std::move(*text);
  add_new_attachment(std::move(attachment));
}

std::optional<std::string> SendAttachArea::collect_messages(MsgScrollingList* list, const std::vector<long>& msgnos) {
  MailSession* session = list && list->owner() ? list->owner()->session() : nullptr;
  if (!session || msgnos.empty()) return std::nullopt;
  // Offline, only messages already cached can be read.
  if (session->offline) {
    size_t uncached = 0;
    for (long m : msgnos)
      if (!session->is_message_cached(m)) ++uncached;
    // Nothing to attach when none of them is here; the status line says why.
    if (uncached == msgnos.size()) {
      set_status_text(msgnos.size() == 1 ? "WARNING : Selected message is not cached."
                                         : "WARNING : The selected messages are not cached.");
      return std::nullopt;
    }
    // With only some messages cached, the warning is shown and the join still runs with all of
    // them.
    if (uncached > 0) set_status_text("WARNING : Not all selected messages are cached.");
  }
  // A single message is joined without a "From " line; several keep them so the digest can be
  // split again.
  std::optional<std::string> text = compose_concatenate_messages(*session, msgnos, msgnos.size() == 1);
  // An empty join is treated like a failed one.
  if (!text || text->empty()) return std::nullopt;
  // CRs are stripped, so the attachment holds LF line ends.
  strip_carriage_returns(*text);
  return text;
}

bool SendAttachArea::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only drag enter, drag move and drop are examined here; every other event goes to the base
  // class.
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return ViewAttachArea::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  // Returning false lets the event carry on to the drop target, which handles records of the
  // program's own drags.
  if (drag_record_of(drop->mimeData())) return false;  // ours: the shared target handles it
  const std::vector<std::string> paths = dropped_file_paths(drop->mimeData());
  // Drags with no local file are left alone, so the pane does not accept them.
  if (paths.empty()) return false;
  // Enter, move and drop are all accepted as copies, so the cursor shows a copy and the files stay
  // where they are.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    // An unreadable file shows its box; the others are still added.
    for (const std::string& path : paths) add_dropped_file(path);
  }
  // Returning true consumes the event, so the drop target never sees a desktop file drop.
  return true;
}
