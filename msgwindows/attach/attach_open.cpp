// Opening an attachment: fetching its contents, writing a private copy, and
// handing the copy to its program (after the user's yes), to a new mailbox
// window (mail), or showing a multipart's children in the attachment window.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_open_command.h"
#include "msgwindows/attach/attach_open_launch.h"
#include "msgwindows/attach/attach_open_pane.h"
#include "msgwindows/attach/attach_temp.h"
#include "msgwindows/attach/attach_window.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "platform/app_directory.h"
#include "shell/app/message_box.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// view_as_text passes the same text, so both entry points take the guard under one name.
constexpr const char* open_operation = "Attachment::executeOpenMethod";

// Compares case-insensitively; an absent value never matches.
bool same(const std::optional<std::string>& text, const char* word) {
  return text && strcasecmp(text->c_str(), word) == 0;
}

// A mail-message or mail-file value in either type field makes the part mail, which is then opened
// as a mailbox.
bool is_mail(const Attachment& a) {
  return same(a.mime_data_type, "mail-message") || same(a.mime_data_type, "mail-file") ||
         same(a.data_type, "mail-message") || same(a.data_type, "mail-file");
}

void redraw_icon(Attachment& a) {
  if (Icon* icon = attachment_icon(a)) icon->redraw();
}

void not_here_box(const Attachment& a) {
  error_box(text_hook("Attachment: ") + a.display_name + text_hook(" Not Here\n\n   Please Reconnect"));
}

// The application guard, taken for the steps that may fetch; released early
// once the contents are at hand.
class OpenGuard {
 public:
  // The guard is taken on construction; release drops it before the OpenGuard itself ends, and
  // refused is then false.
  OpenGuard() { guard_.emplace(open_operation); }
  bool refused() const { return guard_ && guard_->refused(); }
  void release() { guard_.reset(); }

 private:
  std::optional<DoitGuard> guard_;
};

// Contents as opening needs them: here, or fetched; false (the user told) when
// they cannot be had. May release the guard (an FTP fetch runs outside it).
bool contents_for_opening(Attachment& a, OpenGuard& guard) {
  // Contents at hand go straight on, and states ordered above ATTACH_NOT_HERE are taken as ready
  // without any fetch.
  if (a.state == ATTACH_HERE && a.contents) return true;
  if (a.state > ATTACH_NOT_HERE) return true;
  // A part marked here but holding no contents, or marked not here, is not fetched: the user is
  // asked to reconnect instead.
  if (a.state == ATTACH_HERE || a.state == ATTACH_NOT_HERE) {
    not_here_box(a);
    return false;
  }
  // An anonymous-FTP external part is fetched with the guard released. The mailbox window opens
  // new viewers only for the length of that fetch.
  if (a.external && a.access_code == ACCESS_ANON_FTP) {
    guard.release();
    MivoMenuWindow* main = pane_mailbox_window_of(a);
    if (main) main->set_opens_new_viewers(true);
    const bool fetched = a.fetch_contents();
    if (main) main->set_opens_new_viewers(false);
    return fetched;
  }
  // Every other remaining state is fetched while the guard is held.
  return a.fetch_contents();
}

void open_multipart(Attachment& a) {
  // A multipart that already has a window only brings that window up again.
  if (ViewAttachAreaDialog* shown = attachment_window_of(a)) {
    shown->show_window();
    return;
  }
  auto* window = new ViewAttachAreaDialog(pane_widget_of(a), pane_session_of(a), "viewAttachAreaDialog");
  window->create_window(&a);
  window->show_window();
  // The part is marked here as soon as its window shows, before its children are read.
  a.state = ATTACH_HERE;
  redraw_icon(a);

  MailSession* session = pane_session_of(a);
  if (!session || !a.section) return;
  BODY* body = session->message_body(window->message_number());
  BODY* part = body ? session->part_by_section(body, a.section->c_str()) : nullptr;
  // Children are added only when the session finds the part and it is multipart; otherwise the
  // window stays empty.
  if (!part || part->type != TYPE_MULTIPART) return;
  AttachmentList children = session->attachment_list_of_part(part->contents.part, a.section->c_str());
  window->add_children(children);
  window->relayout();
  a.children.reset();
}

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string error_text() { return std::strerror(errno); }

}  // namespace

bool Attachment::fetch_contents(bool quiet) {
  // Contents already here need no fetch.
  if (state == ATTACH_HERE) return true;
  // External parts are never fetched from the session: their contents are cleared and false is
  // returned, with a message only for anonymous-FTP ones and only when not quiet.
  if (external) {
    contents.reset();
    if (access_code == ACCESS_ANON_FTP && !quiet)
      error_box(text_hook("File contents unavailable: ") + display_name);
    return false;
  }
  MailSession* session = pane_session_of(*this);
  if (!session) return false;
  uint32_t length = 0;
  bool was_compressed = false, was_uuencoded = false, was_decoded = false;
  int status = 0;
  // A part without a section asks for section "1".
  std::optional<std::string> data =
      session->fetch_attachment(pane_message_number_of(*this), section ? section->c_str() : "1", length,
                                was_compressed, was_uuencoded, was_decoded, status);
  if (!data) {
    // As in Fetch, only status 2 brings a message, and quiet callers never see one.
    if (status == 2 && !quiet) error_box(text_hook("File contents unavailable: ") + display_name);
    return false;
  }
  contents = std::move(data);
  if (!compressed) compressed = was_compressed;
  uudecoded = was_uuencoded;
  base64_decoded = was_decoded;
  size = static_cast<uint32_t>(contents->size());
  state = ATTACH_HERE;
  redraw_icon(*this);
  return true;
}

void Attachment::executeOpenMethod() {
  OpenGuard guard;
  if (guard.refused()) return;

  // Multiparts open as a child attachment window, except in a composer pane, where they take the
  // normal path.
  if (!pane_is_composer(*this) && body_type == TYPE_MULTIPART) {
    open_multipart(*this);
    return;
  }
  if (!contents_for_opening(*this, guard)) return;
  // With the contents at hand the guard is dropped, so writing the copy and starting the program
  // both run outside it.
  guard.release();

  std::string path;
  // temp_file_name sanitizes display_name in place, so the attachment's shown name may change
  // here.
  if (!temp_file_name(nullptr, display_name, path) || !write_temp_file(path)) return;

  // External mail is not turned into a mailbox; it goes the program route like any other part.
  if (is_mail(*this) && !external) {
    if (write_mailbox_file(path)) open_mailbox_window(path);
    return;
  }
  // An empty or "unknown" command gives no launch line, and neither does a command whose first
  // word is empty.
  const std::optional<LaunchLine> line =
      is_unknown_open_method(open_command) ? std::nullopt : launch_line_for(open_command, path);
  if (!line) {
    // said plainly: no program is known for this type on this desktop
    error_box(std::string(text_hook("Unknown OpenMethod")) + ": " + text_hook("no program is known to open ") + display_name);
    ::unlink(path.c_str());
    return;
  }
  if (!ask_yes_no(text_hook("Execute: ") + display_line(*line) + " ?")) {
    ::unlink(path.c_str());
    return;
  }
  // Only now, with the user's yes, may the copy itself run.
  if (line->runs_copy) ::chmod(path.c_str(), 0700);
  // A failed start only shows a message; the copy stays where it was written.
  if (!start_program(line->program, line->arguments)) error_box(text_hook("FAILED TO LAUNCH OPEN APP"));
}

bool Attachment::temp_file_name(const char* directory, std::string& name, std::string& path) {
  // name is changed in place, so the caller's string changes too.
  sanitize_file_name(name);
  const std::string dir = directory ? std::string(directory) : attachment_temp_directory();
  // An empty directory means the temporary folder could not be had; the message shows errno from
  // that attempt.
  if (dir.empty()) {
    error_box(text_hook("Cannot create") + std::string(" ") + app_directory() + "/attachments" + ": " + error_text());
    return false;
  }
  const std::string extension = temp_name_extension(name);
  const std::string stem = temp_name_stem(name);
  // Up to 64 random names are tried. A candidate is used only when nothing exists at it and, for a
  // compressed part, also at its name without ".Z", so a later decompression has a free target.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string candidate = temp_copy_path(dir, stem, unpredictable_number(), extension, compressed);
    if (!nothing_at(candidate)) continue;
    if (compressed && !nothing_at(candidate.substr(0, candidate.size() - 2))) continue;
    path = candidate;
    return true;
  }
  // When all 64 names are taken, it gives up and shows the text of EEXIST.
  error_box(text_hook("Cannot create") + std::string(" ") + dir + ": " + std::strerror(EEXIST));
  return false;
}

bool Attachment::write_temp_file(std::string& path) {
  if (!contents) {
    if (!external) error_box(text_hook("Contents not available"));
    return false;
  }
  std::string why;
  // write_new_file tells creating apart from writing, so each gets its own message; why holds the
  // reason.
  switch (write_new_file(path, contents->data(), contents->size(), why)) {
    case FileWriteFailure::create:
      error_box(text_hook("Cannot create") + std::string(" ") + path + ": " + why);
      return false;
    case FileWriteFailure::write:
      error_box(text_hook("Unable to write") + std::string(" ") + path + ": " + why);
      return false;
    case FileWriteFailure::none:
      break;
  }
  // path is passed by reference because prepare_uncompressed_name may replace it with the path of
  // the decompressed file.
  prepare_uncompressed_name(path);
  return true;
}

