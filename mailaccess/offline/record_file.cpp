// Starting, resuming and ending a recording, and writing its records.
#include "mailaccess/offline/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/offline/record_value.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/os/os.h"

namespace {

// The most a header line is read up to when a recording is resumed.
constexpr std::size_t header_line_limit = 256;

void fail(const char* text) { mm_report(text, MM_ERROR); }

void close_file(RECORD_LOCAL* local) {
  if (local->fd >= 0) ::close(local->fd);
  local->fd = -1;
}

enum class LineRead { ok, error };

// One line of at most header_line_limit bytes, its line end removed (LF or CR LF).
LineRead read_header_line(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < header_line_limit) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::error;  // a line cut off by the end of the file
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return LineRead::ok;
    }
    *line += c;
  }
  return LineRead::error;
}

bool resume_fails(RECORD_LOCAL* local, const char* log, const char* message, MAIL_STREAM* stream) {
  close_file(local);
  fail(log);
  mm_numbered(stream, message);
  return false;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

void write_arg(MAIL_STREAM* stream, const char* type, const char* value) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local) return;
  local->pending += type;
  local->pending += ':';
  local->pending += record_encode_value(value ? value : "");
  local->pending += '\n';
}

}  // namespace

RECORD_LOCAL* record_local(MAIL_STREAM* stream) {
  return stream ? static_cast<RECORD_LOCAL*>(stream->local) : nullptr;
}

bool record_open_resume(MAIL_STREAM* stream, std::string* date) {
  RECORD_LOCAL* local = record_local(stream);
  local->fd = ::open(local->path.c_str(), O_RDWR | O_CLOEXEC);
  if (local->fd < 0) {
    fail("record_open: could not open file for append.");
    return false;
  }
  std::string line;
  if (read_header_line(local->fd, &line) != LineRead::ok)
    return resume_fails(local, "133 record resume: read error on recording file",
                        "133 record resume: read error on recording file", stream);
  if (line.compare(0, sizeof RECORD_MAGIC - 1, RECORD_MAGIC) != 0)
    return resume_fails(local, "134 record resume: not IMAP4 recording file",
                        "134 record resume: not IMAP4 recording file", stream);
  if (read_header_line(local->fd, &line) != LineRead::ok)
    return resume_fails(local, "133 record resume: read error on recording file",
                        "133 record resume: read error on recording file", stream);
  *date = line;
  if (::lseek(local->fd, 0, SEEK_END) < 0)
    return resume_fails(local, "record resume: Seek error on recording file",
                        "133 record resume: seek error on recording file", stream);
  // Every later write goes to the end, after the records already there.
  int fl = ::fcntl(local->fd, F_GETFL);
  if (fl < 0 || ::fcntl(local->fd, F_SETFL, fl | O_APPEND) < 0)
    return resume_fails(local, "record resume: Seek error on recording file",
                        "133 record resume: seek error on recording file", stream);
  return true;
}

void record_write_op(MAIL_STREAM* stream, const char* name, int count) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local) return;
  local->pending = std::string(name) + "\n" + std::to_string(count) + "\n";
}

void record_write_string_arg(MAIL_STREAM* stream, const char* text) { write_arg(stream, "string", text); }

void record_write_sequence_arg(MAIL_STREAM* stream, const char* text) { write_arg(stream, "sequence", text); }

void record_write_checksum_lines(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local) return;
  local->pending += std::to_string(stream->checksum_sum) + "\n";
  local->pending += std::to_string(stream->checksum_size) + "\n";
  local->pending += std::to_string(stream->uid_validity) + "\n";
}

bool record_commit_pending(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local || local->fd < 0) return false;
  std::string data;
  data.swap(local->pending);
  off_t start = ::lseek(local->fd, 0, SEEK_END);
  if (start < 0) return false;
  if (write_all(local->fd, data) && os_commit_file(local->fd) == 0) return true;
  // Cut back to the last whole record, so that later records still read.
  if (::ftruncate(local->fd, start) == 0) os_commit_file(local->fd);
  return false;
}

int64_t record_file_mark(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  return local && local->fd >= 0 ? int64_t(::lseek(local->fd, 0, SEEK_END)) : -1;
}

void record_file_cut_back(MAIL_STREAM* stream, int64_t mark) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local || local->fd < 0 || mark < 0) return;
  if (::ftruncate(local->fd, off_t(mark)) == 0) os_commit_file(local->fd);
}

bool record_end_op(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local) return false;
  local->pending += '\n';
  if (record_commit_pending(stream)) return true;
  fail(RECORD_WRITE_FAILED);
  return false;
}

MAIL_STREAM* record_open(MAIL_STREAM* stream) {
  if (!stream) return nullptr;  // no prototype
  if (!stream->checkpointed) {
    fail("record_open: Stream not checkpointed");
    return nullptr;
  }
  stream->literal_failed = 0;
  RECORD_LOCAL* local = new RECORD_LOCAL;
  stream->local = local;
  mm_recordfile(stream, local->path);
  stream->record_stream = 0;

  int code = 0;
  const char* what = nullptr;
  std::string date;
  if (stream_flag(stream, STREAM_RESUME_RECORD)) {
    if (record_open_resume(stream, &date)) {
      code = 145;
      what = "Resuming recording session of";
    } else {
      stream_set_flag(stream, STREAM_RESUME_RECORD, false);
    }
  }
  if (!stream_flag(stream, STREAM_RESUME_RECORD)) {
    local->fd = local->path.empty()
                    ? -1
                    : ::open(local->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    // The file holds mailbox names and message numbers of the user's mail.
    if (local->fd >= 0) ::fchmod(local->fd, 0600);
    date = os_rfc822_date();
    local->pending = std::string(RECORD_MAGIC) + (stream->checkpoint_imap4 ? "4RECORD" : "2RECORD") + "\n";
    local->pending += date + "\n";
    record_write_checksum_lines(stream);
    if (local->fd < 0 || !record_commit_pending(stream)) {
      close_file(local);
      delete local;
      stream->local = nullptr;
      fail("record_open: Failure opening recording file.");
      mm_numbered(stream, "133 record resume: open error on recording file");
      return nullptr;
    }
    code = 135;
    what = "Recording session on";
  }
  std::string message = std::to_string(code) + " IMAP4: " + what + " " + date;
  mm_numbered(stream, message.c_str());
  stream->record_stream = 1;
  return stream;
}

void record_close(MAIL_STREAM* stream, long) {
  if (!record_guard(stream)) return;
  RECORD_LOCAL* local = record_local(stream);
  if (local) {
    close_file(local);
    delete local;
  }
  stream->local = nullptr;
  os_free(&stream->checksum_type);
  stream->record_stream = 0;
  stream->checkpointed = 0;
  record_driver.flags |= DR_DISABLED;
}
