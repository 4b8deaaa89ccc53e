// What the composer and its commands ask of the mail session for outgoing mail:
// the reply and forward texts of a message, sending, and the text of messages
// dropped on the attachment pane. One place, so the windows do not depend on
// how the session spells these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AttachmentList;
class MailSession;

// Reply-To addresses of the message, joined by ", ".
std::string compose_reply_address(MailSession& session, long msgno);
// Every To and Cc address but the sender's and repeats, joined by ", ".
std::string compose_reply_all_recipients(MailSession& session, long msgno);
std::optional<std::string> compose_reply_subject(MailSession& session, long msgno);
std::optional<std::string> compose_forward_subject(MailSession& session, long msgno);

// Everything a send hands to the session.
struct ComposeSendRequest {
  std::string to, subject, cc, bcc;
  std::string body;
  AttachmentList* attachments = nullptr;  // not owned; may be null
  size_t deleted_count = 0;
  bool queue_only = false;
  bool log = false;
  int32_t mode = 1;
  bool quoted_printable = false;
  bool attachment_format = false;
  bool return_receipt = false;
};
// Builds and delivers (or queues) the message; false when it was refused (the
// session has told the user why). queued is set when it went to the outbox.
bool compose_send(MailSession& session, const ComposeSendRequest& request, bool* queued);

// The messages' headers and texts joined as one mail file; no "From " lines
// when no_from_lines. nullopt when nothing could be joined.
std::optional<std::string> compose_concatenate_messages(MailSession& session, const std::vector<long>& msgnos,
                                                        bool no_from_lines);

// The message's UID and the mailbox's UID validity, so that a reply can mark
// the right message even after other messages were expunged; 0 when unknown.
struct MessageIdentity {
  uint32_t uid = 0;
  uint32_t uid_validity = 0;
};
MessageIdentity compose_message_identity(MailSession& session, long msgno);
// Marks the message of that identity \Answered; nothing when it is gone or the
// mailbox was renumbered (another UID validity). Answers whether it marked.
bool compose_mark_answered(MailSession& session, const MessageIdentity& identity);
