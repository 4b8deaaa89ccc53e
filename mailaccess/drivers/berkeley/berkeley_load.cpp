// Reading a message's text from the mailbox file when it is needed: the open
// keeps only where each message lies and a hash of its text, so that a big
// mailbox costs memory for its list, not for its bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"

namespace {

void close_reader(BERKELEY_READER& reader) {
  if (reader.fd >= 0) ::close(reader.fd);
  reader.fd = -1;
  reader.window_filled = 0;
}

// The reader's descriptor on the file now at path. A descriptor of the file is
// closed only when another file took its place: closing one would drop the
// fcntl lock that this process holds on the file through another.
bool open_reader(BERKELEY_READER& reader, const std::string& path) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  if (reader.fd >= 0 && now.st_dev == reader.device && now.st_ino == reader.inode) return true;
  close_reader(reader);
  reader.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return false;
  struct stat opened {};
  if (::fstat(reader.fd, &opened) != 0) {
    close_reader(reader);
    return false;
  }
  reader.device = opened.st_dev;
  reader.inode = opened.st_ino;
  return true;
}

// The size bytes at offset in the file, through the window → null with errno
// (EIO when the file ends first).
char* read_bytes(BERKELEY_READER& reader, uint64_t offset, std::size_t size) {
  if (offset >= reader.window_at && offset - reader.window_at + size <= reader.window_filled)
    return reader.window.data() + (offset - reader.window_at);
  std::size_t want = std::max(size, BERKELEY_OPEN_WINDOW);
  if (reader.window.size() < want || reader.window.size() > 2 * BERKELEY_OPEN_WINDOW) {
    // A window grown for one big message is not kept for the small ones after it.
    reader.window.clear();
    reader.window.shrink_to_fit();
    reader.window.resize(want);
  }
  reader.window_at = offset;
  reader.window_filled = 0;
  while (reader.window_filled < want) {
    ssize_t got = ::pread(reader.fd, reader.window.data() + reader.window_filled, want - reader.window_filled,
                          off_t(offset + reader.window_filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reader.window_filled = 0;
      return nullptr;
    }
    if (got == 0) break;
    reader.window_filled += std::size_t(got);
  }
  if (reader.window_filled < size) {
    errno = EIO;
    return nullptr;
  }
  return reader.window.data();
}

}  // namespace

BERKELEY_READER::~BERKELEY_READER() { close_reader(*this); }

void berkeley_report_unreadable(uint32_t msgno, const char* reason) {
  char text[200];
  std::snprintf(text, sizeof text, "Message %u cannot be read from the mailbox file: %s", unsigned(msgno), reason);
  mm_report(text, MM_ERROR);
}

bool berkeley_layout_matches(const BERKELEY_MESSAGE& record, const BERKELEY_MESSAGE& read) {
  const BERKELEY_MESSAGE& b = read;
  return b.text.size() == record.text_length && b.header == record.header && b.header_size == record.header_size &&
         b.body == record.body && b.has_body == record.has_body && b.body_size == record.body_size &&
         b.status_position == record.status_position && b.empty_line_size == record.empty_line_size;
}

bool berkeley_text_matches(const BERKELEY_MESSAGE& record, const BERKELEY_MESSAGE& read) {
  return berkeley_layout_matches(record, read) && berkeley_text_hash(read.text.data(), read.text.size()) == record.text_hash;
}

bool berkeley_is_from_text(const char* data, std::size_t size) {
  return size >= 5 && std::memcmp(data, "From ", 5) == 0;
}

BERKELEY_MESSAGE* berkeley_load(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (!local || msgno == 0 || msgno > local->records.size()) return nullptr;
  BERKELEY_MESSAGE& record = *local->records[msgno - 1];
  if (!record.in_file()) return &record;
  BERKELEY_READER& reader = local->reader;
  if (reader.last && reader.last->file_offset == record.file_offset && reader.last->text_hash == record.text_hash &&
      reader.last->text.size() == record.text_length) {
    reader.last->status_lines = record.status_lines;
    return reader.last.get();
  }
  reader.last.reset();
  if (!open_reader(reader, local->path)) {
    berkeley_report_unreadable(msgno, std::strerror(errno));
    return nullptr;
  }
  char* data = read_bytes(reader, record.file_offset, record.file_length);
  std::unique_ptr<BERKELEY_MESSAGE> loaded;
  // A message begins with its From line: anything else is not where the open found it.
  if (data && berkeley_is_from_text(data, record.file_length)) {
    BERKELEY_HEADER_FACTS facts;
    loaded = berkeley_message_build(data, record.file_length, &facts, record.first_of_file);
    if (!berkeley_text_matches(record, *loaded)) loaded.reset();
  }
  if (!loaded) {
    // The window may hold what an earlier read saw: the next load reads again.
    reader.window_filled = 0;
    berkeley_report_unreadable(msgno, data || errno == EIO ? BERKELEY_CHANGED : std::strerror(errno));
    return nullptr;
  }
  loaded->file_offset = record.file_offset;
  loaded->file_length = record.file_length;
  loaded->text_hash = record.text_hash;
  loaded->content_length = record.content_length;
  loaded->status_lines = record.status_lines;
  loaded->checksum = record.checksum;
  loaded->first_of_file = record.first_of_file;
  reader.last = std::move(loaded);
  return reader.last.get();
}

BERKELEY_MESSAGE* berkeley_load_visible(MAIL_STREAM* stream, uint32_t msgno) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  if (!local || msgno == 0 || msgno > local->records.size()) return nullptr;
  BERKELEY_MESSAGE& record = *local->records[msgno - 1];
  if (record.converted) return record.converted.get();
  return berkeley_load(stream, msgno);
}
