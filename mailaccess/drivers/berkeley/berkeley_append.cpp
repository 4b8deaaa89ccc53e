// Adding messages at the end of a mailbox file: appended messages and copies.
// Both take the mailbox's lock, start on a new line, never carry a UID or
// status lines of their own into the file, and leave the file as it was when
// a write fails.
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/flags.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/offline/local_checksum.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/tcp/tcp.h"
#include "platform/clock.h"

bool berkeley_write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

namespace {

void report_error(const char* format, int error) {
  std::string text = format;
  text.replace(text.find("%s"), 2, std::strerror(error));
  mm_report(text.c_str(), MM_ERROR);
}

// The file as it was before the write, to put back when the write fails.
struct AppendTarget {
  int fd = -1;
  int note = -1;  // the note of what is being written, once the first piece is described
  std::string path;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t accessed = 0;
};

bool open_target(const std::string& name, AppendTarget* target) {
  target->path = berkeley_file_of(name);
  const std::string& path = target->path;
  target->fd = berkeley_lock_append(path, true);
  if (target->fd < 0) return false;
  berkeley_file_status(target->fd, &target->size, &target->modified, &target->accessed);
  return true;
}

// A file whose last byte is no line end gets one before the first piece, so
// the new From line starts a line.
bool start_on_new_line(const AppendTarget& target, std::string* out) {
  if (target.size == 0) return true;
  char last = 0;
  if (::pread(target.fd, &last, 1, off_t(target.size - 1)) != 1) return false;
  if (last != '\n') out->insert(0, 1, '\n');
  return true;
}

// Writes data, the pieces (messages) ending at ends, at the end of the file,
// each described in the note first: should this process die half-way, the
// next one to take the lock cuts the file back, but only as far as these bytes go.
bool write_pieces(AppendTarget& target, const std::string& data, const std::vector<std::size_t>& ends) {
  std::string lines;
  std::size_t from = 0;
  for (std::size_t end : ends) {
    lines += berkeley_note_piece(data.data() + from, end - from);
    from = end;
  }
  if (target.note < 0) {
    target.note = berkeley_note_append(target.path, target.size, lines);
    if (target.note < 0) return false;
  } else if (!berkeley_note_more(target.note, lines)) {
    return false;
  }
  return berkeley_write_all(target.fd, data);
}

// The data is committed (or cut back) by now: the note goes before the lock.
void close_target(AppendTarget& target) {
  if (target.note >= 0) berkeley_end_append_note(target.path, target.note);
  target.note = -1;
  berkeley_set_file_times(target.path, target.accessed, BERKELEY_TIME_NOW);
  berkeley_unlock(target.fd);
  target.fd = -1;
}

void put_back(AppendTarget& target) {
  berkeley_truncate(target.fd, target.size);
  os_commit_file(target.fd);
}

bool header_line_is_ours(const std::string& line) {
  return berkeley_is_status_line(line.data(), line.size()) ||
         (line.size() >= 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0);
}

}  // namespace

int berkeley_put_byte(int fd, char* buffer, uint32_t* fill, char byte) {
  buffer[(*fill)++] = byte;
  if (*fill < 8192) return 1;
  *fill = 0;
  return berkeley_write_all(fd, std::string(buffer, 8192)) ? 1 : 0;
}

namespace {

// Whether a header line (without its line end) starts with field, in any case; *value is what follows.
bool field_is(const std::string& line, const char* field, std::string* value) {
  std::size_t n = std::strlen(field);
  if (line.size() < n || strncasecmp(line.data(), field, n) != 0) return false;
  std::size_t v = line.find_first_not_of(" \t", n);
  *value = v == std::string::npos ? std::string() : line.substr(v);
  while (!value->empty() && (value->back() == ' ' || value->back() == '\t' || value->back() == '\r'))
    value->pop_back();
  return true;
}

// Whether the header marks a message of the X-Oxa attachment format, whose
// own lengths (the message's Content-Length, each part's X-Oxa-Content-Length)
// must stay and follow what is written.
bool is_oxa_message(const char* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    const void* lf = std::memchr(data + at, '\n', size - at);
    std::size_t end = lf ? std::size_t(static_cast<const char*>(lf) - data) : size;
    std::string line(data + at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return false;
    std::string value;
    if (field_is(line, "Mime-Version:", &value)) return false;
    if (field_is(line, "Content-Type:", &value) &&
        (strcasecmp(value.c_str(), "X-oxa-attachment") == 0 || strcasecmp(value.c_str(), "text") == 0))
      return true;
    if (field_is(line, "X-Oxa-Text-Type:", &value)) return true;
    at = end + 1;
  }
  return false;
}

// A length line in the output whose value is put right once the bytes it counts are written.
struct LengthFix {
  std::size_t at = 0;     // the line in the output
  std::size_t size = 0;   // with its line end
  std::string field;      // "Content-Length: " or "X-Oxa-Content-Length: "
  uint64_t value = 0;
};

}  // namespace

// The message's bytes as appended: carriage returns dropped, the header's own
// status and length lines left out (the reader would believe them), and every
// body line that another reader could take for a From line quoted. A message
// of the X-Oxa format keeps its Content-Length, and a quote inside a part's
// data counts in that part's X-Oxa-Content-Length: both are set to what is
// written, so the reader finds every byte of every part.
std::string berkeley_append_text(const char* data, std::size_t size, bool quote_all, bool as_sent) {
  std::string out;
  out.reserve(size + 64);
  std::string line;
  bool in_header = !as_sent;  // header lines may be left out
  bool past_header = false;   // the empty line that ends the header was seen
  bool skipping = false;      // inside a left-out header line and its continuation lines
  // A copy kept as sent stays as it went out, its lengths too.
  const bool oxa = !as_sent && is_oxa_message(data, size);
  // The X-Oxa part being read: its header, then its data of a known length.
  enum class Part { none, header, data } part = Part::none;
  std::size_t body_at = 0;  // where the body starts in the output
  uint64_t part_left = 0;   // characters other than CR of the part's data still to come
  std::vector<LengthFix> fixes;
  std::size_t part_fix = SIZE_MAX;  // the fix of the current part's length line
  bool has_message_fix = false;
  LengthFix message_fix;
  std::size_t at = 0;
  while (at < size) {
    const void* lf = std::memchr(data + at, '\n', size - at);
    std::size_t end = lf ? std::size_t(static_cast<const char*>(lf) - data) + 1 : size;
    line.clear();
    std::size_t characters = 0;  // of the line as it came, CR not counted
    for (std::size_t i = at; i < end; ++i) {
      if (data[i] != '\r') ++characters;
      if (data[i] != '\r' || (as_sent && !(i + 1 < end && data[i + 1] == '\n'))) line += data[i];
    }
    std::size_t remaining = size - at;
    at = end;
    std::string bare = !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    std::string value;
    if (!past_header) {
      if (bare.empty()) {
        past_header = true;
        in_header = false;
        out += line;
        body_at = out.size();
        continue;
      }
      if (oxa && (line[0] != ' ' && line[0] != '\t') && field_is(bare, "Content-Length:", &value)) {
        // Kept for the format; its value is set once the body is written.
        has_message_fix = true;
        message_fix = {out.size(), line.size(), "Content-Length: ", 0};
        skipping = false;
        out += line;
        continue;
      }
      if (in_header) {
        if (skipping && (line[0] == ' ' || line[0] == '\t')) continue;
        skipping = header_line_is_ours(bare);
        if (skipping) continue;
      }
    }
    std::size_t line_at = out.size();
    bool quoted = false;
    if (remaining >= 7 && line.compare(0, 5, "From ") == 0) {
      bool ends_inside = line.back() == '\n' && end < size;
      if (quote_all || (ends_inside && berkeley_test_from_text(line.data(), line.size()))) {
        out += '>';
        quoted = true;
      }
    }
    out += line;
    if (!oxa || !past_header) continue;
    if (part == Part::data) {
      if (quoted && part_fix != SIZE_MAX) ++fixes[part_fix].value;
      part_left -= std::min<uint64_t>(part_left, characters);
      if (part_left == 0) part = Part::none;
    } else if (part == Part::header) {
      if (bare.empty()) {
        part = part_left ? Part::data : Part::none;
      } else if (field_is(bare, "X-Oxa-Content-Length:", &value) && !value.empty() && value.size() <= 10 &&
                 value.find_first_not_of("0123456789") == std::string::npos) {
        part_left = std::stoull(value);
        part_fix = fixes.size();
        fixes.push_back({line_at, out.size() - line_at, "X-Oxa-Content-Length: ", part_left});
      }
    } else if (bare == "----------") {
      part = Part::header;
      part_left = 0;
      part_fix = SIZE_MAX;
    }
  }
  // From the last to the first, so that the earlier positions stay right; the
  // message's length, in the header, goes last and counts the body as it ends up.
  auto apply = [&out](const LengthFix& fix) {
    std::string ending = fix.size && out[fix.at + fix.size - 1] == '\n' ? "\n" : "";
    out.replace(fix.at, fix.size, fix.field + std::to_string(fix.value) + ending);
  };
  for (std::size_t i = fixes.size(); i-- > 0;) apply(fixes[i]);
  if (has_message_fix) {
    message_fix.value = past_header && out.size() >= body_at ? out.size() - body_at : 0;
    apply(message_fix);
  }
  return out;
}

int berkeley_append_entry(const std::string& path, const BERKELEY_APPEND_ENTRY& entry, const char* data,
                          std::size_t size) {
  AppendTarget target;
  if (!open_target(path, &target)) return -1;
  if (entry.show_busy) mm_busybegin(entry.busy);
  std::string out = entry.from_line + entry.status;
  out += berkeley_append_text(data, size, entry.quote_all, entry.as_sent);
  if (out.back() != '\n') out += '\n';
  out += '\n';
  bool ok = start_on_new_line(target, &out) && write_pieces(target, out, {out.size()}) && os_commit_file(target.fd) == 0;
  if (!ok) {
    report_error("Message append failed: %s", errno);
    put_back(target);
  }
  close_target(target);
  if (entry.show_busy) mm_busyend(entry.busy);
  return ok ? 1 : 0;
}

long berkeley_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                     TEXT_SOURCE* message) {
  uint32_t user = 0;
  uint32_t bits = flags ? mail_read_flag_list(stream, flags, &user) : 0;
  CACHE_ELEMENT scratch{};
  if (date && !mail_read_date(&scratch, date)) {
    std::string text = std::string("Bad date in append: ") + date;
    mm_report(text.c_str(), MM_ERROR);
    return 0;
  }
  std::string buffer;
  if (!berkeley_test_file(mailbox, buffer) && !berkeley_check_name(stream, mailbox, "append", 1, errno)) return 0;
  BERKELEY_APPEND_ENTRY entry;
  entry.from_line = "From @";
  entry.from_line += tcp_my_host_name();
  entry.from_line += ' ';
  if (date) {
    char when[MAIL_CTIME_DATE_SIZE];
    entry.from_line += mail_format_ctime_date(when, &scratch);
  } else {
    entry.from_line += time_ctime(time_now());
    entry.from_line += '\n';
  }
  entry.status = "Status: ";
  if (bits & MAIL_FLAG_SEEN) entry.status += 'R';
  entry.status += "O\nX-Status: ";
  if (bits & MAIL_FLAG_DELETED) entry.status += 'D';
  if (bits & MAIL_FLAG_FLAGGED) entry.status += 'F';
  if (bits & MAIL_FLAG_ANSWERED) entry.status += 'A';
  if (bits & MAIL_FLAG_DRAFT) entry.status += 'T';
  entry.status += '\n';
  entry.quote_all = mail_setting_value(berkeley_setting(GET_BERKELEY_QUOTE_ALL, nullptr)) != 0;
  entry.busy = stream;
  entry.show_busy = true;
  const char* data = message && message->data ? message->data : "";
  std::size_t size = message && message->data ? message->size : 0;
  int written = berkeley_append_entry(dummy_file_name(mailbox), entry, data, size);
  if (written < 0) report_error("Can't open append mailbox: %s", errno);
  return written > 0 ? 1 : 0;
}

int berkeley_copy_messages(MAIL_STREAM* stream, const char* mailbox) {
  std::string buffer;
  if (!berkeley_test_file(mailbox, buffer)) {
    berkeley_check_name(stream, mailbox, "copy", 0, errno);
    return 0;
  }
  AppendTarget target;
  if (!open_target(dummy_file_name(mailbox), &target)) {
    report_error("Can't open destination mailbox: %s", errno);
    return 0;
  }
  mm_busybegin(stream);
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  int64_t last = time_since_start_ms();
  std::string out;
  bool ok = start_on_new_line(target, &out);
  // Messages go out in batches, each described in the note before it is written.
  std::vector<std::size_t> ends;
  constexpr std::size_t kBatch = std::size_t(4) << 20;
  for (uint32_t n = 1; ok && n <= local->records.size(); ++n) {
    int64_t now = time_since_start_ms();
    if (now - last > 4999) {
      mm_report("130 Copying ... ", MM_PARSE);
      last = now;
    }
    CACHE_ELEMENT* elt = mail_elt(stream, n);
    if (!elt_get(elt, ELT_SEQUENCE)) continue;
    const BERKELEY_MESSAGE* loaded = berkeley_load(stream, n);
    if (!loaded) {
      errno = EIO;
      ok = false;
      break;
    }
    const BERKELEY_MESSAGE& m = *loaded;
    if (stream->extension_active) {
      berkeley_message_bytes_checked(out, m);
    } else {
      // The destination gives the copy a UID of its own.
      std::string status;
      berkeley_status_lines(status, elt);
      status.erase(status.find("X-UID: "));
      status += '\n';
      berkeley_message_bytes_status(out, m, status);
    }
    ends.push_back(out.size());
    if (out.size() >= kBatch) {
      ok = write_pieces(target, out, ends);
      out.clear();
      ends.clear();
    }
  }
  if (ok && !ends.empty()) ok = write_pieces(target, out, ends);
  ok = ok && os_commit_file(target.fd) == 0;
  if (!ok) {
    report_error("121 Message copy failed: %s", errno);
    put_back(target);
  }
  close_target(target);
  mm_busyend(stream);
  return ok ? 1 : 0;
}

long berkeley_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options) {
  if (!((options & 1) ? mail_select_uid_sequence(stream, sequence) : mail_select_sequence(stream, sequence))) return 0;
  if (!berkeley_copy_messages(stream, mailbox)) return 0;
  if (options & 2) {
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      CACHE_ELEMENT* elt = mail_elt(stream, n);
      if (!elt_get(elt, ELT_SEQUENCE)) continue;
      elt_set(elt, ELT_DELETED, 1);
      berkeley_flags_changed(stream, n);
      checksum_quick_update(stream, n);
    }
  }
  return 1;
}
