// The tavrino driver's table and its mailbox-level operations: the name
// test, open and close, ping, check and expunge.
#include "mailaccess/drivers/berkeley/berkeley_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/subscriptions.h"
#include "mailaccess/offline/local_checksum.h"

namespace {

// Process-wide value of the quote-all setting, shared by every stream of this driver:
// berkeley_setting reads and changes it, and berkeley_reset puts it back to 1.
long quote_all = 1;

// Fills up to two "%s" marks in order, first with a and then with b; it stops at the first missing
// mark or null value, so with_name("104 Can't delete mailbox: %s %s", "box", nullptr) keeps the
// second "%s" as written.
std::string with_name(const char* format, const char* a, const char* b = nullptr) {
  std::string text = format;
  for (const char* value : {a, b}) {
    std::size_t at = text.find("%s");
    if (at == std::string::npos || !value) break;
    text.replace(at, 2, value);
  }
  return text;
}

// Close sets STREAM_SILENT around its check or expunge, so their completion lines are hidden
// there, while errors sent straight to mm_report still show.
void report_unless_silent(MAIL_STREAM* stream, const char* text) {
  if (!stream_flag(stream, STREAM_SILENT)) mm_report(text, MM_INFO);
}

// Closes the descriptor of a successful read and unlocks the stream.
void end_read(MAIL_STREAM* stream, int fd) {
  berkeley_unlock(fd);
  mail_unlock_stream(stream);
}

void berkeley_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents) {
  dummy_scan(stream, ref, pat, contents);
}

void berkeley_list(MAIL_STREAM* stream, const char* ref, const char* pat) {
  dummy_list(stream, ref, pat);
}

void berkeley_lsub(MAIL_STREAM* stream, const char* ref, const char* pat) {
  if (stream) dummy_lsub(nullptr, ref, pat);
}

// Subscriptions are kept under the file name the dummy driver derives from the mailbox name, so
// subscribing and unsubscribing the same name meet in the list.
long berkeley_subscribe(MAIL_STREAM*, const char* mailbox) {
  return subscription_add(dummy_file_name(mailbox).c_str());
}

long berkeley_unsubscribe(MAIL_STREAM*, const char* mailbox) {
  return subscription_remove(dummy_file_name(mailbox).c_str());
}

long berkeley_create(MAIL_STREAM* stream, const char* mailbox) {
  return dummy_create(stream, mailbox);
}

// A null new_name turns the rename into a delete by unlink; on failure the report carries the old
// name and the text of errno, and 0 is answered.
long berkeley_rename_file(const char* old_name, const char* new_name) {
  std::string from = dummy_file_name(old_name);
  bool done = new_name ? ::rename(from.c_str(), dummy_file_name(new_name).c_str()) == 0 : ::unlink(from.c_str()) == 0;
  if (done) return 1;
  std::string text = with_name(new_name ? "103 Can't rename mailbox: %s %s" : "104 Can't delete mailbox: %s %s", old_name,
                               std::strerror(errno));
  mm_report(text.c_str(), MM_ERROR);
  return 0;
}

long berkeley_delete(MAIL_STREAM*, const char* mailbox) {
  return berkeley_rename_file(mailbox, nullptr);
}

long berkeley_rename(MAIL_STREAM*, const char* old_name, const char* new_name) {
  return berkeley_rename_file(old_name, new_name);
}

long berkeley_fetchfast(MAIL_STREAM*, const char*, long) {
  return 1;
}

long berkeley_fetchflags(MAIL_STREAM*, const char*, long) {
  return 1;
}

void berkeley_gc(MAIL_STREAM*, long) {}

MAIL_STREAM* prototype() {
  MAIL_STREAM* stream = os_default_prototype();
  stream->driver = &berkeley_driver;
  return stream;
}

}  // namespace

void berkeley_reset() {
  quote_all = 1;
}

// Only the two quote-all codes are known: each answers the current value, after storing the new
// one for SET; any other code answers null.
void* berkeley_setting(int32_t code, void* value) {
  if (code == GET_BERKELEY_QUOTE_ALL) return mail_setting_number(quote_all);
  if (code == SET_BERKELEY_QUOTE_ALL) {
    quote_all = mail_setting_value(value);
    return mail_setting_number(quote_all);
  }
  return nullptr;
}

int berkeley_test_file(const char* name, std::string& buffer) {
  // EINVAL is set first so that each early refusal reports an invalid name; a failing stat or open
  // leaves its own errno, such as ENOENT for a missing file.
  errno = EINVAL;
  if (!name || *name == '{' || (name[0] == '*' && name[1] == '{')) return 0;
  std::string path = dummy_file_name(name);
  if (path.empty()) return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int accepted = 1;
  int error = 0;
  // An empty file counts as a mailbox without being read; a non-empty one must start with a line
  // that passes the From-line test, otherwise errno becomes -1.
  if (st.st_size > 0 && !berkeley_test_from_line(fd, buffer)) {
    accepted = 0;
    error = -1;
  }
  ::close(fd);
  // The file's times are put back to what stat saw, in nanoseconds: 5 s and 7 ns become
  // 5000000007.
  berkeley_set_file_times(path, int64_t(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec,
                          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  errno = error;
  return accepted;
}

// error is the errno of a refused berkeley_test_file: 0 lets the operation go on, ENOENT does so
// only for "INBOX" and only when may_create, with a TRYCREATE notice for other names; EINVAL and
// every other value, the -1 of a foreign format included, are reported as errors.
int berkeley_check_name(MAIL_STREAM* stream, const char* name, const char* operation, int may_create, int error) {
  if (error == 0) return 1;
  if (error == ENOENT) {
    if (std::strcmp(name, "INBOX") == 0) return may_create;
    mm_notice(stream, with_name("[TRYCREATE] Must create mailbox before %s", operation).c_str(), MM_INFO);
    return 0;
  }
  if (error == EINVAL) {
    mm_report(with_name("Invalid Berkeley-format mailbox name: %s", name).c_str(), MM_ERROR);
    return 0;
  }
  mm_report(with_name("120 Not a Berkeley-format mailbox: %s", name).c_str(), MM_ERROR);
  return 0;
}

MAIL_DRIVER* berkeley_accepts(const char* name) {
  std::string buffer;
  return berkeley_test_file(name, buffer) ? &berkeley_driver : nullptr;
}

MAIL_STREAM* berkeley_open(MAIL_STREAM* stream) {
  if (!stream) return prototype();
  // A stream that already has mailbox state is closed first, which runs a check and so writes its
  // pending changes, and its cache is dropped before the new state is built.
  if (stream->local) {
    berkeley_close(stream, 0);
    stream->driver = &berkeley_driver;
    mail_cache_release(stream);
  }
  auto* local = new BERKELEY_MAILBOX;
  const std::string name = dummy_file_name(stream->mailbox);
  local->path = berkeley_file_of(name);
  local->text_buffer = static_cast<char*>(os_alloc(BERKELEY_TEXT_BUFFER_SIZE));
  local->text_size = BERKELEY_TEXT_BUFFER_SIZE - 1;
  local->requested_read_only = stream_flag(stream, STREAM_READ_ONLY);
  char* path = text_copy(name.c_str());
  os_free(&stream->mailbox);
  stream->mailbox = path;
  stream->local = local;
  ++stream->sequence;
  stream->nmsgs = stream->recent = stream->uid_validity = stream->uid_last = 0;
  // The first read of the file fills nmsgs and the cache; a negative descriptor means the read
  // failed, and the open then answers null.
  int fd = berkeley_parse(stream, 0, 1);
  if (fd < 0) return nullptr;
  end_read(stream, fd);
  if (stream->nmsgs == 0) report_unless_silent(stream, "109 Mailbox is empty");
  constexpr uint32_t permanent =
      STREAM_PERM_SEEN | STREAM_PERM_DELETED | STREAM_PERM_FLAGGED | STREAM_PERM_ANSWERED | STREAM_PERM_DRAFT;
  // Permanent flags are granted only to a writable stream, decided after the read from the
  // read-only flag as it then stands.
  stream_set_flag(stream, permanent, false);
  if (!stream_flag(stream, STREAM_READ_ONLY)) stream->flags |= permanent;
  // nmsgs + 1 means no message has changed yet; berkeley_flags_changed lowers it to the first
  // message whose flags change.
  stream->first_changed = stream->nmsgs + 1;
  return stream;
}

void berkeley_close(MAIL_STREAM* stream, long options) {
  if (!stream->local) return;
  bool silent = stream_flag(stream, STREAM_SILENT);
  stream_set_flag(stream, STREAM_SILENT, true);
  // Option bit 1 expunges deleted messages before closing; otherwise a check writes any pending
  // flag changes.
  if (options & 1) {
    berkeley_expunge(stream);
  } else {
    berkeley_check(stream);
  }
  stream_set_flag(stream, STREAM_SILENT, silent);
  // The check or expunge can end with the mailbox state already gone, so it is freed only if still
  // there.
  if (stream->local) berkeley_free_local(stream);
}

long berkeley_ping(MAIL_STREAM* stream) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  // A locked stream is not re-read; otherwise a failing stat, or a size other than the one last
  // read, makes the file be parsed again.
  if (local && !stream_flag(stream, STREAM_LOCKED)) {
    struct stat st {};
    if (::stat(local->path.c_str(), &st) != 0 || uint64_t(st.st_size) != local->file_size) {
      int fd = berkeley_parse(stream, 0, 1);
      if (fd >= 0) end_read(stream, fd);
    }
  }
  // Answers 0 once the stream has lost its mailbox state, as after a failed re-read.
  return stream->local ? 1 : 0;
}

void berkeley_check(MAIL_STREAM* stream) {
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  bool written = true;
  if (local) {
    int fd = berkeley_parse(stream, 1, 2);
    if (fd >= 0) {
      // What the file lacks of ours alone (UIDs, status lines) is no change to write.
      if ((local->flags & BERKELEY_DIRTY) && !stream_flag(stream, STREAM_READ_ONLY))
        written = !local->write_failed && berkeley_extend(stream, fd, "Unable to update mailbox", local->file_size) &&
                  berkeley_rewrite_all(stream, &fd);
      end_read(stream, fd);
    }
  }
  // A check that could not write the changes out has not completed.
  if (!written) {
    mm_report("Check failed: the changes could not be written to the mailbox and stay in memory", MM_ERROR);
    return;
  }
  report_unless_silent(stream, stream_flag(stream, STREAM_READ_ONLY) ? "111 Check completed [READ-ONLY]"
                                                                     : "111 Check completed");
}

void berkeley_expunge(MAIL_STREAM* stream) {
  if (!stream->local) return;
  int fd = berkeley_parse(stream, 0, 2);
  if (fd < 0) return;  // the read failed and took the mailbox's data with it
  BERKELEY_MAILBOX* local = berkeley_local(stream);
  std::string text;
  if (stream_flag(stream, STREAM_READ_ONLY)) {
    text = "108 Expunge ignored on readonly mailbox";
  } else {
    // first becomes the index of the first deleted message, or the record count when none is
    // deleted, and then nothing is written.
    uint32_t first = 0;
    while (first < local->records.size() && !elt_get(mail_elt(stream, first + 1), ELT_DELETED)) ++first;
    if (first == local->records.size()) {
      text = "No messages deleted, so no update needed";
    } else if (!berkeley_extend(stream, fd, "Unable to expunge mailbox", local->file_size)) {
      text = "Expunge failed, no messages deleted";
    } else {
      uint32_t removed = 0;
      uint32_t index = first;
      // index is not advanced after an erase because the next record moves into its place, and
      // each expunge report renumbers the cache to match. Example: five messages with 2 and 4
      // deleted: index 1 is erased and reported as 2, old 3 now at index 1 is kept, old 4 now at
      // index 2 is reported as 3.
      while (index < local->records.size()) {
        CACHE_ELEMENT* elt = mail_elt(stream, index + 1);
        if (!elt_get(elt, ELT_DELETED)) {
          ++index;
          continue;
        }
        // The recent count drops with each recent message removed, but never below zero.
        if (elt_get(elt, ELT_RECENT) && stream->recent) --stream->recent;
        local->records.erase(local->records.begin() + index);
        mail_report_expunged(stream, index + 1);
        ++removed;
      }
      // With no record left the whole file is rewritten; otherwise only from the start index on.
      // Example: first deleted at index 3 and first_changed 2 give from = 1.
      if (local->records.empty()) {
        berkeley_rewrite_all(stream, &fd);
      } else {
        // From the message before the first expunged one, or from an earlier one whose flags changed.
        uint32_t from = first ? first - 1 : 0;
        if (stream->first_changed && stream->first_changed - 1 < from) from = stream->first_changed - 1;
        berkeley_rewrite(stream, &fd, from, uint32_t(local->records.size()));
      }
      text = "Expunged " + std::to_string(removed) + " messages";
    }
    // The cache gets the new counts, and first_changed returns to "nothing changed" because the
    // rewrite began at or before the first changed message.
    mail_report_count(stream, local->records.size());
    mail_set_recent(stream, stream->recent);
    stream->first_changed = stream->nmsgs + 1;
  }
  end_read(stream, fd);
  if (stream->local) report_unless_silent(stream, text.c_str());
}

// The Berkeley format is the library's default for local mailboxes: the
// default prototype takes this driver as soon as the driver is linked in.
namespace {
// Runs once during static initialization; the bool only exists to make the call happen.
[[maybe_unused]] const bool berkeley_is_default_format = (os_set_default_format(&berkeley_driver), true);
}  // namespace

// Entries are positional and must keep the order of MAIL_DRIVER's fields; several of them reuse
// the dummy driver's functions.
MAIL_DRIVER berkeley_driver = {
    "tavrino",
    DR_LOCAL | DR_KIND_A | DR_LISTABLE,
    nullptr,
    berkeley_accepts,
    berkeley_setting,
    berkeley_scan,
    berkeley_list,
    berkeley_lsub,
    berkeley_subscribe,
    berkeley_unsubscribe,
    berkeley_create,
    berkeley_delete,
    berkeley_rename,
    nullptr,  // status
    berkeley_open,
    berkeley_close,
    berkeley_fetchfast,
    berkeley_fetchflags,
    berkeley_fetchstructure,
    berkeley_fetchheader,
    berkeley_fetchtext,
    berkeley_fetchbody,
    nullptr,  // uid
    berkeley_setflag,
    berkeley_clearflag,
    nullptr,  // search
    berkeley_ping,
    berkeley_check,
    berkeley_expunge,
    berkeley_copy,
    berkeley_append,
    berkeley_gc,
    berkeley_fromsender,
    berkeley_set1flag,
    berkeley_clear1flag,
    dummy_version,
    dummy_checkpoint,
    dummy_disconnect,
    dummy_echo,
    dummy_resetcount,
    dummy_urgent,
    berkeley_fetchinfo,
    berkeley_checksum,
    berkeley_validchecksum,
    dummy_uidsync,
    dummy_isimap4,
    nullptr,  // searchhook
    nullptr,  // fetchenvelope
};
