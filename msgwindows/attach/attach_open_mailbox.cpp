// The steps of opening that turn a private copy into something else: a
// compressed copy into the file it holds, a mail attachment into a mailbox
// shown in a window of its own; and showing a copy as text.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_open_command.h"
#include "msgwindows/attach/attach_open_launch.h"
#include "msgwindows/attach/attach_open_mailbox.h"
#include "msgwindows/attach/attach_temp.h"
#include "msgwindows/attach/file_associations.h"
#include "msgwindows/attach/record/attachment.h"
#include "platform/clock.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

// The mail domain of the "From " line a mailbox made from one message starts with.
constexpr const char* mailbox_domain = "localhost";
// How long a decompression may take before it is given up.
constexpr int decompress_wait_ms = 30000;

bool read_whole(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string user_name() {
  MivoApp* app = mivo_app();
  return app ? app->settings().user_name : std::string("myusername");
}

bool debug_setting() {
  MivoApp* app = mivo_app();
  return app ? app->settings().debug != 0 : false;
}

// gzip reads the ".Z" format too; it runs by argument list, on our own copy,
// with its output going into a new file of ours.
bool decompress(const std::string& compressed_path, const std::string& plain_path) {
  std::string why;
  if (write_new_file(plain_path, "", 0, why) != FileWriteFailure::none) return false;
  QProcess gzip;
  gzip.setStandardOutputFile(QString::fromStdString(plain_path), QIODevice::Truncate);
  gzip.setStandardInputFile(QProcess::nullDevice());
  gzip.start(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("--"),
                                       QString::fromStdString(compressed_path)});
  bool ok = gzip.waitForStarted(decompress_wait_ms) && gzip.waitForFinished(decompress_wait_ms) &&
            gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
  if (gzip.state() != QProcess::NotRunning) {
    gzip.kill();
    gzip.waitForFinished(1000);
    ok = false;
  }
  if (!ok) ::unlink(plain_path.c_str());
  return ok;
}

}  // namespace

// A mailbox of one message: the "From " line, then the message with every line
// that begins "From " quoted as ">From ", so no reader splits it in two.
std::string mailbox_of_message(const std::string& message, const std::string& from_line) {
  std::string out = from_line;
  out.reserve(from_line.size() + message.size() + 64);
  bool line_start = true;
  for (size_t i = 0; i < message.size(); ++i) {
    if (line_start && message.compare(i, 5, "From ") == 0) out += '>';
    out += message[i];
    line_start = message[i] == '\n';
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

void Attachment::prepare_uncompressed_name(std::string& path) {
  if (!compressed || path.size() < 2 || path.compare(path.size() - 2, 2, ".Z") != 0) return;
  const std::string plain = path.substr(0, path.size() - 2);
  // Our own name: nothing was there when the copy was named, and nothing of
  // anyone else's is ever deleted for it.
  if (!nothing_at(plain)) return;
  if (!decompress(path, plain)) return;
  ::unlink(path.c_str());
  path = plain;
}

bool Attachment::write_mailbox_file(std::string& path) {
  std::string data;
  if (!read_whole(path, data)) {
    error_box(text_hook("Unable to write") + std::string(" ") + path + ": " + std::strerror(errno));
    return false;
  }
  if (data.compare(0, 5, "From ") == 0) return true;

  // English names whatever the user's locale: readers of mailboxes take no other.
  const std::string from_line =
      "From " + user_name() + "@" + mailbox_domain + " " + time_ctime(time_now()) + "\n";

  std::string name = "MAIL";
  std::string mailbox_path;
  const bool was_compressed = compressed;
  compressed = false;  // the mailbox file is never a compressed copy
  const bool named = temp_file_name(nullptr, name, mailbox_path);
  compressed = was_compressed;
  if (!named) return false;
  const std::string mailbox = mailbox_of_message(data, from_line);
  std::string why;
  if (write_new_file(mailbox_path, mailbox.data(), mailbox.size(), why) != FileWriteFailure::none) {
    error_box(text_hook("Unable to write") + std::string(" ") + mailbox_path + ": " + why);
    ::unlink(path.c_str());
    return false;
  }
  ::unlink(path.c_str());
  path = mailbox_path;
  return true;
}

bool Attachment::open_mailbox_window(const std::string& path) {
  auto* window = new MivoMenuWindow("Mail_View");
  window->initialize();
  MailSession* session = window->session();
  if (!session) {
    delete window;
    ::unlink(path.c_str());
    return false;
  }
  session->set_mailbox(path.c_str());
  session->set_remove_on_close(path.c_str());
  window->disable_busy_commands();
  if (!session->open(debug_setting(), false, false)) {
    error_box(text_hook("Could not open mailbox: ") + path);
    window->hide();
    delete window;
    return false;
  }
  window->set_title(session->mailbox.c_str(), session->host());
  window->set_shown_lines(session->message_count);
  if (Cmd* all = window->command("All")) {
    all->enable();
    all->run_unguarded();
  }
  window->enable_busy_commands();
  window->disable_command("Properties");
  window->disable_command("Disconnect");
  session->show_status();
  return true;
}

void Attachment::view_as_text() {
  std::optional<DoitGuard> guard;
  guard.emplace("Attachment::executeOpenMethod");
  if (guard->refused()) return;
  if (body_type == TYPE_MULTIPART) {
    error_box(text_hook("Cannot view MULTIPART Attachment as text. "));
    return;
  }
  external = subtype && strcasecmp(subtype->c_str(), "EXTERNAL-BODY") == 0 ? 1 : 0;
  if (external) {
    error_box(text_hook("Cannot view EXTERNAL-BODY attachment as text. "));
    return;
  }
  if (!(state == ATTACH_HERE && contents) && state <= ATTACH_NOT_HERE) {
    if (state == ATTACH_HERE || state == ATTACH_NOT_HERE) {
      error_box(text_hook("Attachment: ") + display_name + text_hook(" Not Here\n\n   Please Reconnect"));
      return;
    }
    if (!fetch_contents()) return;
  }
  guard.reset();

  // The copy is named as text, so the desktop's text viewer takes it as such.
  sanitize_file_name(display_name);
  std::string text_name = temp_name_stem(display_name) + ".txt";
  std::string path;
  if (!temp_file_name(nullptr, text_name, path) || !write_temp_file(path)) return;

  const std::string command = desktop_default_command("text/plain").value_or("xdg-open %1");
  const std::optional<LaunchLine> line = launch_line_for(command, path);
  if (!line || !start_program(line->program, line->arguments)) error_box(text_hook("FAILED TO LAUNCH OPEN APP"));
}
