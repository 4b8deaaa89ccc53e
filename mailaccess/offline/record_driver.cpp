// The record driver's table, its guard, the operations it refuses, and the
// slots that need no message: naming, listing, the version and the echo.
#include "mailaccess/offline/record_driver.h"

#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/os.h"

namespace {

// The disconnected-work layer registers with the core when it is linked in,
// as it is wherever the record driver is used.
const MAIL_OFFLINE offline_layer = {playback, checkpoint_write, checkpoint_restore, checkpoint_discard};
// The comma expression calls mail_register_offline while static objects are initialised, before
// main runs, so the core learns the offline layer's playback and checkpoint entries without any
// call from the program; the bool itself is never read.
[[maybe_unused]] const bool offline_registered = (mail_register_offline(&offline_layer), true);

// The kept copy of setting 600: the recording-file name last given.
std::string kept_record_file;

void refuse(const char* text) { mm_report(text, MM_ERROR); }

}  // namespace

// Each entry below that needs a recording stream calls this first: a null stream or one whose
// record_stream is 0 gets this report and false, so every refused call ends with exactly one error
// report, either this one or the entry's own.
bool record_guard(MAIL_STREAM* stream) {
  if (stream && stream->record_stream) return true;
  refuse("Record driver called while NOT in recording mode");
  return false;
}

// Without FT_UID, *converted stays null and *sequence is untouched, so callers can always os_free
// *converted. With FT_UID, *sequence then points into *converted, which must outlive its use; a
// conversion that selects no message is freed and gives false.
bool record_msgno_sequence(MAIL_STREAM* stream, const char** sequence, long options, char** converted) {
  *converted = nullptr;
  if (!(options & FT_UID)) return true;
  *converted = mail_msgno_set_from_uids(stream, *sequence);
  if (!*converted || !**converted) {
    os_free(converted);
    return false;
  }
  *sequence = *converted;
  return true;
}

// Restoring the flags word also restores DR_DISABLED, so the driver is skipped again until record
// mode enables it.
void record_reset() {
  record_driver.flags = RECORD_DRIVER_FLAGS;
  kept_record_file.clear();
}

// A name whose first character is '{', or one starting with '#' that has a '{' anywhere later, is
// claimed; a name such as "b" is not.
MAIL_DRIVER* record_accepts(const char* name) {
  if (!name) return nullptr;
  if (name[0] == '{' || (name[0] == '#' && std::strchr(name, '{'))) return &record_driver;
  return nullptr;
}

// Only SET_RECORD_FILE is handled, and it returns the given value unchanged; a null or empty name
// leaves the kept name as it was, and any other code gives null.
void* record_setting(int32_t code, void* value) {
  if (code != SET_RECORD_FILE) return nullptr;
  const char* text = static_cast<const char*>(value);
  if (text && *text) kept_record_file = text;
  return value;
}

// The short-circuit on a null stream returns before the guard, so no report is made; a stream that
// is not recording gets the guard's report.
void record_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents) {
  if (!stream || !record_guard(stream)) return;
  dummy_scan(stream, ref, pat, contents);
}

void record_list(MAIL_STREAM* stream, const char* ref, const char* pat) {
  if (!stream || !record_guard(stream)) return;
  dummy_list(stream, ref, pat);
}

void record_lsub(MAIL_STREAM* stream, const char* ref, const char* pat) {
  if (!stream || !record_guard(stream)) return;
  dummy_lsub(nullptr, ref, pat);
}

// Every refusing entry returns 0 whether or not the stream records; the guard decides only which
// message is reported.
long record_fetchfast(MAIL_STREAM* stream, const char*, long) {
  if (record_guard(stream)) refuse("record_fetchfast: Illegal call in recording mode.");
  return 0;
}

long record_fetchflags(MAIL_STREAM* stream, const char*, long) {
  if (record_guard(stream)) refuse("record_fetchflags: Illegal call in recording mode");
  return 0;
}

long record_ping(MAIL_STREAM* stream) {
  if (record_guard(stream)) refuse("record_ping: illegal call");
  return 0;
}

void record_check(MAIL_STREAM* stream) {
  if (record_guard(stream)) refuse("record_check: illegal call");
}

void record_expunge(MAIL_STREAM* stream) {
  if (record_guard(stream)) refuse("record_check: illegal call");
}

long record_append(MAIL_STREAM* stream, const char*, const char*, const char*, TEXT_SOURCE*) {
  if (record_guard(stream)) refuse("record_append: illegal call");
  return 0;
}

void record_gc(MAIL_STREAM* stream, long) {
  if (record_guard(stream)) refuse("record_gc: illegal call");
}

// 1 for a recording stream, otherwise 0 after the guard's report.
long record_version(MAIL_STREAM* stream) {
  return record_guard(stream) ? 1 : 0;
}

void record_checkpoint(MAIL_STREAM* stream, uint32_t, long) {
  if (record_guard(stream)) refuse("record_checkpoint: Illegal attempt to checkpoint");
}

void record_disconnect(MAIL_STREAM* stream) {
  if (record_guard(stream)) refuse("record_disconnect: Illegal attempt to disconnect");
}

void record_checksum(MAIL_STREAM* stream) {
  if (record_guard(stream)) refuse("record_checksum: Checksum called while recording");
}

long record_validchecksum(MAIL_STREAM* stream, uint32_t, uint32_t) {
  if (record_guard(stream)) refuse("record_validchecksum: Illegal call to validchecksum");
  return 0;
}

// Whether the server answers is the network driver's question, asked of it
// even while this stream is disconnected.
long record_echo(MAIL_STREAM* stream) {
  // The network driver's table entry is called with this stream; 0 when that table has no echo
  // entry.
  return imap4_driver.echo ? imap4_driver.echo(stream) : 0;
}

// The checkpoint_imap4 value kept with the stream, which also picks the "4RECORD" or "2RECORD"
// header of a new recording; 0 for a null stream.
long record_isimap4(MAIL_STREAM* stream) {
  return stream ? stream->checkpoint_imap4 : 0;
}

// The entries are set by position, so their order must follow MAIL_DRIVER's members; subscribe,
// unsubscribe and searchhook are null, and several slots reuse the dummy driver's functions.
MAIL_DRIVER record_driver = {
    "record",
    RECORD_DRIVER_FLAGS,
    nullptr,
    record_accepts,
    record_setting,
    record_scan,
    record_list,
    record_lsub,
    nullptr,  // subscribe
    nullptr,  // unsubscribe
    record_create,
    record_delete,
    record_rename,
    record_status,
    record_open,
    record_close,
    record_fetchfast,
    record_fetchflags,
    record_fetchstructure,
    record_fetchheader,
    record_fetchtext,
    record_fetchbody,
    record_uid,
    record_setflag,
    record_clearflag,
    record_search,
    record_ping,
    record_check,
    record_expunge,
    record_copy,
    record_append,
    record_gc,
    dummy_fromsender,
    record_set1flag,
    record_clear1flag,
    record_version,
    record_checkpoint,
    record_disconnect,
    record_echo,
    dummy_resetcount,
    dummy_urgent,
    record_fetchinfo,
    record_checksum,
    record_validchecksum,
    dummy_uidsync,
    record_isimap4,
    nullptr,  // searchhook
    record_fetchenvelope,
};
