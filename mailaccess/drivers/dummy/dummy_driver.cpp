// The dummy driver's own streams: an empty file opened as a mailbox without
// messages, which becomes a real mailbox once it gains one, and appends that
// go to the Berkeley-format driver.
#include "mailaccess/drivers/dummy/dummy_driver.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mailaccess/core/fetch.h"

namespace {

MAIL_STREAM prototype_of(MAIL_DRIVER* driver) {
  MAIL_STREAM stream{};
  stream.driver = driver;
  return stream;
}

MAIL_STREAM dummy_prototype = prototype_of(&dummy_driver);

bool is_inbox(const char* name) {
  return strcasecmp(name, "INBOX") == 0;
}

std::string joined(const char* format, const char* a, const char* b) {
  std::string text = format;
  text.replace(text.find("%s"), 2, a);
  text.replace(text.find("%s"), 2, b);
  return text;
}

}  // namespace

std::string dummy_file_name(const char* name) {
  return os_mailbox_path(name);
}

MAIL_DRIVER* dummy_accepts(const char* name) {
  if (!name || !*name || *name == '{' || *name == '#') return nullptr;
  struct stat st {};
  return ::stat(dummy_file_name(name).c_str(), &st) == 0 ? &dummy_driver : nullptr;
}

void* dummy_setting(int32_t, void*) {
  return nullptr;
}

MAIL_STREAM* dummy_open(MAIL_STREAM* stream) {
  if (!stream) return &dummy_prototype;
  std::string path = dummy_file_name(stream->mailbox);
  std::string error;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (!is_inbox(stream->mailbox)) error = joined("%s: %s", std::strerror(errno), stream->mailbox);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
      error = joined("%s (file %s) is not in valid mailbox format", stream->mailbox, path.c_str());
    ::close(fd);
  }
  if (!stream_flag(stream, STREAM_SILENT)) {
    if (!error.empty()) {
      mm_report(error.c_str(), MM_ERROR);
    } else {
      mail_report_count(stream, 0);
      mail_set_recent(stream, 0);
    }
  }
  return error.empty() ? stream : nullptr;
}

void dummy_close(MAIL_STREAM*, long) {}

long dummy_ping(MAIL_STREAM* stream) {
  MAIL_STREAM* prototype = mail_open(nullptr, stream->mailbox, OP_PROTOTYPE | OP_SILENT, nullptr);
  if (!prototype) return 0;
  if (prototype->driver == &dummy_driver) return 1;
  // The file has become a mailbox of a known format. It opens on a stream of its
  // own whose state the caller's stream then takes over: a failed open must not
  // free the stream the caller holds.
  MAIL_STREAM* opened = mail_open(nullptr, stream->mailbox, 0, stream->user_context);
  if (!opened) return 0;
  MAIL_STREAM old = *stream;
  *stream = *opened;
  stream->use = old.use;
  stream->user_context = old.user_context;
  *opened = old;
  opened->use = 0;
  mail_close_stream(opened, 0);  // what is left of the dummy stream
  return 1;
}

void dummy_check(MAIL_STREAM* stream) {
  dummy_ping(stream);
}

long dummy_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date, TEXT_SOURCE* message) {
  if (!is_inbox(mailbox)) {
    int fd = ::open(dummy_file_name(mailbox).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        mm_notice(stream, "[TRYCREATE] Must create mailbox before append", MM_INFO);
      } else {
        mm_report(joined("%s: %s", std::strerror(errno), mailbox).c_str(), MM_ERROR);
      }
      return 0;
    }
    struct stat st {};
    bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    if (!empty) {
      std::string text = std::string("Indeterminate mailbox format: ") + mailbox;
      mm_report(text.c_str(), MM_ERROR);
      return 0;
    }
  }
  MAIL_STREAM* prototype = os_default_prototype();
  if (!prototype || !prototype->driver || !prototype->driver->append) return 0;
  return prototype->driver->append(stream, mailbox, flags, date, message);
}
