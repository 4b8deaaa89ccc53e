// The outbox queue walks of the Outbox window and of Connect: listing,
// delivering, deleting and editing queued messages by their entry offsets.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"
#include "mailsession/delivery.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_app.h"
#include "mailsession/text_width.h"

namespace {

// Releases what one iterator step handed out.
struct EntryRecords {
  ENVELOPE* env = nullptr;
  BODY* body = nullptr;
  int32_t log = 0, oxa = 0, receipt = 0;
  ~EntryRecords() { release(); }
  void release() {
    if (env && env != reinterpret_cast<ENVELOPE*>(-1)) mail_envelope_release(&env);
    env = nullptr;
    mail_body_release(&body);
  }
};

// Why an entry stayed queued for want of a connection: no window is connected
// (or there is no session), or the SMTP server did not answer.
std::string not_sent_text(const MailSession* session) {
  if (!session || !session_app().connected()) return "Can't send mail, not connected";
  const char* const* hosts = session->smtp_host_list();
  return std::string("Could not contact Mail Delivery host ") + (hosts && hosts[0] ? hosts[0] : "");
}

// Ends a batch of SMTP submissions on every way out.
struct SmtpBatch {
  MailSession* session;
  explicit SmtpBatch(MailSession* s) : session(s) {
    if (session) session->begin_smtp_batch();
  }
  ~SmtpBatch() {
    if (session) session->end_smtp_batch();
  }
};

// Delivery is at-least-once: a crash between the server's acceptance of a
// message and its entry leaving the queue sends that message again next
// time. Each sent entry is taken out of the file at once (written and
// flushed), so a killed program resends at most the message in flight. The
// queue file's commits to the disk are gathered and made every commit_every
// messages and at the end, instead of two per message, so a crash of the
// machine may resend up to that many. Only the queue file's own are gathered,
// known by the file's identity: every other file (the sent-mail log, a
// mailbox) commits at once.
constexpr int commit_every = 64;

class GroupCommit {
 public:
  explicit GroupCommit(RWMailFileManager* queue) : queue_(queue), outer_(os_set_commit_hook(gather)) {
    current_ = this;
  }
  ~GroupCommit() {
    sync();
    os_set_commit_hook(outer_);
    current_ = nullptr;
  }
  // Makes the gathered commit now, through the queue's own descriptor; false
  // when the file system refused it.
  bool sync() {
    if (!pending_) return true;
    pending_ = false;
    os_set_commit_hook(outer_);
    const bool ok = queue_->commit();
    os_set_commit_hook(gather);
    return ok;
  }
  // Called after each message; commits when the window is full.
  bool step() { return ++count_ % commit_every ? true : sync(); }

 private:
  static int gather(int fd) {
    GroupCommit* self = current_;
    if (self && self->queue_->is_file_of(fd)) {
      self->pending_ = true;
      return 0;
    }
    os_set_commit_hook(self ? self->outer_ : nullptr);
    const int rc = os_commit_file(fd);
    os_set_commit_hook(gather);
    return rc;
  }

  static inline GroupCommit* current_ = nullptr;
  RWMailFileManager* queue_;
  os_commit_hook outer_;
  bool pending_ = false;
  int count_ = 0;
};

std::string shown(const char* text, MailSession* decoder) {
  if (!text) return {};
  if (!decoder || !decoder->header_decoding) return text;
  return decoder->decode_header(text);
}

// Nothing a row shows may break the row: control characters become blanks.
std::string flat(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// Walks to the entry at offset entry with next_entry; found tells whether it was there.
OutboxWalk find_entry(RWMailFileManager* queue, int32_t entry, EntryRecords& records, bool& found) {
  found = false;
  if (queue->rewind() == 0) return OutboxWalk::damaged;
  for (;;) {
    records.release();
    const OutboxRead read = queue->next_entry(&records.env, &records.body, &records.log, &records.oxa,
                                              &records.receipt);
    if (read == OutboxRead::error) return OutboxWalk::damaged;
    if (read == OutboxRead::end) return OutboxWalk::done;
    if (queue->current() == entry) {
      found = true;
      return OutboxWalk::done;
    }
  }
}

// The offset of the queue's last entry, -1 when it is empty, 0 when the queue cannot be read.
int32_t last_entry(RWMailFileManager* queue) {
  if (queue->rewind() == 0) return 0;
  int32_t last = -1;
  for (;;) {
    OutBoxEntry fields;
    const OutboxRead read = queue->next_entry_header(fields);
    if (read == OutboxRead::error) return 0;
    if (read == OutboxRead::end) return last;
    last = queue->current();
  }
}

// The edited list replaces the old one when it gives any address.
bool replace_list(ADDRESS** list, const std::string& text, MailSession* alias_session, const char* host,
                  bool& expansion_failed) {
  if (text.find_first_not_of(" \t") == std::string::npos) return false;
  std::string line = text;
  if (alias_session) {
    std::optional<std::string> expanded = alias_session->expand_aliases(text.c_str());
    if (!expanded) {
      expansion_failed = true;
      return false;
    }
    line = *expanded;
  }
  if (line.find_first_not_of(" \t") == std::string::npos) return false;
  ADDRESS* parsed = nullptr;
  rfc822_parse_address_list(&parsed, line.c_str(), host);
  if (!parsed) return false;
  mail_address_release(list);
  *list = parsed;
  return true;
}

}  // namespace

std::string outbox_row_text(const ENVELOPE* env, MailSession* decoder) {
  std::string name;
  if (env && env->to) {
    name = shown(env->to->personal, decoder);
    if (name.empty() && env->to->mailbox) name = env->to->mailbox;
  }
  const std::string subject = env && env->subject ? shown(env->subject, decoder) : std::string(" ");
  const std::string date = env && env->date ? std::string(env->date) : std::string(" ");
  // "%-10.10s %-15.15s %-17.17s" counted in columns of the fixed-pitch list,
  // so that no character is cut in half and the columns line up.
  return text_column(flat(name), 10) + " " + text_column(flat(subject), 15) + " " +
         text_column(flat(date), 17);
}

OutboxWalk outbox_rows(RWMailFileManager* queue, std::vector<OutboxRow>& rows) {
  return outbox_rows(queue, rows, nullptr);
}

OutboxWalk outbox_rows(RWMailFileManager* queue, std::vector<OutboxRow>& rows, MailSession* decoder) {
  rows.clear();
  if (!queue) return OutboxWalk::no_queue;
  if (queue->rewind() == 0) return OutboxWalk::damaged;
  for (;;) {
    ENVELOPE* env = nullptr;
    const OutboxRead read = queue->next_envelope(&env);
    if (read == OutboxRead::error) {
      rows.clear();
      return OutboxWalk::damaged;
    }
    if (read == OutboxRead::end) return OutboxWalk::done;
    rows.push_back({queue->current(), outbox_row_text(env, decoder)});
    mail_envelope_release(&env);
  }
}

OutboxDelivery outbox_deliver(RWMailFileManager* queue, MailSession* session, const std::string& log_path,
                              const std::set<int32_t>* only) {
  OutboxDelivery result;
  if (!queue) {
    result.walk = OutboxWalk::no_queue;
    return result;
  }
  if (queue->rewind() == 0) {
    result.walk = OutboxWalk::damaged;
    return result;
  }
  SmtpBatch batch(session);
  GroupCommit commits(queue);
  // Sent entries leave the chain at once; their space is given back after the
  // walk (all at once by emptying the file when nothing is left in it).
  std::vector<int32_t> unlinked;
  for (;;) {
    EntryRecords records;
    const OutboxRead read =
        queue->next_entry(&records.env, &records.body, &records.log, &records.oxa, &records.receipt);
    if (read == OutboxRead::error) {
      result.walk = OutboxWalk::damaged;
      return result;
    }
    if (read == OutboxRead::end) break;
    if (only && !only->count(queue->current())) continue;
    // A message sent whose removal cannot be written would go again at the next delivery:
    // while the queue takes no writes nothing more is sent, and all of it waits.
    if (!queue->takes_writes()) {
      result.walk = OutboxWalk::unwritable;
      return result;  // the space of entries sent before stays taken until the queue empties
    }
    const int sent = session ? session->smtp_send(records.env, records.body,
                                                  records.log && !log_path.empty() ? log_path.c_str() : nullptr,
                                                  records.oxa != 0, records.receipt != 0)
                             : smtp_no_connection;
    if (sent == smtp_sent) {
      ++result.sent;
      if (queue->unlink_current() != 1 || !commits.step()) {
        result.walk = OutboxWalk::damaged;
        return result;
      }
      unlinked.push_back(queue->current());
    } else if (sent == smtp_no_connection) {
      ++result.not_connected;
      session_app().error_box(not_sent_text(session).c_str());
    } else {
      ++result.refused;
    }
  }
  if (!commits.sync()) {
    result.walk = OutboxWalk::damaged;
    return result;
  }
  if (!unlinked.empty()) {
    const int left = queue->has_entries();
    bool freed = left >= 0;
    if (left == 0)
      freed = queue->reset();
    else
      for (int32_t entry : unlinked) freed = queue->deallocate_entry(entry) > 0 && freed;
    if (!freed || !commits.sync()) result.walk = OutboxWalk::damaged;
  }
  return result;
}

OutboxWalk outbox_delete(RWMailFileManager* queue, const std::set<int32_t>& entries) {
  if (!queue) return OutboxWalk::no_queue;
  if (queue->rewind() == 0) return OutboxWalk::damaged;
  for (;;) {
    OutBoxEntry fields;
    const OutboxRead read = queue->next_entry_header(fields);
    if (read == OutboxRead::error) return OutboxWalk::damaged;
    if (read == OutboxRead::end) return OutboxWalk::done;
    if (!entries.count(queue->current())) continue;
    if (queue->unlink_current() != 1 || queue->deallocate_current() <= 0) return OutboxWalk::damaged;
  }
}

OutboxWalk outbox_read_header(RWMailFileManager* queue, int32_t entry, OutboxHeaderTexts& texts) {
  texts = {};
  if (!queue) return OutboxWalk::no_queue;
  EntryRecords records;
  bool found = false;
  const OutboxWalk walk = find_entry(queue, entry, records, found);
  if (walk != OutboxWalk::done) return walk;
  if (!found) return OutboxWalk::missing;
  if (records.env->to) rfc822_format_address_list(texts.to, records.env->to);
  if (records.env->cc) rfc822_format_address_list(texts.cc, records.env->cc);
  if (records.env->subject) texts.subject = records.env->subject;
  return OutboxWalk::done;
}

OutboxWalk outbox_edit(RWMailFileManager* queue, int32_t entry, const OutboxHeaderTexts& edited,
                       MailSession* alias_session, int32_t* new_entry) {
  if (new_entry) *new_entry = entry;
  if (!queue) return OutboxWalk::no_queue;
  EntryRecords records;
  bool found = false;
  const OutboxWalk walk = find_entry(queue, entry, records, found);
  if (walk != OutboxWalk::done) return walk;
  if (!found) return OutboxWalk::missing;

  ENVELOPE* env = records.env;
  std::string host = env->to && env->to->host ? env->to->host : "";
  if (host.empty() && alias_session) host = alias_session->sender_host();
  bool expansion_failed = false;
  bool changed = replace_list(&env->to, edited.to, alias_session, host.c_str(), expansion_failed);
  if (!expansion_failed) changed |= replace_list(&env->cc, edited.cc, alias_session, host.c_str(), expansion_failed);
  if (expansion_failed) return OutboxWalk::done;  // the user was told; the entry stays as it was
  if (edited.subject.find_first_not_of(" \t") != std::string::npos) {
    std::string subject = edited.subject;
    for (char& c : subject)
      if (c == '\r' || c == '\n') c = ' ';
    os_free(&env->subject);
    env->subject = text_copy(subject.c_str());
    changed = true;
  }
  if (!changed) return OutboxWalk::done;
  if (alias_session && MailSession::envelope_needs_encoding(env)) alias_session->encode_headers(env);

  // The changed message is queued first; the old one goes only once it is safe.
  if (!queue->append(env, records.body, nullptr, 0, records.log, records.oxa, records.receipt))
    return OutboxWalk::damaged;
  const int32_t appended = last_entry(queue);
  if (appended <= 0) return OutboxWalk::damaged;
  if (queue->unlink(entry) != 1 || queue->deallocate_entry(entry) <= 0) return OutboxWalk::damaged;
  if (new_entry) *new_entry = appended;
  return OutboxWalk::done;
}
