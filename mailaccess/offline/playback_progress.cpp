// The replay's progress notes in the recording, and the questions asked of the server about a
// command that went out in a replay cut off before its answer was read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/offline/record_value.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/os/os.h"

namespace {

// The most messages of a target mailbox looked at for one copy in doubt.
constexpr uint32_t kMaxLookedAt = 10000;

std::string note_text(const char* name, const std::vector<std::string>& values) {
  std::string text = std::string(name) + "\n" + std::to_string(values.size()) + "\n";
  for (const std::string& value : values) text += "string:" + record_encode_value(value) + "\n";
  return text + "\n";
}

bool append_note(PLAYBACK_PROGRESS* progress, const char* name, const std::vector<std::string>& values) {
  if (!progress || progress->fd < 0) return true;  // nothing to note in
  return record_append_committed(progress->fd, note_text(name, values));
}

const char* value_of(const PLAYBACK_ARGUMENT* arg) { return arg && arg->value ? arg->value : ""; }

// Whether the mailbox exists: 1, 0, or -1 when the server cannot be asked.
int mailbox_exists(MAIL_STREAM* stream, const char* mailbox) {
  MAIL_DRIVER* d = stream->driver;
  if (!d || !d->status) return -1;
  MailStatusWatch watch;
  const std::string name = playback_server_name(stream, mailbox);
  if (d->status(stream, name.c_str(), SA_MESSAGES, stream->user_context) && watch.seen) return 1;
  // A refused STATUS means no such mailbox only while the connection still answers.
  return d->ping && d->ping(stream) ? 0 : -1;
}

std::string text_of(const char* text) { return text ? text : ""; }

// What tells a message again in another mailbox: its Message-ID; without one its sender, date
// and subject (a copy carries them all unchanged). Empty when the message has none of them.
std::string message_key(const ENVELOPE* envelope) {
  if (!envelope) return std::string();
  if (envelope->message_id && *envelope->message_id) return "id " + std::string(envelope->message_id);
  const ADDRESS* from = envelope->from;
  std::string sender = from ? text_of(from->mailbox) + "@" + text_of(from->host) : std::string();
  if (sender.empty() && !envelope->date && !envelope->subject) return std::string();
  std::string key = "from " + sender;
  for (const std::string& part : {text_of(envelope->date), text_of(envelope->subject)})
    key += "\n" + std::to_string(part.size()) + " " + part;
  return key;
}

// The keys of the messages a record's sequence names; *without counts those that have none.
std::set<std::string> message_keys(MAIL_STREAM* stream, const PLAYBACK_ARGUMENT* sequence, uint32_t* without) {
  std::set<std::string> keys;
  std::vector<uint32_t> msgnos;
  if (sequence->options & PLAYBACK_UID) {
    uint32_t count = 0;
    uint32_t* uids = mail_expand_uid_set(stream, value_of(sequence), &count);
    for (uint32_t i = 0; uids && i < count; ++i)
      if (uint32_t m = mail_msgno_for_uid(stream, uids[i])) msgnos.push_back(m);
    os_free(&uids);
  } else {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (mail_read_msgno_ranges(stream, value_of(sequence), ranges))
      for (const auto& [low, high] : ranges)
        for (uint32_t m = low; m <= high && msgnos.size() < kMaxLookedAt; ++m) msgnos.push_back(m);
  }
  for (uint32_t m : msgnos) {
    std::string key = message_key(mail_fetchenvelope_full(stream, m, 0));
    if (key.empty()) ++*without;
    else keys.insert(std::move(key));
  }
  return keys;
}

// Whether a copy in doubt reached its target: a message with one of the copied messages' keys
// that came to the target after the copy went out tells it did (a copy lands whole or not at
// all); no new message at all tells it did not.
int copy_landed(MAIL_STREAM* stream, const PLAYBACK_RECORD* record) {
  const PLAYBACK_ARGUMENT* sequence = record->arguments;
  const char* target = value_of(sequence ? sequence->next : nullptr);
  if (!sequence || !*target) return -1;
  uint32_t before = record->uidnext;
  if (before && playback_target_uidnext(stream, target) == before) return 0;
  uint32_t without = 0;
  std::set<std::string> keys = message_keys(stream, sequence, &without);
  if (keys.empty()) return -1;
  // Named as the server knows it: a bare name would open a local mailbox of that name.
  MAIL_STREAM* other =
      mail_open(nullptr, playback_server_name(stream, target).c_str(), OP_READONLY | OP_SILENT, nullptr);
  if (!other) return mailbox_exists(stream, target) == 0 ? 0 : -1;
  std::set<std::string> found;
  uint32_t looked_at = 0;
  bool whole = true;  // every message that could be the copy was looked at
  for (uint32_t m = other->nmsgs; m >= 1; --m) {
    if (++looked_at > kMaxLookedAt) {
      whole = false;
      break;
    }
    if (before && mail_uid(other, m) < before) break;
    std::string key = message_key(mail_fetchenvelope_full(other, m, 0));
    if (keys.count(key)) found.insert(std::move(key));
  }
  mail_close_stream(other, 0);
  // Without the UID from before, only every copied message found tells.
  if (before ? !found.empty() : found.size() >= keys.size() && without == 0) return 1;
  return whole && without == 0 ? 0 : -1;
}

}  // namespace

bool playback_progress_open(PLAYBACK_PROGRESS* progress, const std::string& path) {
  progress->path = path;
  progress->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  off_t size = progress->fd >= 0 ? ::lseek(progress->fd, 0, SEEK_END) : -1;
  if (size < 0) playback_progress_close(progress);
  progress->size = long(size);
  return progress->fd >= 0;
}

void playback_progress_forget(PLAYBACK_PROGRESS* progress) {
  if (progress->fd >= 0 && ::ftruncate(progress->fd, off_t(progress->size)) == 0) os_commit_file(progress->fd);
}

void playback_progress_close(PLAYBACK_PROGRESS* progress) {
  if (progress->fd >= 0) ::close(progress->fd);
  progress->fd = -1;
}

bool playback_note_played(PLAYBACK_PROGRESS* progress, long start, long end) {
  if (start < 0 || end < start) return true;
  return append_note(progress, "played", {std::to_string(start) + "-" + std::to_string(end)});
}

bool playback_note_sent(PLAYBACK_PROGRESS* progress, long start, uint32_t uidnext) {
  if (start < 0) return true;
  return append_note(progress, "sent", {std::to_string(start), std::to_string(uidnext)});
}

std::string playback_sent_note_text(long start, uint32_t uidnext) {
  return note_text("sent", {std::to_string(start), std::to_string(uidnext)});
}

std::string playback_server_name(const MAIL_STREAM* stream, const char* mailbox) {
  std::string name = mailbox ? mailbox : "";
  const char* own = stream->mailbox;
  const char* close = own && own[0] == '{' ? std::strchr(own, '}') : nullptr;
  if (name.empty() || name[0] == '{' || !close) return name;
  return std::string(own, std::size_t(close - own + 1)) + name;
}

uint32_t playback_target_uidnext(MAIL_STREAM* stream, const char* mailbox) {
  MAIL_DRIVER* d = stream->driver;
  if (!d || !d->status || !mailbox || !*mailbox) return 0;
  MailStatusWatch watch;
  const std::string name = playback_server_name(stream, mailbox);
  if (!d->status(stream, name.c_str(), SA_UIDNEXT, stream->user_context) || !watch.seen ||
      !(watch.status.flags & SA_UIDNEXT))
    return 0;
  // The maker's dialect names the last UID given, the standard the next one.
  return watch.status.uidnext + (stream->extension_active ? 1 : 0);
}

int playback_landed(MAIL_STREAM* stream, const PLAYBACK_RECORD* record) {
  const PLAYBACK_ARGUMENT* a = record->arguments;
  const char* first = value_of(a);
  const char* second = value_of(a ? a->next : nullptr);
  switch (playback_operation_code(record->name)) {
    case 2:  // copy
      return copy_landed(stream, record);
    case 3:  // create
      return mailbox_exists(stream, first);
    case 4: {  // delete
      int exists = mailbox_exists(stream, first);
      return exists < 0 ? -1 : !exists;
    }
    case 7: {  // rename
      int old_exists = mailbox_exists(stream, first);
      if (old_exists != 0) return old_exists < 0 ? -1 : 0;
      return mailbox_exists(stream, second);
    }
    default:
      return 0;  // a flag change lands the same when sent again
  }
}
