// Starting, resuming and ending a recording, and writing its records.
#include "mailaccess/offline/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/offline_files.h"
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

// Where the last whole record ends (or the header, when no record follows it),
// or -1 when the file has not five whole header lines.
int64_t last_record_end(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return -1;
  int64_t offset = 0, boundary = -1, line_start = 0;
  int lines = 0;
  char prev = 0;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i, ++offset) {
      char c = buffer[i];
      if (c == '\n') {
        int64_t length = offset - line_start;
        ++lines;
        // Only the empty line that closes a record is empty (CR LF files too).
        if (lines == 5 || (lines > 5 && (length == 0 || (length == 1 && prev == '\r')))) boundary = offset + 1;
        line_start = offset + 1;
      }
      prev = c;
    }
  }
  return lines >= 5 ? boundary : -1;
}

// A record cut off by a crash is dropped, so that the records appended next
// do not run into it.
bool drop_partial_record(RECORD_LOCAL* local) {
  int64_t end = last_record_end(local->fd);
  if (end < 0) return false;
  off_t size = ::lseek(local->fd, 0, SEEK_END);
  if (size < 0) return false;
  if (size > end) {
    if (::ftruncate(local->fd, off_t(end)) != 0 || os_commit_file(local->fd) != 0) return false;
    mm_report("record resume: Incomplete last record dropped", MM_WARNING);
  }
  return true;
}

}  // namespace

bool record_file_worth_keeping(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(4096, '\0');
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n <= 0) return false;
  head.resize(std::size_t(n));
  // Not a recording, or a damaged one: whatever it holds may be the user's changes.
  if (head.compare(0, sizeof RECORD_MAGIC - 1, RECORD_MAGIC) != 0) return true;
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    at = head.find('\n', at);
    if (at == std::string::npos) return true;  // a header cut short, or header lines this long
    ++at;
  }
  return head.find_first_not_of("\r\n", at) != std::string::npos;
}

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
  if (!drop_partial_record(local))
    return resume_fails(local, "133 record resume: read error on recording file",
                        "133 record resume: read error on recording file", stream);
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
  return record_append_committed(local->fd, data);
}

bool record_append_committed(int fd, const std::string& data) {
  off_t start = ::lseek(fd, 0, SEEK_END);
  if (start < 0) return false;
  if (write_all(fd, data) && os_commit_file(fd) == 0) return true;
  // Cut back to the last whole record, so that later records still read.
  if (::ftruncate(fd, start) == 0) os_commit_file(fd);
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

void record_set_in_doubt(MAIL_STREAM* stream, bool on, uint32_t uidnext) {
  RECORD_LOCAL* local =
      stream && stream->record_stream && stream->driver == &record_driver ? record_local(stream) : nullptr;
  if (!local) return;
  local->in_doubt = on;
  local->in_doubt_uidnext = on ? uidnext : 0;
}

bool record_end_op(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  if (!local) return false;
  local->pending += '\n';
  if (local->in_doubt && local->fd >= 0) {
    // One write with the record: the record never stands without its note.
    const off_t start = ::lseek(local->fd, 0, SEEK_END);
    if (start >= 0) local->pending += playback_sent_note_text(long(start), local->in_doubt_uidnext);
    local->in_doubt = false;
  }
  local->refused = !record_commit_pending(stream);
  if (local->refused) fail(RECORD_WRITE_FAILED);
  return !local->refused;
}

bool record_refused(MAIL_STREAM* stream) {
  RECORD_LOCAL* local =
      stream && stream->record_stream && stream->driver == &record_driver ? record_local(stream) : nullptr;
  return local && local->refused;
}

namespace {

// A new recording at the stream's path: its header written and on disk → true with *date.
bool begin_new_file(MAIL_STREAM* stream, RECORD_LOCAL* local, std::string* date) {
  local->fd = local->path.empty()
                  ? -1
                  : ::open(local->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  // The file holds mailbox names and message numbers of the user's mail.
  if (local->fd >= 0) ::fchmod(local->fd, 0600);
  *date = os_rfc822_date();
  local->pending = std::string(RECORD_MAGIC) + (stream->checkpoint_imap4 ? "4RECORD" : "2RECORD") + "\n";
  local->pending += *date + "\n";
  record_write_checksum_lines(stream);
  // The new file's name must be on disk with its first record, else a power loss
  // can leave the changes recorded into it without a file to find them in.
  return local->fd >= 0 && record_commit_pending(stream) && offline_commit_directory(local->path);
}

}  // namespace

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
    // A new recording never destroys one that was not played back, nor a file it cannot read.
    bool kept = true;
    if (record_file_worth_keeping(local->path)) {
      std::string aside = playback_keep_aside(local->path);
      kept = !aside.empty();
      if (kept) mm_report(("record_open: Unplayed recording kept in " + aside).c_str(), MM_WARNING);
    }
    if (!kept || !begin_new_file(stream, local, &date)) {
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
  // The cache may be older than the last records (the program was killed after them). Shown
  // once the stream records: records named by UID ask the record driver for the cache's UIDs.
  if (code == 145) record_show_recorded_flags(stream);
  return stream;
}

void record_stop(MAIL_STREAM* stream) {
  RECORD_LOCAL* local =
      stream && stream->record_stream && stream->driver == &record_driver ? record_local(stream) : nullptr;
  if (!local) return;
  close_file(local);
  local->refused = true;
}

std::string record_set_aside_and_begin_anew(MAIL_STREAM* stream) {
  RECORD_LOCAL* local =
      stream && stream->record_stream && stream->driver == &record_driver ? record_local(stream) : nullptr;
  // A recording without a change has nothing to keep: it goes on as it is.
  if (!local || local->path.empty() || !record_file_worth_keeping(local->path)) return {};
  // Closed first: nothing more may go into the file once it is kept aside.
  close_file(local);
  const std::string aside = playback_keep_aside(local->path);
  if (aside.empty()) {
    // Not moved: it stays the recording, and takes changes as before.
    local->fd = ::open(local->path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    local->refused = local->fd < 0;
    return aside;
  }
  std::string date;
  if (!begin_new_file(stream, local, &date)) {
    // Without a file the stream refuses every change rather than losing it.
    close_file(local);
    local->refused = true;
    return aside;
  }
  local->refused = false;
  mm_numbered(stream, ("135 IMAP4: Recording session on " + date).c_str());
  return aside;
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
