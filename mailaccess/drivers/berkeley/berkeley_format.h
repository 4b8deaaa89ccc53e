// The Berkeley mailbox file: messages one after another, each opened by a
// "From " line, with the driver's own status lines in every header and a
// first bookkeeping message (the pseudo-header) that carries the UID state,
// or Dovecot's X-IMAPbase line in the first message's header instead.
//
// The driver keeps a BERKELEY_MESSAGE for every message of the file: where it
// lies, its sizes and a hash of its text, not the text itself. An open reads
// the file a window at a time; a message's bytes are read again from the file
// when they are shown, copied or rewritten (berkeley_load). Texts are as
// stored in the file (LF line ends, or CR LF when another program wrote them
// so) with the file's status lines cut out.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailaccess/core/mail.h"

// ---- records ------------------------------------------------------------------

// A message's checksum state (see local_checksum.h).
struct BERKELEY_CHECKSUM_STATE {
  uint16_t status_sum = 0;
  uint16_t message_sum = 0;
  uint32_t message_length = 0;
  uint32_t status_length = 0;
  uint32_t unit_count = 0;
};

// A message's text: bytes of its own, or a stretch of a block of the file
// read into memory that it shares with the other messages read with it. The
// bytes never change while the record has them.
class BERKELEY_TEXT {
 public:
  BERKELEY_TEXT() = default;
  BERKELEY_TEXT& operator=(std::string text) {
    owned_ = std::move(text);
    block_.reset();
    return *this;
  }
  // The size bytes at data, which lie in block (block_size bytes).
  void share(std::shared_ptr<const char[]> block, std::size_t block_size, const char* data, std::size_t size) {
    owned_.clear();
    owned_.shrink_to_fit();
    block_ = std::move(block);
    block_size_ = block_size;
    data_ = data;
    size_ = size;
  }
  // Makes the bytes the text's own, letting go of its block.
  void own() {
    if (block_) *this = std::string(data_, size_);
  }
  const char* data() const { return block_ ? data_ : owned_.data(); }
  std::size_t size() const { return block_ ? size_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  char back() const { return data()[size() - 1]; }
  std::string_view view() const { return {data(), size()}; }
  // The block the bytes lie in, or null when they are the text's own.
  const char* block() const { return block_.get(); }
  std::size_t block_size() const { return block_ ? block_size_ : 0; }
  friend bool operator==(const BERKELEY_TEXT& a, std::string_view b) { return a.view() == b; }

 private:
  std::string owned_;
  std::shared_ptr<const char[]> block_;
  std::size_t block_size_ = 0;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One message of the file.
struct BERKELEY_MESSAGE {
  // The message from the first character of its From line to its end, with
  // the file's status lines cut out; a missing final line end was added.
  BERKELEY_TEXT text;
  std::size_t header = 0;       // offset of the header (just after the From line)
  uint32_t header_size = 0;     // header without status lines, with its empty line
  std::size_t body = 0;         // offset of the body
  bool has_body = false;        // false: the message ends inside its header
  uint32_t body_size = 0;       // body without the line end that separates the next message
  uint32_t status_flag = 1;     // 1: the file had no status lines for the message
  std::size_t status_position = 0;  // where the status lines stood (or the empty line)
  BERKELEY_CHECKSUM_STATE checksum;
  std::string status_lines;     // the driver's own, rebuilt whenever the flags change
  int32_t content_length = -1;  // the Content-Length field, -1 when none
  void* attachment_state = nullptr;  // work area of the attachment-format reader
  uint64_t file_offset = 0;          // where the message begins in the file
  std::unique_ptr<BERKELEY_MESSAGE> converted;  // the reader's converted copy, or null
  uint32_t file_length = 0;        // bytes in the file up to the next message's From line
  uint32_t text_length = 0;        // of the text as read at the open
  uint64_t text_hash = 0;          // of that text (berkeley_text_hash)
  uint8_t empty_line_size = 0;     // of the line that ends the header: 0 (none), 1 (LF) or 2 (CR LF)
  bool first_of_file = false;      // read as a file's first message (its X-IMAPbase line cut)

  // Whether the text is left in the file (text empty): see berkeley_load.
  bool in_file() const { return text.empty(); }

  const char* header_text() const { return text.data() + header; }
  const char* body_text() const { return has_body ? text.data() + body : nullptr; }
  // Length of the From line with its line end.
  std::size_t from_line_size() const { return header; }
};

// Bits of BERKELEY_MAILBOX::flags.
enum : uint32_t {
  BERKELEY_DIRTY = 0x1,    // flag changes not yet written
  BERKELEY_REWRITE = 0x2,  // UIDs, status lines or the UID state differ from the file's: written with the next change
};

constexpr uint32_t BERKELEY_PSEUDO_SIZE = 326;
constexpr uint32_t BERKELEY_TEXT_BUFFER_SIZE = 32768;
constexpr uint32_t BERKELEY_READ_PIECE = 32768;

// Reads message texts from the mailbox file on demand: a window of the file
// and the last message read are kept.
struct BERKELEY_READER {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<char> window;
  uint64_t window_at = 0;
  std::size_t window_filled = 0;
  std::unique_ptr<BERKELEY_MESSAGE> last;
  BERKELEY_READER() = default;
  BERKELEY_READER(const BERKELEY_READER&) = delete;
  BERKELEY_READER& operator=(const BERKELEY_READER&) = delete;
  ~BERKELEY_READER();
};

constexpr std::size_t BERKELEY_OPEN_WINDOW = std::size_t(1) << 20;
constexpr std::size_t BERKELEY_REWRITE_WINDOW = std::size_t(4) << 20;

// The driver-local record of an open mailbox.
struct BERKELEY_MAILBOX {
  uint32_t flags = 0;
  uint32_t pseudo_size = BERKELEY_PSEUDO_SIZE;
  uint32_t first_message_size = 0;  // length of the first message at the last full read
  std::string path;
  uint64_t file_size = 0;      // after the last read or write
  // The file read first: another program may since have put a new one in its place, in
  // which the sizes and offsets read from the old one mean nothing.
  dev_t device = 0;
  ino_t inode = 0;
  bool file_known = false;
  int64_t modified = 0;        // modification time then (nanoseconds since the epoch)
  std::vector<std::unique_ptr<BERKELEY_MESSAGE>> records;
  char* text_buffer = nullptr;  // scratch for handing out texts (os_alloc)
  uint32_t text_size = 0;
  int backup_fd = -1;           // a rewrite's backup, between extend and rewrite
  bool imap_base = false;       // the UID state is an X-IMAPbase line in the first message
  std::string imap_base_keywords;  // what follows its two numbers (Dovecot's keyword list)
  uint32_t converted_count = 0;  // messages the attachment-format reader converted
  bool write_failed = false;  // a write of the current operation gave up: not tried again
  bool requested_read_only = false;  // opened read-only on purpose: never written
  BERKELEY_READER reader;       // reads message texts from the file
  ~BERKELEY_MAILBOX();
};

// The driver-local record of a stream, or null.
inline BERKELEY_MAILBOX* berkeley_local(MAIL_STREAM* stream) {
  return static_cast<BERKELEY_MAILBOX*>(stream->local);
}

// ---- the From line ----------------------------------------------------------------

// Whether the line of length bytes at line (its line end included, LF or
// CR LF) is a message's "From " line.
bool berkeley_test_from_text(const char* line, std::size_t length);
// The From line's date as "day-Mon-year hh:mm:ss zone" (the zone only when
// the line has one) → false when the line is no From line.
bool berkeley_from_line_date(const char* line, std::size_t length, std::string* date);
// Forgets the local zone offsets learnt for the days of From lines without a
// zone; each read of a file starts so, in case the zone changed meanwhile.
void berkeley_forget_zone_offsets();
// Whether the first line of the file (after blanks, tabs and empty lines) is one.
int berkeley_test_from_line(int fd, std::string& buffer);

// ---- status lines and the pseudo-header --------------------------------------------

// Applies the letters of a "Status:" or "X-Status:" value to the element's flags.
void berkeley_status_letters(CACHE_ELEMENT* elt, const char* value, std::size_t length);
// "Status: ", "R" when seen, "O", LF, "X-Status: " with D F A T, LF,
// "X-UID: " with the UID, LF, and the empty line that ends the header.
void berkeley_status_lines(std::string& out, const CACHE_ELEMENT* elt);

// The sender of the pseudo-header message.
constexpr const char* BERKELEY_PSEUDO_SENDER = "MAILER-DAEMON@localhost";
constexpr const char* BERKELEY_PSEUDO_SUBJECT = "DON'T DELETE THIS MESSAGE";
// The pseudo-header message for a UID validity and last UID at moment now:
// exactly 326 bytes (without the separating line end).
std::string berkeley_pseudo_text(uint32_t uid_validity, uint32_t uid_last, int64_t now);
// The same for the stream (its UID state, the current time); sets the pseudo-header size.
void berkeley_pseudo_message(MAIL_STREAM* stream, std::string& buffer);

// ---- splitting ---------------------------------------------------------------------

// Where the message that begins at from (a From line) ends in data: the start
// of the next message's From line, or size when the data ends first.
// *content_length gets the header's Content-Length (-1 without one) and
// *length_wrong is set when that length did not lead to the next message.
// What a scan found out about the header lines after a position, kept so that
// the next message's scan need not read them again (a run of messages without
// an empty line would otherwise be read once for every message in it).
struct BERKELEY_SCAN_STATE {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t from = 0;          // the line start the scan began at
  std::size_t empty_line = 0;    // start of the first empty line after it, or size for none
  std::size_t header_end = 0;    // just past that line, or size
  std::size_t length_line = 0;   // the last valid Content-Length line before it, or SIZE_MAX
  int32_t length_value = -1;
  bool open_ended = false;       // the last answer might change if more data followed
};
std::size_t berkeley_scan_header(const char* data, std::size_t size, std::size_t from, int32_t* content_length,
                                 bool* length_wrong, BERKELEY_SCAN_STATE* state = nullptr);

// What the header of one message said, besides its text.
struct BERKELEY_HEADER_FACTS {
  bool has_status = false;  // a status line was cut out
  bool has_imap = false;    // an "X-IMAP:" line
  uint32_t imap_validity = 0;
  uint32_t imap_last = 0;
  bool imap_last_given = false;
  bool has_uid = false;
  uint32_t uid = 0;
  bool has_imap_base = false;  // an "X-IMAPbase:" line (cut out of the first message only)
  uint32_t base_validity = 0;
  uint32_t base_last = 0;
  std::string imap_base_keywords;  // what follows the two numbers
  bool pseudo_subject = false;  // the Subject is the pseudo-header's
  std::string status_values;    // the letters of every Status and X-Status line
};

// Builds a record from one message's bytes (a From line onwards): the status
// lines are cut out (their facts in *facts), a final line end is added when
// missing and the header, body and sizes are found.
// The first message of a file (first) has its X-IMAPbase line cut out as well.
std::unique_ptr<BERKELEY_MESSAGE> berkeley_message_build(const char* data, std::size_t size,
                                                         BERKELEY_HEADER_FACTS* facts, bool first = false);
// The same for the message at [from, end) of a block of block_size bytes read
// from the file, without a copy: the status lines are cut out in place, the
// header lines before them moved up against the empty line, and the record's
// text is that stretch of the block. Only the block's last message may lack its
// final line end; the block has room for one more byte for it.
std::unique_ptr<BERKELEY_MESSAGE> berkeley_message_place(const std::shared_ptr<char[]>& block, std::size_t block_size,
                                                         std::size_t from, std::size_t end,
                                                         BERKELEY_HEADER_FACTS* facts, bool first = false);

// Whether the header line at line (length bytes, line end excluded) is one of
// the status lines the driver writes itself: Status, X-Status, X-UID, X-IMAP.
bool berkeley_is_status_line(const char* line, std::size_t length);

// The message's RFC 822 size: header and body with every line end counted as two.
uint32_t berkeley_rfc822_size(const BERKELEY_MESSAGE& message);
// The line ends of the size bytes at data without a carriage return before them
// (the first byte's counts whatever stands before it).
uint64_t berkeley_bare_line_ends(const char* data, std::size_t size);
// The message's RFC 822 size, and its text's hash (berkeley_text_hash) in *hash:
// one pass over the text for both.
uint32_t berkeley_hash_and_size(const BERKELEY_MESSAGE& message, uint64_t* hash);

// ---- writing -----------------------------------------------------------------------

// Adds the message as it is written to the file: From line and header (its
// empty line left out), the status lines, the body, one line end. Answers the
// number of bytes added.
std::size_t berkeley_message_bytes(std::string& out, const BERKELEY_MESSAGE& message);
// The same with the given status lines.
std::size_t berkeley_message_bytes_status(std::string& out, const BERKELEY_MESSAGE& message, const std::string& status);
// The same with empty status lines ("Status: \nX-Status: \n\n").
std::size_t berkeley_message_bytes_checked(std::string& out, const BERKELEY_MESSAGE& message);
// One gathered write of the message at the descriptor's position → bytes, -1 on failure.
int64_t berkeley_write_message(int fd, const BERKELEY_MESSAGE& message);
int64_t berkeley_write_message_checked(int fd, const BERKELEY_MESSAGE& message);

// The most times a failing write is tried before the operation gives up.
constexpr int BERKELEY_WRITE_TRIES = 4;

// Writes the pseudo-header and its separating line end at the start of fd → 1, 0 after the
// fourth failure. *position gets 327.
int berkeley_write_pseudo_header(MAIL_STREAM* stream, int fd, uint64_t* position);

// Prepares a rewrite: its backup beside the mailbox with room for the whole
// file reserved. 1 ready; 0 after telling mm_writefailed and mm_notice ("text:
// error") when there is no room, the file left as it was. Begins the busy state.
int berkeley_extend(MAIL_STREAM* stream, int fd, const char* text, uint64_t current_size);
// Writes the mailbox anew from message index first (0-based) on, in place,
// keeping the bytes before it. 1 done, 0 failed (the mailbox as it was).
int berkeley_rewrite(MAIL_STREAM* stream, int* fd, uint32_t first, uint32_t count);
// Writes the whole mailbox anew from the pseudo-header (or first message) on.
int berkeley_rewrite_all(MAIL_STREAM* stream, int* fd);
// Puts bytes in place of length bytes at offset of the mailbox file at path,
// open and locked at fd, in place as berkeley_write_in_place does → false when
// it could not be done (the file as it was).
bool berkeley_replace_bytes(int fd, const std::string& path, uint64_t offset, uint64_t length,
                            const std::string& bytes);
// The X-IMAPbase line of the stream's UID state (validity, last UID, keyword list).
std::string berkeley_imap_base_line(MAIL_STREAM* stream);

// ---- rewriting in place ---------------------------------------------------------------

// Where a rewrite in place keeps the bytes it overwrites: size bytes at data in
// the backup file open at fd.
struct BERKELEY_BACKUP {
  int fd = -1;
  uint64_t data = 0;
  uint64_t size = 0;
};
// Appends the next piece of the bytes a rewrite puts in place to out (about a
// megabyte), leaving it empty when there are no more → false with errno.
using BERKELEY_PIECES = std::function<bool(std::string& out, const BERKELEY_BACKUP& old)>;
// The backup of a rewrite in place, beside the mailbox at path.
std::string berkeley_backup_name(const std::string& path);
// Makes that backup empty → its descriptor, or -1 with errno.
int berkeley_open_backup(const std::string& path);
// Puts new_length bytes from pieces in place of the bytes of the mailbox file
// from start to its end, under the dot-lock (the fcntl lock is the caller's):
// the bytes to be overwritten are copied to the backup (backup, or a new one when
// negative; closed in any case) and committed, then overwritten, the file cut to
// its new end and committed, then the backup removed. → 1 done; 0 failed with
// errno set, the file as it was (or its backup left for the next lock).
int berkeley_write_in_place(int fd, const std::string& path, uint64_t start, uint64_t new_length,
                            const BERKELEY_PIECES& pieces, int backup = -1);
// Puts back what a rewrite in place that was killed overwrote, from its backup;
// run under the write lock → false when a backup is left that could not be put back.
bool berkeley_restore_backup(int fd, const std::string& path);
// The directory of a file's path, and its name in it.
std::string berkeley_directory_of(const std::string& path);
std::string berkeley_base_of(const std::string& path);
// Commits the directory holding path.
void berkeley_commit_directory(const std::string& path);

// ---- the dot-lock -----------------------------------------------------------------------

// Takes the dot-lock of the mailbox at path, waiting a while for another
// program's and removing a stale one → 1 taken; -1 none can be made there (the
// directory is not writable: nobody else can take one either); 0 not taken, errno set.
int berkeley_dotlock(const std::string& path);
// Removes the dot-lock when taken is 1.
void berkeley_dotunlock(const std::string& path, int taken);
// Removes a dot-lock that a killed process of this program left.
void berkeley_clear_stale_dotlock(const std::string& path);

// ---- the file ------------------------------------------------------------------------

// Opens the mailbox file read-write (read-only when that is refused, marking
// the stream read-only) and takes the advisory lock: a write lock, or a read
// lock for a read-only file. The descriptor, or -1 with errno set.
int berkeley_lock(MAIL_STREAM* stream, const std::string& path);
// Releases the lock and closes the descriptor (negative: nothing).
void berkeley_unlock(int fd);
// The file a mailbox name stands for, links followed: its backup and dot-lock
// stand beside the file itself.
std::string berkeley_file_of(const std::string& name);
// Opens path for appending under the write lock, following another program
// that replaced the file while the lock was awaited. -1 with errno set on failure.
int berkeley_lock_append(const std::string& path, bool create);

// Recovery after a writer of this program was killed, run under the write lock:
// an append that did not finish is cut back to the size its note gives when
// nothing but (the start of) what it was writing follows; when another program's
// mail follows, the cut-off message gets the line ends that let that mail start a
// message again (a cut-off From line alone is taken out). Temporary copies of
// rewrites that did not finish are removed. First of all, the backup of a
// rewrite in place that did not finish is put back, and a dot-lock a killed
// process of ours left is removed. → the descriptor to go on with.
int berkeley_recover_locked(int fd, const std::string& path);
// The note an append leaves beside the mailbox while it writes: the size
// before it, then a line for each piece (message) it writes.
std::string berkeley_append_note_name(const std::string& path);
// The note's line for a piece of size bytes at data: its length, a hash of it
// and its start up to and with its From line.
std::string berkeley_note_piece(const char* data, std::size_t size);
// Writes the note with the size before the append and the pieces' lines →
// its descriptor, or -1 with errno set when it could not be written (the append
// then does not start).
int berkeley_note_append(const std::string& path, uint64_t size, const std::string& pieces);
// Adds the lines of the pieces about to be written → false when that failed.
bool berkeley_note_more(int fd, const std::string& pieces);
// Removes the note once the appended data is committed, and closes it.
void berkeley_end_append_note(const std::string& path, int fd);
// Puts the access and modification times (nanoseconds since the epoch) back;
// BERKELEY_TIME_NOW stands for the current time.
constexpr int64_t BERKELEY_TIME_NOW = -1;
void berkeley_set_file_times(const std::string& path, int64_t access, int64_t modified);
// The bytes of a message appended to a file: carriage returns dropped, the
// header's own status, UID and length lines left out, and lines beginning
// "From " quoted with ">" (every one, or with quote_all false only those that
// pass the From-line test). With as_sent (the program's own text as it went
// out) only a carriage return before a line feed is dropped and the header is
// kept whole. A message of the X-Oxa format (not as_sent) keeps its
// Content-Length, and both it and each part's X-Oxa-Content-Length are set to
// the bytes written, the quotes counted.
std::string berkeley_append_text(const char* data, std::size_t size, bool quote_all, bool as_sent = false);

// One message to add at the end of a mailbox file.
struct BERKELEY_APPEND_ENTRY {
  std::string from_line;    // with its line end
  std::string status;       // the status lines that follow it, or nothing
  bool quote_all = true;    // see berkeley_append_text
  bool as_sent = false;
  MAIL_STREAM* busy = nullptr;  // brackets the writing with mm_busybegin and mm_busyend
  bool show_busy = false;
};
// Adds the entry and the message's bytes at the end of the file at path (made
// 0600 when missing) under the write lock, on a new line, with the separating
// empty line, committed to disk → 1. 0 when a write failed: "Message append
// failed: %s" is reported and the file put back as it was. -1 when the file
// cannot be opened (errno set, nothing reported).
int berkeley_append_entry(const std::string& path, const BERKELEY_APPEND_ENTRY& entry, const char* data,
                          std::size_t size);
int berkeley_truncate(int fd, uint64_t length);
// Writes all of data at the descriptor's position → false with errno set (ENOSPC for a write of nothing).
bool berkeley_write_all(int fd, const std::string& data);
// Size and modification time of an open file (nanoseconds since the epoch).
bool berkeley_file_status(int fd, uint64_t* size, int64_t* modified, int64_t* accessed = nullptr);

// ---- reading ------------------------------------------------------------------------

// Message msgno (1-based) with its text: the record itself when it keeps its
// bytes, else a copy read from the file, good until the next load or read of
// the file. Null after reporting "Message N cannot be read from the mailbox
// file: ..." when the file no longer holds the text the open read there.
BERKELEY_MESSAGE* berkeley_load(MAIL_STREAM* stream, uint32_t msgno);
// The same as the fetches see it: the converted copy when there is one.
BERKELEY_MESSAGE* berkeley_load_visible(MAIL_STREAM* stream, uint32_t msgno);
// Whether read, the message built again from the record's bytes in the
// file, has the text the open read there.
bool berkeley_text_matches(const BERKELEY_MESSAGE& record, const BERKELEY_MESSAGE& read);
// The same but for the bytes themselves: whether read has the record's sizes
// and positions, so that the record's status lines go where they belong.
bool berkeley_layout_matches(const BERKELEY_MESSAGE& record, const BERKELEY_MESSAGE& read);
// Whether the size bytes at data begin with a From line's "From ".
bool berkeley_is_from_text(const char* data, std::size_t size);
// Why a message that is no longer as it was read cannot be read.
constexpr const char* BERKELEY_CHANGED = "another program changed the file";
// The hash the records keep of their texts.
uint64_t berkeley_text_hash(const char* data, std::size_t size);
// Reports that message msgno cannot be read as it was because of reason.
void berkeley_report_unreadable(uint32_t msgno, const char* reason);

// Reads what was appended since the last read (everything at the first). The
// open descriptor (the file and the stream locked) on success; -1 when the
// file could not be opened or shrank, -2 when its new contents are not in the
// format or cannot be read: the driver-local data is then gone.
int berkeley_parse(MAIL_STREAM* stream, int check, int mode);
// Frees the driver-local data and leaves the stream without a driver.
void berkeley_free_local(MAIL_STREAM* stream);

// A new UID validity: the current time, but always above old.
uint32_t berkeley_new_uid_validity(uint32_t old);
