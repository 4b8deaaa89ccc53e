// The attachment commands that act on the selection and on marks: Open, View
// AsText, Select All, Unselect All, Add, Delete, Undelete, Rename, Description.
#include "msgwindows/attach/attach_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>

#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/file_dialogs.h"
#include "msgwindows/attach/record/attachment.h"
#include "shell/app/message_box.h"

namespace {

// An attachment without an icon counts as not selected, so the loops below skip it.
bool is_selected(const Attachment& a) {
  const Icon* icon = attachment_icon(a);
  return icon && icon->selected;
}

// The file can be read: its status and a read-only open. Only a regular file
// is taken: opening a FIFO or a device would wait for ever (hence O_NONBLOCK,
// and the check again on what was opened).
bool readable_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  return regular;
}

// True only for a path that exists and is not a regular file, such as a directory, FIFO or device;
// a missing path gives false, so add_file reports it as "Unable to open".
bool special_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

}  // namespace

AttachCmd::AttachCmd(ViewAttachArea* pane, const std::string& name, bool enabled)
    : Cmd(name, enabled), pane_(pane) {}

// ---- Open, View AsText ----

bool AttachOpenCmd::doit() {
  // With no pane or nothing selected, the command does nothing and still reports success.
  if (Attachment* a = pane_ ? pane_->first_selected() : nullptr) a->executeOpenMethod();
  return true;
}

bool AttachViewTextCmd::doit() {
  if (Attachment* a = pane_ ? pane_->first_selected() : nullptr) a->view_as_text();
  return true;
}

// ---- Select All, Unselect All ----

bool AttachSelectAllCmd::doit() {
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Attachment& a = list.at(i);
    Icon* icon = attachment_icon(a);
    // Attachments without an icon are skipped too, and icons that are already selected are not
    // selected again.
    if (icon && !icon->selected && !a.deleted && a.state != ATTACH_NOT_HERE) icon->select();
  }
  return true;
}

bool AttachUnselectAllCmd::doit() {
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Icon* icon = attachment_icon(list.at(i));
    // Only selected icons are unselected, so unselect is never called on an icon that is not
    // selected.
    if (icon && icon->selected) icon->unselect();
  }
  return true;
}

// ---- Add ----

bool AttachAddCmd::doit() {
  if (!pane_->file_dialog || pane_->file_dialog_kind != ViewAttachArea::file_dialog_add) {
    // One kept dialog per kind: an open dialog is not reused as a save dialog.
    pane_->file_dialog = std::make_unique<QFileDialog>();
    pane_->file_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    pane_->file_dialog->setFileMode(QFileDialog::ExistingFile);
    pane_->file_dialog->setOption(QFileDialog::DontUseNativeDialog);
    pane_->file_dialog->setNameFilter(" All files (*)");
    close_completion_with(pane_->file_dialog.get());
  }
  QFileDialog* dialog = pane_->file_dialog.get();
  dialog->setWindowTitle("Add Attachment");
  // A cancelled dialog adds nothing; from an accepted choice only the first file is taken, and an
  // empty name is ignored.
  if (exec_dialog(dialog) == QDialog::Accepted) {
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) add_file(files.first().toStdString());
  }
  // The kind is recorded whether or not a file was added, so the next Add reuses this same dialog
  // object.
  pane_->file_dialog_kind = ViewAttachArea::file_dialog_add;
  pane_->update_commands();
  return true;
}

bool AttachAddCmd::add_file(const std::string& path) {
  // Attachment::from_file is tried only after readable_file has passed; either failure leads to
  // the same error box.
  std::unique_ptr<Attachment> attachment = readable_file(path) ? Attachment::from_file(path) : nullptr;
  if (!attachment) {
    // special_file only picks the wording: "Not a regular file" for a directory or device, "Unable
    // to open" for anything else.
    error_box(special_file(path) ? text_hook("Not a regular file: ") + path : text_hook("Unable to open ") + path);
    return false;
  }
  // The attachment is given its pane before its icon is made and is then handed to the pane, which
  // owns it from here; layout runs before redraw so the new icon has a place.
  attachment->set_pane(pane_);
  attachment->create_icon_in_place();
  pane_->append_attachment(std::move(attachment));
  pane_->layout();
  pane_->redraw();
  return true;
}

// ---- Delete, Undelete ----

bool AttachDeleteCmd::doit() {
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Attachment& a = list.at(i);
    // Only selected attachments are marked; attachment_icon cannot be null here because
    // is_selected has checked it.
    if (!is_selected(a)) continue;
    attachment_icon(a)->unselect();
    // The count and label change before the mark is set, so each label shown inside the loop still
    // includes this attachment.
    ++pane_->deleted_count;
    pane_->update_label();
    a.deleted = true;
  }
  // Once more with every mark set, so the total leaves out what was deleted last.
  pane_->update_label();
  pane_->update_commands();
  pane_->layout();
  pane_->redraw();
  return true;
}

bool AttachUndeleteCmd::doit() {
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Attachment& a = list.at(i);
    // Every deleted attachment is restored, whether selected or not, and deleted_count drops by
    // one for each.
    if (!a.deleted) continue;
    --pane_->deleted_count;
    pane_->update_label();
    a.deleted = false;
  }
  pane_->update_label();
  pane_->update_commands();
  pane_->layout();
  pane_->redraw();
  return true;
}

// ---- Rename, Description ----

AttachRenameCmd::AttachRenameCmd(ViewAttachArea* pane, const std::string& name, bool enabled)
    : AttachCmd(pane, name, enabled) {
  // The dialog is made once per pane and shared; doit makes it again only if the pane has none.
  if (pane_ && !pane_->rename_dialog) pane_->rename_dialog = std::make_unique<AttachRenameDialog>();
}

bool AttachRenameCmd::doit() {
  if (!pane_->rename_dialog) pane_->rename_dialog = std::make_unique<AttachRenameDialog>();
  AttachRenameDialog& dialog = *pane_->rename_dialog;
  Attachment* first = pane_->first_selected();
  // The edit starts with the first selected attachment's name, or empty when nothing is selected.
  dialog.text = first ? first->display_name : std::string();
  // Cancel leaves the attachment as it was.
  if (!dialog.run()) return true;
  // The one-selection rule is checked after OK; with none or several selected, the typed name is
  // dropped and an error shown.
  if (pane_->selected_count != 1 || !first) {
    error_box(text_hook("Please select only one attachment to rename"));
    return true;
  }
  first->display_name = dialog.text;
  // The pane is redrawn so the new name appears.
  pane_->redraw();
  return true;
}

AttachDescriptionCmd::AttachDescriptionCmd(ViewAttachArea* pane, const std::string& name, bool enabled)
    : AttachCmd(pane, name, enabled) {
  if (pane_ && !pane_->description_dialog) pane_->description_dialog = std::make_unique<AttachDescriptionDialog>();
}

bool AttachDescriptionCmd::doit() {
  if (!pane_->description_dialog) pane_->description_dialog = std::make_unique<AttachDescriptionDialog>();
  AttachDescriptionDialog& dialog = *pane_->description_dialog;
  Attachment* first = pane_->first_selected();
  dialog.text = first ? first->description : std::string();
  if (!dialog.run()) return true;
  // The same one-selection rule as Rename, checked after OK.
  if (pane_->selected_count != 1 || !first) {
    error_box(text_hook("Please select only one attachment to describe"));
    return true;
  }
  // Only the text is stored; no redraw follows.
  first->description = dialog.text;
  return true;
}
