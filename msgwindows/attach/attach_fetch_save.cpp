// Fetch and Save As: getting the selected attachments' contents from the
// session, and writing one of them to a file.
#include <sys/stat.h>

#include <QFileDialog>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/file_dialogs.h"
#include "msgwindows/attach/record/attachment.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

// An attachment counts as selected only when it has an Icon and that icon's flag is set, so an
// attachment without an icon is never selected.
bool is_selected(const Attachment& a) {
  const Icon* icon = attachment_icon(a);
  return icon && icon->selected;
}

// Redrawing goes through the icon to its pane, so an attachment without an icon is simply not
// redrawn.
void redraw_icon(Attachment& a) {
  if (Icon* icon = attachment_icon(a)) icon->redraw();
}

// Fetches one leaf part's contents into the attachment; status as the session
// gives it (0 fetched, 1 aborted, 2 not here).
bool fetch_part(ViewAttachArea& pane, Attachment& a, int& status) {
  // status is cleared first, so a caller reading it after an early false return (no session, no
  // section) sees 0 and not a leftover value.
  status = 0;
  MailSession* session = pane.session();
  if (!session || !a.section) return false;
  uint32_t length = 0;
  bool compressed = false;
  bool uudecoded = false;
  bool decoded = false;
  // The session fills length and the three flags; length is not used afterwards, because the size
  // is taken from the returned string instead.
  std::optional<std::string> contents = session->fetch_attachment(pane.message_number(), a.section->c_str(), length,
                                                                   compressed, uudecoded, decoded, status);
  if (!contents) return false;
  // A part already marked compressed stays so: the session's flag can add compression but never
  // clear it.
  if (!a.compressed) a.compressed = compressed;
  a.uudecoded = uudecoded;
  a.base64_decoded = decoded;
  a.size = static_cast<uint32_t>(contents->size());
  a.contents = std::move(*contents);
  a.state = ATTACH_HERE;
  redraw_icon(a);
  return true;
}

}  // namespace

// ---- Fetch ----

bool AttachFetchCmd::doit() {
  MailSession* session = pane_->session();
  // A fetch already running keeps the window busy; the attachments stay its own.
  if (!session || pane_->session_offline() || pane_->window_busy()) return true;
  // Only selected parts still at the session or on the server are fetched; parts already here, not
  // here, or unselected are skipped.
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Attachment& a = list.at(i);
    if (!is_selected(a) || (a.state != ATTACH_AT_SESSION && a.state != ATTACH_ON_SERVER)) continue;
    // A multipart gets no contents of its own: the session fetches its subparts and reports their
    // summed size, which becomes the part's size.
    if (a.body_type == TYPE_MULTIPART) {
      long sum = 0;
      int status = 0;
      if (!a.section || !session->fetch_subparts(pane_->message_number(), a.section->c_str(), sum, status)) {
        if (status == 2)
          message_box(text_hook("MULTIPART contents unavailable: ") + a.display_name, BoxKind::information_ok);
        // The first failure ends the whole command and later selected parts are not tried; only
        // status 2 brings a message, so an abort (1) stays silent.
        return true;
      }
      a.state = ATTACH_HERE;
      a.size = static_cast<uint32_t>(sum);
      redraw_icon(a);
    } else if (!a.external) {
      int status = 0;
      if (!fetch_part(*pane_, a, status)) {
        if (status == 2) message_box(text_hook("Part contents unavailable: ") + a.display_name, BoxKind::information_ok);
        return true;
      }
    }
  }
  // The mailbox window's message list refreshes its selected rows, so they reflect the parts just
  // fetched.
  if (MivoMenuWindow* main = pane_->mailbox_window())
    if (MsgScrollingList* rows = main->list()) rows->refresh_selected();
  // Fetched sizes are the decoded ones: both sizes of the label change.
  pane_->selected_size();
  pane_->update_label();
  return true;
}

// ---- Save As ----

bool AttachSaveAsCmd::doit() {
  if (pane_->window_busy()) return true;
  // The dialog is rebuilt when none exists or the kept one was made for another kind; otherwise
  // the same dialog, with its last state, is reused.
  if (!pane_->file_dialog || pane_->file_dialog_kind != ViewAttachArea::file_dialog_save_as) {
    // One kept dialog per kind: a save dialog is not reused as an open dialog.
    pane_->file_dialog = std::make_unique<AttachSaveFileDialog>();
    pane_->file_dialog->setAcceptMode(QFileDialog::AcceptSave);
    pane_->file_dialog->setFileMode(QFileDialog::AnyFile);
    pane_->file_dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The command asks its own overwrite question.
    pane_->file_dialog->setOption(QFileDialog::DontConfirmOverwrite);
    pane_->file_dialog->setNameFilter("All Files (*)");
    pane_->file_dialog->selectFile("MyFileNameHere");
    close_completion_with(pane_->file_dialog.get());
  }
  QFileDialog* dialog = pane_->file_dialog.get();
  dialog->setWindowTitle("Save Attachment As");
  // Title and start folder are set again on every run, because a reused dialog keeps whatever it
  // showed last.
  dialog->setDirectory(save_as_start_folder());
  // The part's own name (made safe) is offered, not a placeholder.
  AttachmentList& list = pane_->attachments();
  // Only the first selected attachment's name is offered; with several selected,
  // choose_destination rejects the save later.
  for (size_t i = 0; i < list.count(); ++i)
    if (is_selected(list.at(i))) {
      dialog->selectFile(QString::fromStdString(safe_save_name(list.at(i).display_name)));
      break;
    }
  // On cancel, or on an empty choice, nothing is written and no folder is remembered; the dialog
  // kind is recorded in either case.
  if (exec_dialog(dialog) == QDialog::Accepted) {
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) {
      remember_save_as_folder(files.first());
      save_to(files.first().toStdString());
    }
  }
  pane_->file_dialog_kind = ViewAttachArea::file_dialog_save_as;
  pane_->update_commands();
  return true;
}

SaveDestination AttachSaveAsCmd::choose_destination(const Attachment& attachment, const std::string& path) {
  SaveDestination d;
  // The count is checked before the path: with two attachments selected the verdict is error and
  // nothing is asked, whatever path was chosen.
  if (pane_->selected_count != 1) {
    d.verdict = SaveVerdict::error;
    d.message = text_hook(
        std::string("Cannot save multiple attachments to one file. Select only one attachment and try again!"));
    error_box(d.message);
    return d;
  }
  // save_destination's verdict is narrowed to write or error here (a question becomes write on yes
  // and error on no), so callers only test for write.
  d = save_destination(path, attachment.display_name);
  if (d.verdict == SaveVerdict::error) {
    error_box(d.message);
  } else if (d.verdict == SaveVerdict::question) {
    if (ask_yes_no(d.message)) {
      d.verdict = SaveVerdict::write;
    } else {
      d.verdict = SaveVerdict::error;
    }
  }
  return d;
}

void AttachSaveAsCmd::save_to(const std::string& chosen_path) {
  AttachmentList& list = pane_->attachments();
  for (size_t i = 0; i < list.count(); ++i) {
    Attachment& a = list.at(i);
    if (!is_selected(a)) continue;
    if (a.body_type == TYPE_MULTIPART) {
      error_box(text_hook("Cannot save MULTIPART Attachments"));
      continue;
    }
    // ".Z" names a file; a chosen directory gets the part inside under its own name
    struct stat chosen {};
    // stat runs on the chosen path as given; a missing path or any stat failure counts as not a
    // directory.
    const bool directory = ::stat(chosen_path.c_str(), &chosen) == 0 && S_ISDIR(chosen.st_mode);
    // For a compressed part, a file path goes through compressed_save_path, while a directory is
    // passed on unchanged.
    const std::string path = a.compressed && !directory ? compressed_save_path(chosen_path) : chosen_path;
    const SaveDestination d = choose_destination(a, path);
    // Every outcome from here on returns, so at most one selected non-multipart attachment is
    // written per run; multiparts before it only show their message.
    if (d.verdict != SaveVerdict::write) return;
    if (a.state == ATTACH_NOT_HERE) {
      message_box(text_hook("File Contents Unavailable"), BoxKind::information_ok);
      return;
    }
    // Contents still away are fetched first. A failed fetch leaves contents empty, which the next
    // check catches. External parts are never fetched here.
    if (a.state == ATTACH_AT_SESSION || a.state == ATTACH_ON_SERVER) {
      int status = 0;
      if (!a.external) fetch_part(*pane_, a, status);
    }
    if (!a.contents) {
      if (!a.external) error_box(text_hook("Contents not available"));
      return;
    }
    // write_attachment_file reports failure as text; an empty string means the file was written.
    const std::string error = write_attachment_file(d.path, *a.contents);
    if (!error.empty()) error_box(error);
    return;
  }
}
