/*
 * Gives the composer thin, session-independent calls for reply and forward texts, for sending, for
 * joining dropped messages into one mail file, and for marking the answered message. Each call
 * forwards to MailSession and turns the session's out-parameters and integer flags into return
 * values and bools. A reply first records a MessageIdentity with compose_message_identity and
 * later passes it to compose_mark_answered, so the mark lands on the same message even when
 * message numbers have shifted in between.
 */
#include "msgwindows/composer/compose_session_calls.h"

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/outgoing_message.h"
#include "msgwindows/attach/record/attachment_list.h"

std::string compose_reply_address(MailSession& session, long msgno) { return session.reply_address(msgno); }

// The session fills out; an empty string means it found no recipients.
std::string compose_reply_all_recipients(MailSession& session, long msgno) {
  std::string out;
  session.reply_all_recipients(msgno, out);
  return out;
}

std::optional<std::string> compose_reply_subject(MailSession& session, long msgno) {
  return session.reply_subject(msgno);
}

std::optional<std::string> compose_forward_subject(MailSession& session, long msgno) {
  return session.forward_subject(msgno);
}

bool compose_send(MailSession& session, const ComposeSendRequest& request, bool* queued) {
  SendOptions options;
  options.mode = request.mode;
  // The session takes these options as 0 or 1 integers, not bools.
  options.quoted_printable = request.quoted_printable ? 1 : 0;
  options.attachment_format = request.attachment_format ? 1 : 0;
  options.return_receipt = request.return_receipt ? 1 : 0;
  bool went_to_outbox = false;
  const bool sent = session.send(request.to.c_str(), request.subject.c_str(), request.cc.c_str(), request.bcc.c_str(),
                                 request.body.c_str(), request.body.size(), request.attachments,
                                 static_cast<int>(request.deleted_count), request.queue_only, &went_to_outbox, 0,
                                 request.log, options);
  // queued may be null; went_to_outbox is still passed, so the session always has somewhere to
  // write.
  if (queued) *queued = went_to_outbox;
  return sent;
}

std::optional<std::string> compose_concatenate_messages(MailSession& session, const std::vector<long>& msgnos,
                                                        bool no_from_lines) {
  // An empty selection never reaches the session.
  if (msgnos.empty()) return std::nullopt;
  // The session reports the joined length here, but the returned string already carries its size,
  // so the value is not used.
  size_t length = 0;
  return session.concatenate_messages(msgnos.data(), static_cast<int>(msgnos.size()), &length, no_from_lines);
}

MessageIdentity compose_message_identity(MailSession& session, long msgno) {
  MessageIdentity identity;
  // Message numbers run from 1 to nmsgs; anything outside that range, or a missing stream, gives
  // the all-zero identity.
  if (!session.stream || msgno <= 0 || msgno > static_cast<long>(session.stream->nmsgs)) return identity;
  identity.uid = mail_uid(session.stream, static_cast<uint32_t>(msgno));
  identity.uid_validity = session.stream->uid_validity;
  return identity;
}

bool compose_mark_answered(MailSession& session, const MessageIdentity& identity) {
  // A UID of 0 is the unknown identity from compose_message_identity.
  if (!session.stream || identity.uid == 0) return false;
  // After a UID validity change the stored UID may name a different message, so nothing is marked.
  if (session.stream->uid_validity != identity.uid_validity) return false;
  const uint32_t msgno = mail_msgno_for_uid(session.stream, identity.uid);
  // 0 means no message in the mailbox has that UID any more, for example because it was expunged.
  if (msgno == 0) return false;
  session.mark_answered(static_cast<long>(msgno));
  return true;
}
