// The recording file of a disconnected stream. Five header lines (the record
// word, the date the recording began, the checksum sum and size, the UID
// validity), then one record per change: its name and argument count on two
// lines, one "type:value" line per argument (values kept on one line by
// record_encode_value), and an empty line. Lines end LF.
//
// A record is gathered whole and written with one write, then committed; when
// any of that fails the file is cut back to where the record began, so the
// file always ends on a whole record and the caller can fail the operation.
#pragma once
#include <cstdint>
#include <string>

struct MAIL_STREAM;

// Driver-local data of a recording stream.
struct RECORD_LOCAL {
  std::string path;     // the recording file
  int fd = -1;          // open for appending
  std::string pending;  // the record being gathered
  bool refused = false;  // the last record could not be written (a full disk)
  bool in_doubt = false;  // the next record is of a change the server may have made already
  uint32_t in_doubt_uidnext = 0;
};

RECORD_LOCAL* record_local(MAIL_STREAM* stream);

// The first line's fixed start; any record word may follow it.
constexpr const char RECORD_MAGIC[] = "IMAP4V-KORBAN:IMAP";

// Reopens an existing recording for appending → true with *date the date of
// its second line; false after the log and numbered message of the failure
// (the file is then closed).
bool record_open_resume(MAIL_STREAM* stream, std::string* date);

// Start a record, add its arguments, write and commit it → true; false when
// it could not be written whole (the file is left as it was before).
void record_write_op(MAIL_STREAM* stream, const char* name, int count);
void record_write_string_arg(MAIL_STREAM* stream, const char* text);
void record_write_sequence_arg(MAIL_STREAM* stream, const char* text);
bool record_end_op(MAIL_STREAM* stream);
// The file's length now, and cutting it back to such a length: several
// records that stand or fall together.
int64_t record_file_mark(MAIL_STREAM* stream);
void record_file_cut_back(MAIL_STREAM* stream, int64_t mark);
// Adds header lines 3 to 5 to what is gathered.
void record_write_checksum_lines(MAIL_STREAM* stream);
// Writes and commits what is gathered as it stands → true, or cuts the file back.
bool record_commit_pending(MAIL_STREAM* stream);
// Appends data to the file open at fd and commits it → true; on failure the file is cut back to
// its length before.
bool record_append_committed(int fd, const std::string& data);

// Whether the file at path must be kept aside before a new recording replaces it: it holds
// records, or it is not empty and not a whole recording header (a damaged recording, or not
// one at all). False for a missing or empty file and for a bare header.
bool record_file_worth_keeping(const std::string& path);

// While on, each record written is of a change whose command went out on a connection that was
// lost before its answer came: the server may have carried it out. The first record then has a
// note "sent" after it, written with it, so that playback asks the server whether it landed
// before sending it again; uidnext is the copy's target's next UID from before its command went
// out (0 when not known).
void record_set_in_doubt(MAIL_STREAM* stream, bool on, uint32_t uidnext);

// Whether the stream records and its last record could not be written (a full disk): recording
// has stopped until a record can be written again.
bool record_refused(MAIL_STREAM* stream);

// The recording stream takes no more changes: its file is closed as it stands, and each change
// from here on is refused, as on a full disk.
void record_stop(MAIL_STREAM* stream);

// The recording stream's file goes aside (".unplayed", as playback_keep_aside names it) and a
// new recording begins at its path on the same stream → the name it was kept under, or "" when
// it could not be moved (the file then stays). Without a new file the stream refuses changes.
std::string record_set_aside_and_begin_anew(MAIL_STREAM* stream);

// The text of the failure to write a record, reported by each operation.
constexpr const char RECORD_WRITE_FAILED[] = "record: Write error on recording file";
