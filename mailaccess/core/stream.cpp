// The life of a stream: open, re-open on another driver (including the
// switches into recording and back), close, lock.
#include <cstring>
#include <ctime>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/os/os.h"

namespace {

MAIL_STREAM* new_stream() {
  auto* stream = static_cast<MAIL_STREAM*>(os_alloc(sizeof(MAIL_STREAM)));
  std::memset(stream, 0, sizeof(MAIL_STREAM));
  return stream;
}

uint32_t now_seconds() {
  return static_cast<uint32_t>(std::time(nullptr));
}

void set_name(MAIL_STREAM* stream, const char* name) {
  char* copy = text_copy(name);
  os_free(&stream->mailbox);
  stream->mailbox = copy;
}

// What a switch into recording or back may have to put back when the new
// driver refuses to open.
struct SwitchState {
  MAIL_DRIVER* driver;
  void* local;
  char* mailbox;
  void* user_context;
  uint32_t flags;
  uint32_t record_stream;
  uint32_t checkpointed;
  uint32_t no_half_open;
  uint32_t extension_active;
};

SwitchState save_switch(const MAIL_STREAM* s) {
  return {s->driver,        s->local,        text_copy(s->mailbox), s->user_context,    s->flags,
          s->record_stream, s->checkpointed, s->no_half_open,       s->extension_active};
}

void restore_switch(MAIL_STREAM* s, SwitchState& saved) {
  s->driver = saved.driver;
  s->local = saved.local;
  os_free(&s->mailbox);
  s->mailbox = saved.mailbox;
  saved.mailbox = nullptr;
  s->user_context = saved.user_context;
  s->flags = saved.flags;
  s->record_stream = saved.record_stream;
  s->checkpointed = saved.checkpointed;
  s->no_half_open = saved.no_half_open;
  s->extension_active = saved.extension_active;
}

// After a successful switch the old driver's data goes. A recording stream's
// data holds the open recording file, which only its driver can close: the
// driver's close runs on a copy of the stream, so that the stream itself keeps
// its cache, its state and its new driver's data.
void release_old_local(MAIL_STREAM* stream, SwitchState& saved) {
  os_free(&saved.mailbox);
  if (!saved.local) return;
  if (saved.record_stream && saved.driver && saved.driver->close) {
    MAIL_STREAM scratch = *stream;
    scratch.driver = saved.driver;
    scratch.local = saved.local;
    scratch.record_stream = saved.record_stream;
    scratch.checkpointed = saved.checkpointed;
    scratch.checksum_type = nullptr;
    scratch.uid_map = nullptr;  // the stream keeps its map
    saved.driver->close(&scratch, 0);
    if (scratch.local) os_free(&scratch.local);
    return;
  }
  os_free(&saved.local);
}

void set_open_flags(MAIL_STREAM* stream, long options) {
  constexpr uint32_t from_options = STREAM_LOCKED | STREAM_DEBUG | STREAM_SILENT | STREAM_READ_ONLY |
                                    STREAM_ANONYMOUS | STREAM_SHORT_CACHE | STREAM_HALF_OPEN |
                                    STREAM_RESUME_RECORD;
  uint32_t flags = stream->flags & ~from_options;
  if (options & OP_DEBUG) flags |= STREAM_DEBUG;
  if (options & OP_SILENT) flags |= STREAM_SILENT;
  if (options & OP_READONLY) flags |= STREAM_READ_ONLY;
  if (options & OP_ANONYMOUS) flags |= STREAM_ANONYMOUS;
  if (options & OP_SHORTCACHE) flags |= STREAM_SHORT_CACHE;
  if (options & OP_HALFOPEN) flags |= STREAM_HALF_OPEN;
  if ((options & OP_RECORD) && (options & OP_RESUME)) flags |= STREAM_RESUME_RECORD;
  stream->flags = flags;
  stream->no_half_open = (options & OP_NO_HALFOPEN) ? 1 : 0;
  stream->extension_active = (options & OP_EXTENSION) ? 1 : 0;
}

MAIL_STREAM* fresh_stream(MAIL_DRIVER* driver, const char* name, long options, void* user_context) {
  MAIL_STREAM* stream = new_stream();
  stream->driver = driver;
  stream->mailbox = text_copy(name);
  mail_cache_hook(stream, 0, CH_FREE_ALL);
  stream->uid_validity = now_seconds();
  stream->user_context = user_context ? user_context : mail_setting(nullptr, GET_USER_CONTEXT, nullptr);
  stream->mime = (options & OP_MIME) ? 1 : 0;
  return stream;
}

}  // namespace

bool mail_checkpoint_refused(MAIL_STREAM* stream) {
  if (!stream || !stream->checkpointed || stream->record_stream) return false;
  mm_report("Checkpoint stream not opened for record!", MM_ERROR);
  return true;
}

MAIL_STREAM* mail_open(MAIL_STREAM* stream, const char* name, long options, void* user_context) {
  // The stream is not passed: choosing against its driver would hide exactly
  // the switches between drivers handled below.
  MAIL_DRIVER* driver = mail_find_driver(nullptr, name, (options & OP_SILENT) ? nullptr : "open mailbox");
  if (!driver) return stream;

  bool switching = false;
  SwitchState saved{};
  if (!stream) {
    if (options & OP_PROTOTYPE) return driver->open ? driver->open(nullptr) : nullptr;
    stream = fresh_stream(driver, name, options, user_context);
  } else {
    // Still recording (a reconnect that failed left it so): it stays as it is.
    if ((options & OP_RECORD) && stream->driver == driver && stream->record_stream && stream->local)
      return stream;
    if (stream->driver != driver) {
      if (!(options & (OP_RECORD | OP_RECONNECT))) {
        if (stream->driver && stream->driver->close) stream->driver->close(stream, 0);
        stream->local = nullptr;
        stream->driver = driver;
        mail_cache_release(stream);
        stream->uid_validity = now_seconds();
        stream->uid_last = 0;
      } else if ((options & OP_RECORD) && !stream->checkpointed) {
        mm_report("mail_open: Attempt to record non-checkpointed stream", MM_ERROR);
        return stream;
      } else if (!(options & OP_RECORD) && !stream->record_stream) {
        mm_report("mail_open: Illegal to reconnect a non-record stream", MM_ERROR);
        return stream;
      } else {
        // The cache is kept; the old driver's data stays until the new driver has opened.
        switching = true;
        saved = save_switch(stream);
        if (!(options & OP_RECORD)) stream->checkpointed = 0;
        stream->local = nullptr;
        stream->driver = driver;
      }
    }
    set_name(stream, name);
    if (user_context) stream->user_context = user_context;
  }
  set_open_flags(stream, options);

  // What the cache lists before a reconnect, and which mailbox its UIDs belong to: a SELECT
  // cut short on a lost link has counted otherwise (none, or some of the server's) and may
  // have named another mailbox's UID validity, and the cache goes on recording as it was.
  const uint32_t listed = stream->nmsgs;
  const uint32_t recent = stream->recent;
  const uint32_t uid_validity = stream->uid_validity;
  const uint32_t uid_last = stream->uid_last;
  if (!driver->open || !driver->open(stream)) {
    if (switching || (options & OP_RECONNECT)) {
      stream->nmsgs = listed;
      stream->recent = recent;
      stream->uid_validity = uid_validity;
      stream->uid_last = uid_last;
    }
    if (switching) {
      // Back on its previous driver with its cache, so the offline work is not lost.
      restore_switch(stream, saved);
      return stream;
    }
    if (options & OP_RECONNECT) {
      // Disconnected again, so that the caller can take it back into recording.
      mail_disconnect(stream);
      return stream;
    }
    return mail_close_stream(stream, 0);
  }
  if (!(options & OP_RECORD)) {
    stream->record_stream = 0;
    stream->checkpointed = 0;
  }
  if (switching) release_old_local(stream, saved);
  return stream;
}

MAIL_STREAM* mail_close_stream(MAIL_STREAM* stream, long options) {
  if (!stream) return nullptr;
  if (stream->checkpointed && !stream->record_stream) {
    mm_report("Checkpoint stream not opened for record!", MM_ERROR);
    return nullptr;
  }
  if (stream->driver && stream->driver->close) stream->driver->close(stream, options);
  os_free(&stream->mailbox);
  ++stream->sequence;
  os_free(&stream->flag_string);
  for (char*& flag : stream->user_flags) flag = nullptr;
  mail_cache_release(stream);
  if (stream->use == 0) {
    os_free(&stream->saved_uid_set);
    os_free(&stream->checksum_type);
    os_free(&stream);
  }
  return nullptr;
}

void mail_lock_stream(MAIL_STREAM* stream) {
  if (stream_flag(stream, STREAM_LOCKED)) os_fatal("Lock when already locked");
  stream_set_flag(stream, STREAM_LOCKED, true);
}

void mail_unlock_stream(MAIL_STREAM* stream) {
  if (!stream_flag(stream, STREAM_LOCKED)) os_fatal("Unlock when not locked");
  stream_set_flag(stream, STREAM_LOCKED, false);
}

MAIL_STREAM* mail_blank_stream(MAIL_STREAM* stream) {
  MAIL_STREAM* blank = new_stream();
  if (stream) {
    blank->driver = stream->driver;
  } else if (MAIL_STREAM* prototype = os_default_prototype()) {
    blank->driver = prototype->driver;
  }
  return blank;
}
