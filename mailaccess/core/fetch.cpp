/*
 * Generic message operations that guard, check and dispatch: each fetch first refuses a
 * checkpointed stream that is not recording, then treats a message number outside 1..count as
 * fatal unless FT_UID is set, then calls the stream's driver slot. A missing driver or slot gives
 * 0, null or the shared empty text, so callers never see a null text. The text fetches can reset
 * the byte count first. mail_uid prefers the driver's uid slot over the cached element, and
 * mail_append_message chooses its driver by mailbox name rather than by stream.
 */
#include "mailaccess/core/fetch.h"

#include <cstring>
#include <string>

#include "mailaccess/core/driver.h"

namespace {

// One shared writable buffer, returned for every refused text fetch.
char empty_text[1] = "";

// Sets *length to 0 when it is given; the first byte is rewritten on each call, so the buffer
// reads as empty even if a caller wrote into it.
char* refused_text(uint32_t* length) {
  if (length) *length = 0;
  empty_text[0] = '\0';
  return empty_text;
}

// A message number outside 1..count is the caller's error, not the server's.
void check_msgno(MAIL_STREAM* stream, uint32_t msgno, long options, const char* fatal_text) {
  if (options & FT_UID) return;
  if (msgno == 0 || msgno > stream->nmsgs) os_fatal(fatal_text);
}

// Done before the fetch, so the count covers only what this fetch transfers.
void reset_count_if_asked(MAIL_STREAM* stream, long options) {
  if ((options & FT_RESETCOUNT) && stream->driver && stream->driver->resetcount)
    stream->driver->resetcount(stream);
}

}  // namespace

// Its own static buffer, distinct from empty_text, so a caller can tell a text that cannot be had
// from a refused fetch by comparing pointers.
char* mail_missing_text() {
  static char missing[1] = "";
  missing[0] = '\0';
  return missing;
}

long mail_fetch_fast_data(MAIL_STREAM* stream, const char* sequence, long options) {
  if (mail_checkpoint_refused(stream)) return 0;
  if (!stream->driver || !stream->driver->fetchfast) return 0;
  return stream->driver->fetchfast(stream, sequence, options);
}

long mail_fetch_flag_data(MAIL_STREAM* stream, const char* sequence, long options) {
  if (mail_checkpoint_refused(stream)) return 0;
  if (!stream->driver || !stream->driver->fetchflags) return 0;
  return stream->driver->fetchflags(stream, sequence, options);
}

ENVELOPE* mail_fetchstructure_full(MAIL_STREAM* stream, uint32_t msgno, BODY** body, long options) {
  // Cleared first, so every early return, the refusal included, leaves *body null.
  if (body) *body = nullptr;
  if (mail_checkpoint_refused(stream)) return nullptr;
  check_msgno(stream, msgno, options, "Bad msgno in mail_fetchstructure_full");
  if (!stream->driver || !stream->driver->fetchstructure) return nullptr;
  return stream->driver->fetchstructure(stream, msgno, body, options);
}

ENVELOPE* mail_fetchenvelope_full(MAIL_STREAM* stream, uint32_t msgno, long options) {
  if (mail_checkpoint_refused(stream)) return nullptr;
  check_msgno(stream, msgno, options, "Bad msgno in mail_fetchenvelope_full");
  if (!stream->driver || !stream->driver->fetchenvelope) return nullptr;
  return stream->driver->fetchenvelope(stream, msgno, options);
}

char* mail_fetchheader(MAIL_STREAM* stream, uint32_t msgno, STRING_LIST* lines, uint32_t* length,
                       long options) {
  // Refusal comes before the message-number check, so a bad number on a refused stream is not
  // fatal.
  if (mail_checkpoint_refused(stream)) return refused_text(length);
  check_msgno(stream, msgno, options, "Bad msgno in mail_fetchheader");
  reset_count_if_asked(stream, options);
  if (!stream->driver || !stream->driver->fetchheader) return refused_text(length);
  return stream->driver->fetchheader(stream, msgno, lines, length, options);
}

char* mail_fetchtext(MAIL_STREAM* stream, uint32_t msgno, uint32_t* length, long options) {
  if (mail_checkpoint_refused(stream)) return refused_text(length);
  check_msgno(stream, msgno, options, "Bad msgno in mail_fetchtext");
  reset_count_if_asked(stream, options);
  if (!stream->driver || !stream->driver->fetchtext) return refused_text(length);
  return stream->driver->fetchtext(stream, msgno, length, options);
}

char* mail_fetchbody(MAIL_STREAM* stream, uint32_t msgno, const char* section, uint32_t* length,
                     long options) {
  if (mail_checkpoint_refused(stream)) return refused_text(length);
  check_msgno(stream, msgno, options, "Bad msgno in mail_fetchbody");
  reset_count_if_asked(stream, options);
  if (!stream->driver || !stream->driver->fetchbody) return refused_text(length);
  // The reply reader handles the BODY data item that answers this differently.
  stream->body_fetch_pending = 1;
  return stream->driver->fetchbody(stream, msgno, section, length, options);
}

long mail_has_fast_data(MAIL_STREAM* stream, uint32_t msgno) {
  // With no driver or a local driver everything counts as at hand; otherwise the element's header
  // bit decides.
  if (!stream->driver || (stream->driver->flags & DR_LOCAL)) return 1;
  return mail_elt(stream, msgno)->header ? 1 : 0;
}

uint32_t mail_uid(MAIL_STREAM* stream, uint32_t msgno) {
  if (msgno == 0 || msgno > stream->nmsgs) os_fatal("Bad msgno in mail_uid");
  if (!stream->driver) return 0;
  // The driver's uid slot wins over the cached element; with no driver the answer is 0.
  if (stream->driver->uid) return stream->driver->uid(stream, msgno);
  return mail_elt(stream, msgno)->uid;
}

uint32_t mail_msgno_for_uid(MAIL_STREAM* stream, uint32_t uid) {
  // Goes through mail_uid for each message until a match, so a driver's uid slot may be asked once
  // per message.
  for (uint32_t i = 1; i <= stream->nmsgs; ++i)
    if (mail_uid(stream, i) == uid) return i;
  return 0;
}

char* mail_list_subject(char* buffer, MAIL_STREAM* stream, uint32_t msgno, uint32_t size) {
  // Zeroing size + 1 bytes guarantees the terminator even when strncpy fills all size bytes: size
  // 5 and "Meeting" give "Meeti".
  std::memset(buffer, 0, size_t(size) + 1);
  const char* subject = nullptr;
  // The short info's subject is preferred over the envelope's, on both kinds of cache.
  if (!stream_flag(stream, STREAM_SHORT_CACHE)) {
    LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, msgno);
    subject = lelt->short_info.subject;
    if (!subject && lelt->env) subject = lelt->env->subject;
  } else if (stream->msgno == msgno) {
    // A short-cache stream keeps only the current message's short info and envelope.
    subject = stream->short_info.subject;
    if (!subject && stream->env) subject = stream->env->subject;
  }
  // A missing or empty subject gives " " when size > 0; with size 0 the buffer stays empty.
  if (subject && *subject)
    std::strncpy(buffer, subject, size);
  else if (size > 0)
    buffer[0] = ' ';
  return buffer;
}

void mail_check_mailbox(MAIL_STREAM* stream) {
  if (mail_checkpoint_refused(stream)) return;
  if (stream->driver && stream->driver->check) stream->driver->check(stream);
}

void mail_expunge_deleted(MAIL_STREAM* stream) {
  if (mail_checkpoint_refused(stream)) return;
  if (stream->driver && stream->driver->expunge) stream->driver->expunge(stream);
}

long mail_copy_messages(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options) {
  if (mail_checkpoint_refused(stream)) return 0;
  if (!stream->driver || !stream->driver->copy) return 0;
  // Any nonzero driver answer becomes 1.
  return stream->driver->copy(stream, sequence, mailbox, options) ? 1 : 0;
}

long mail_append_message(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                         TEXT_SOURCE* message) {
  // Chosen without the stream: a stream on another driver is answered below, without a report.
  MAIL_DRIVER* chosen = mail_find_driver(nullptr, mailbox, nullptr);
  // No driver takes the name: without a stream, the default prototype's driver is tried with a
  // null stream, and success is answered 1 with a warning.
  if (!chosen) {
    if (!stream) {
      MAIL_STREAM* prototype = os_default_prototype();
      MAIL_DRIVER* fallback = prototype ? prototype->driver : nullptr;
      if (fallback && fallback->append && fallback->append(nullptr, mailbox, flags, date, message)) {
        mm_notice(nullptr, "Append validity confusion", MM_WARNING);
        return 1;
      }
    }
    // Called again only to report "Can't append to mailbox <name>: ..."; its result is ignored.
    mail_find_driver(nullptr, mailbox, "append to mailbox");
    return 0;
  }
  // Stricter than mail_find_driver's stream rule: any mismatch answers 0, with no exception for
  // "dummy" and no report.
  if (stream && stream->driver != chosen) return 0;
  if (stream && stream->driver && stream->driver->resetcount) stream->driver->resetcount(stream);
  if (!chosen->append) return 0;
  return chosen->append(stream, mailbox, flags, date, message) ? 1 : 0;
}
