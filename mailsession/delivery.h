// Delivery of outgoing mail and of the outbox queue.
//
// MailSession::deliver (declared with the session) sends a built message by
// SMTP or queues it in the outbox queue file; MailSession::smtp_send is the one
// SMTP submission of the client. The operations below walk the queue for the
// Outbox window and for Connect: they are free of any toolkit, so the window is
// a thin view over them. Each queued message is named by its entry's file
// offset, which stays valid while other entries come and go.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class MailSession;
class RWMailFileManager;
struct ADDRESS;

// Results of MailSession::smtp_send.
enum SmtpSendResult : int { smtp_sent = 0, smtp_no_connection = 1, smtp_refused = 2 };

// The first address of the list whose error text is set: a stop box with
// "Connection to server broken" for a 421 reply, else the reply text after its
// three-digit code; true. false (and no box) when no address has an error.
bool show_smtp_recipient_error(const ADDRESS* list);

// One row of the Outbox window.
struct OutboxRow {
  int32_t entry = -1;  // the entry's file offset
  std::string text;    // "%-10.10s %-15.15s %-17.17s": first To name or mailbox, subject, date
};

// What a walk over the queue came to.
enum class OutboxWalk {
  done,        // the walk went through
  no_queue,    // there is no queue object (or no file)
  damaged,     // reading or changing the queue failed: the caller sets the file aside
  unwritable,  // the queue takes no writes now (a full disk): nothing more was sent, all else waits
  missing,     // the entry named is no longer in the queue (nothing was changed)
};

// The rows of the queue in queue order.
OutboxWalk outbox_rows(RWMailFileManager* queue, std::vector<OutboxRow>& rows);
// The same with names and subjects decoded from encoded words through session's decoder.
OutboxWalk outbox_rows(RWMailFileManager* queue, std::vector<OutboxRow>& rows, MailSession* decoder);
// The row text of one queued envelope: recipient, subject and date in fixed
// columns of 10, 15 and 17 characters with a blank between them.
std::string outbox_row_text(const struct ENVELOPE* envelope, MailSession* decoder);
inline constexpr int outbox_row_characters = 10 + 1 + 15 + 1 + 17;

// What delivering went through.
struct OutboxDelivery {
  int sent = 0;
  int not_connected = 0;  // entries kept because there was no connection
  int refused = 0;        // entries kept because the server refused them (the box was shown)
  OutboxWalk walk = OutboxWalk::done;
};

// Sends the entries of the queue (only those whose offsets are in only, when
// only is given) through session's smtp_send (null session: not connected),
// with log_path for entries queued with the log flag. A sent entry is unlinked
// and freed; once per entry kept for want of a connection the box says why:
// "Can't send mail, not connected" while offline, else that the SMTP host could
// not be contacted.
OutboxDelivery outbox_deliver(RWMailFileManager* queue, MailSession* session, const std::string& log_path,
                              const std::set<int32_t>* only);

// Unlinks and frees the entries whose offsets are given.
OutboxWalk outbox_delete(RWMailFileManager* queue, const std::set<int32_t>& entries);

// The header texts of one queued entry for editing.
struct OutboxHeaderTexts {
  std::string to;
  std::string cc;
  std::string subject;
};

// Reads the To, Cc and Subject of the entry at offset entry.
OutboxWalk outbox_read_header(RWMailFileManager* queue, int32_t entry, OutboxHeaderTexts& texts);

// Replaces the entry's To, Cc and Subject by the non-empty texts of edited (To
// and Cc through alias_session's alias expansion when it is given, parsed with
// the host of the old first To address as default host). The changed entry is
// appended first and the old one unlinked and freed only then, so a failure
// keeps the message. *new_entry gets the changed entry's offset. An expansion
// that fails keeps the entry unchanged and answers done with *new_entry = entry.
OutboxWalk outbox_edit(RWMailFileManager* queue, int32_t entry, const OutboxHeaderTexts& edited,
                       MailSession* alias_session, int32_t* new_entry);
