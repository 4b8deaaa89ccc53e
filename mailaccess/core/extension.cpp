/*
 * Thin entry points for disconnected work and the protocol extension: each one either dispatches
 * through a slot of the stream's MAIL_DRIVER, answering 0 or doing nothing when the slot is null,
 * or goes through the MAIL_OFFLINE table stored by mail_register_offline. The record-mode switches
 * change the registry only through numbered settings. mail_mark_checkpointed and
 * mail_clear_checkpointed keep saved_uid_set, checkpoint_nmsgs, checkpointed and checkpoint_imap4
 * together; mail_server_is_imap4 reads checkpoint_imap4 back on a "record" stream.
 */
#include "mailaccess/core/extension.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/uid_map.h"

namespace {

// Null until mail_register_offline is called; while null, every playback, checkpoint save or
// restore reports and answers an unavailable code.
const MAIL_OFFLINE* offline_layer = nullptr;

// Reports as an error, e.g. "playback: disconnected work is not available".
void unavailable(const char* what) {
  mm_report((std::string(what) + ": disconnected work is not available").c_str(), MM_ERROR);
}

// False when the stream has no driver or the driver has no name, so the strcmp never sees null.
bool is_driver(const MAIL_STREAM* stream, const char* name) {
  return stream->driver && stream->driver->name && std::strcmp(stream->driver->name, name) == 0;
}

// Null and "" both count as absent.
bool present(const char* text) {
  return text && *text;
}

}  // namespace

// No checkpoint guard here; a driver without a set1flag slot gives 0.
long mail_set_one_flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  if (!stream->driver || !stream->driver->set1flag) return 0;
  return stream->driver->set1flag(stream, sequence, flag, options);
}

long mail_clear_one_flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  if (!stream->driver || !stream->driver->clear1flag) return 0;
  return stream->driver->clear1flag(stream, sequence, flag, options);
}

// With personal "P", mailbox "m" and host "h" the text is "\"P\" <m@h>"; without personal, "m@h"
// needs both parts; otherwise "". A personal name always gives the quoted form, with a null
// mailbox or host written as empty.
char* mail_format_short_from(const SHORT_INFO* info) {
  std::string text;
  if (present(info->personal)) {
    text = std::string("\"") + info->personal + "\" <" + (info->mailbox ? info->mailbox : "") + "@" +
           (info->host ? info->host : "") + ">";
  } else if (present(info->mailbox) && present(info->host)) {
    text = std::string(info->mailbox) + "@" + info->host;
  }
  return text_copy(text.c_str());
}

long mail_fetchshort(MAIL_STREAM* stream, uint32_t msgno, SHORT_INFO* info, long options) {
  if (mail_checkpoint_refused(stream)) return 0;
  // FT_UID skips the range check; with 10 messages, msgno 0 or 11 is fatal.
  if (!(options & FT_UID) && (msgno == 0 || msgno > stream->nmsgs)) os_fatal("Bad msgno in mail_fetchshort");
  if (!stream->driver || !stream->driver->fetchinfo) return 0;
  stream->driver->fetchinfo(stream, msgno, info, options);
  // The date text is the only sign that the driver's fetchinfo filled info.
  return info->date ? 1 : 0;
}

long mail_version_handshake(MAIL_STREAM* stream) {
  if (mail_checkpoint_refused(stream)) return 0;
  if (!stream->driver || !stream->driver->version) return 0;
  // Any nonzero driver answer becomes 1.
  return stream->driver->version(stream) ? 1 : 0;
}

long mail_server_is_imap4(MAIL_STREAM* stream) {
  if (!stream || !stream->driver) return 0;
  // A "record" stream has no server to ask, so it answers the value mail_mark_checkpointed stored.
  if (is_driver(stream, "record")) return stream->checkpoint_imap4;
  // Only a driver named exactly "imap4" with an isimap4 slot is asked; every other driver answers
  // 0.
  if (is_driver(stream, "imap4") && stream->driver->isimap4) return stream->driver->isimap4(stream) ? 1 : 0;
  return 0;
}

void mail_disconnect(MAIL_STREAM* stream) {
  // A checkpointed stream is reported and its driver's disconnect is not called a second time.
  if (stream->checkpointed) {
    mm_report("mail_disconnect: Stream already disconnected", MM_ERROR);
    return;
  }
  if (stream->driver && stream->driver->disconnect) stream->driver->disconnect(stream);
}

void mail_reset_byte_count(MAIL_STREAM* stream) {
  if (stream && stream->driver && stream->driver->resetcount) stream->driver->resetcount(stream);
}

long mail_echo_server(const char* mailbox) {
  // The purpose makes mail_find_driver report a name no driver takes before the warning below.
  MAIL_DRIVER* driver = mail_find_driver(nullptr, mailbox, "echo imap4d");
  if (!driver) {
    std::string text = std::string("ECHO: No driver available for ") + (mailbox ? mailbox : "");
    mm_report(text.c_str(), MM_WARNING);
    return 0;
  }
  // A throw-away stream: the probe needs a driver and a name, nothing else.
  MAIL_STREAM* probe = static_cast<MAIL_STREAM*>(os_alloc(sizeof(MAIL_STREAM)));
  *probe = MAIL_STREAM{};
  probe->driver = driver;
  probe->mailbox = text_copy(mailbox);
  // A driver without an echo slot counts as unreachable; the probe and its copied name are freed
  // before the answer is returned.
  long answer = driver->echo ? driver->echo(probe) : 0;
  os_free(&probe->mailbox);
  os_free(&probe);
  return answer ? 1 : 0;
}

void mail_search_hook(MAIL_STREAM* stream, uint32_t msgno) {
  if (stream && stream->driver && stream->driver->searchhook) stream->driver->searchhook(stream, msgno);
}

void mail_register_offline(const MAIL_OFFLINE* offline) {
  offline_layer = offline;
}

const MAIL_OFFLINE* mail_offline() {
  return offline_layer;
}

long mail_playback(MAIL_STREAM* stream) {
  if (!offline_layer || !offline_layer->playback) {
    unavailable("playback");
    return MAIL_PLAYBACK_UNAVAILABLE;
  }
  return offline_layer->playback(stream);
}

void mail_enter_record_mode(MAIL_STREAM*, const char* record_path) {
  // The stream argument is unused: enabling goes through the registry by the driver's name.
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record"));
  // Asked of every driver, so that the record driver keeps it whatever the stream is on now.
  if (record_path) mail_setting(nullptr, SET_RECORD_FILE, const_cast<char*>(record_path));
}

void mail_leave_record_mode(MAIL_STREAM*) {
  // Both changes go to the registry only; the stream argument is unused.
  mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("imap4"));
  mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("record"));
}

long mail_checkpoint_save(MAIL_STREAM* stream, long* code) {
  // An empty mailbox is refused with CHECKPOINT_NO_MESSAGES before the layer is consulted.
  if (stream->nmsgs == 0) {
    if (code) *code = CHECKPOINT_NO_MESSAGES;
    return 0;
  }
  if (!offline_layer || !offline_layer->checkpoint_write) {
    unavailable("checkpoint");
    if (code) *code = CHECKPOINT_UNAVAILABLE;
    return 0;
  }
  return offline_layer->checkpoint_write(stream, code) ? 1 : 0;
}

MAIL_STREAM* mail_checkpoint_restore(const char* mailbox, long* code) {
  if (!offline_layer || !offline_layer->checkpoint_restore) {
    unavailable("checkpoint restore");
    if (code) *code = CHECKPOINT_UNAVAILABLE;
    return nullptr;
  }
  return offline_layer->checkpoint_restore(mailbox, code);
}

long mail_checkpoint_discard(MAIL_STREAM* stream) {
  // Unlike save and restore, a missing layer answers 0 here without any report.
  if (!offline_layer || !offline_layer->checkpoint_discard) return 0;
  return offline_layer->checkpoint_discard(stream);
}

long mail_mark_checkpointed(MAIL_STREAM* stream) {
  // Any earlier saved set is freed before it is replaced.
  os_free(&stream->saved_uid_set);
  // The saved set names the messages by UID without asking: an owed map is taken first.
  mail_uid_map_take(stream);
  if (stream->nmsgs) {
    // With 3 messages the sequence is "1:3"; no_fetch 1 keeps the driver from being asked, so only
    // known UIDs enter the set.
    std::string all = "1:" + std::to_string(stream->nmsgs);
    stream->saved_uid_set = mail_uid_set_from_msgnos(stream, all.c_str(), 1);
  } else {
    // "1:0" would only report an invalid sequence; an empty mailbox has an empty set.
    stream->saved_uid_set = text_copy("");
  }
  stream->checkpoint_nmsgs = stream->nmsgs;
  stream->checkpointed = 1;
  // Asked after checkpointed is set; on a "record" stream this gives back the value already
  // stored.
  stream->checkpoint_imap4 = uint32_t(mail_server_is_imap4(stream));
  return stream->checkpoint_imap4;
}

void mail_clear_checkpointed(MAIL_STREAM* stream) {
  // A stream with a record_stream keeps every checkpoint field untouched.
  if (stream->record_stream) return;
  os_free(&stream->saved_uid_set);
  stream->checkpointed = 0;
  stream->checkpoint_nmsgs = 0;
  stream->checkpoint_imap4 = 0;
}
