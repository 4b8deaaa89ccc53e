// The log of sent mail: every message as it went out, appended to a
// Berkeley-format mailbox file that is opened, committed and closed at every
// write so that nothing is lost when the program ends during a send.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/os/os.h"
#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"

namespace {

constexpr const char from_word[] = "From ";
constexpr std::size_t from_word_size = sizeof from_word - 1;

void log_append(SMTP_STREAM* stream, const std::string& bytes) {
  const char* path = stream->connection ? tcp_outgoing_log(stream->connection) : nullptr;
  if (!path || bytes.empty()) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (!stream->log_failed) {
      std::string text = std::string("Open failed for outgoing mail logfile ") + path;
      mm_report(text.c_str(), MM_ERROR);
    }
    stream->log_failed = true;
    return;
  }
  os_write_chunked(fd, bytes.data(), static_cast<int32_t>(bytes.size()));
  ::fsync(fd);
  ::close(fd);
}

// One byte of the text as the mailbox holds it: a line that begins "From "
// gets ">" before it, so that it can never open a message of its own.
void log_byte(SMTP_STREAM* stream, std::string& out, char c) {
  if (!stream->log_line_start) {
    out += c;
    stream->log_line_start = c == '\n';
    return;
  }
  std::string& held = stream->log_line;
  held += c;
  if (held.size() < from_word_size && std::memcmp(held.data(), from_word, held.size()) == 0) return;
  if (held == from_word) out += '>';
  out += held;
  held.clear();
  stream->log_line_start = c == '\n';
}

void log_flush_held(SMTP_STREAM* stream, std::string& out) {
  if (stream->log_pending_cr) {
    stream->log_pending_cr = false;
    log_byte(stream, out, '\r');
  }
  if (!stream->log_line.empty()) {
    out += stream->log_line;
    stream->log_line.clear();
    stream->log_line_start = false;
  }
}

}  // namespace

void smtp_log_from_line(SMTP_STREAM* stream) {
  stream->log_line_start = true;
  stream->log_pending_cr = false;
  stream->log_line.clear();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[64];
  if (!::asctime_r(&local, date)) std::strcpy(date, "Thu Jan  1 00:00:00 1970\n");
  char* host = os_placeholder_host();
  std::string line = std::string("From @") + host + " " + date;
  os_free(&host);
  log_append(stream, line);
}

void smtp_log_text(SMTP_STREAM* stream, const char* text) {
  if (!stream->connection || !tcp_outgoing_log(stream->connection)) return;
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (stream->log_pending_cr) {
      stream->log_pending_cr = false;
      if (*p != '\n') log_byte(stream, out, '\r');
    }
    if (*p == '\r')
      stream->log_pending_cr = true;
    else
      log_byte(stream, out, *p);
  }
  log_append(stream, out);
}

void smtp_log_end(SMTP_STREAM* stream) {
  if (!stream->connection || !tcp_outgoing_log(stream->connection)) return;
  std::string out;
  log_flush_held(stream, out);
  // The message's last line is ended first, so that the separating empty line
  // always stands on its own and the next From line begins a line.
  if (!stream->log_line_start) out += '\n';
  out += '\n';
  stream->log_line_start = true;
  log_append(stream, out);
}
