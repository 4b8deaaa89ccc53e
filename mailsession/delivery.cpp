// Delivery of a built message: by SMTP while connected, else into the outbox.
#include "mailsession/delivery.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_app.h"
#include "mailsession/session_window.h"

namespace {

constexpr const char outbox_text[] = "Putting Message In Your OutBox";
constexpr const char outbox_write_error[] = "Error writing message to outbox";
constexpr const char broken_text[] = "Connection to server broken";

long reply_code(const char* reply) { return reply ? std::strtol(reply, nullptr, 10) : 0; }

// The reply text after its three-digit code (a blank after the code kept).
std::string after_code(const std::string& reply) { return reply.size() > 3 ? reply.substr(3) : std::string(); }

// Appends the message to the outbox queue; the user is told when it cannot be.
bool queue_message(ENVELOPE* envelope, BODY* body, bool log, bool attachment_format, bool return_receipt) {
  RWMailFileManager* queue = session_app().outbox();
  if (!queue || !queue->append(envelope, body, nullptr, 0, log, attachment_format, return_receipt)) {
    // A failed append leaves the queue as it was: nothing queued before is lost.
    session_app().error_box(outbox_write_error);
    return false;
  }
  return true;
}

}  // namespace

bool show_smtp_recipient_error(const ADDRESS* list) {
  for (const ADDRESS* a = list; a; a = a->next) {
    if (!a->error) continue;
    if (reply_code(a->error) == 421)
      session_app().error_box(broken_text);
    else
      session_app().error_box(after_code(a->error).c_str());
    return true;
  }
  return false;
}

bool MailSession::deliver(ENVELOPE* envelope, BODY* body, const char* sender_host, bool queue_only,
                          bool attachment_format, bool log, bool return_receipt, int ignored, bool* queued) {
  (void)sender_host, (void)ignored;
  if (queued) *queued = false;
  if (!session_app().connected() || queue_only) {
    set_status(outbox_text);
    if (!attachment_format && envelope_needs_encoding(envelope)) encode_headers(envelope);
    if (!queue_message(envelope, body, log, attachment_format, return_receipt)) return false;
    session_app().refresh_outbox_window();
    if (queued) *queued = true;
    return true;
  }

  const std::string log_path = log ? session_app().log_file() : std::string();
  if (!attachment_format && envelope_needs_encoding(envelope)) encode_headers(envelope);
  switch (smtp_send(envelope, body, log ? log_path.c_str() : nullptr, attachment_format, return_receipt)) {
    case smtp_sent:
      set_status("Message Sent");
      return true;
    case smtp_no_connection: {
      const char* const* hosts = smtp_host_list();
      std::string text = std::string("     Could Not Contact your\nMail Delivery [SMTP] server ") +
                         (hosts && hosts[0] ? hosts[0] : "") + ".\n" + outbox_text + ".";
      session_app().error_box(text.c_str());
      set_status("Failed to contact Mail Delivery host");
      delivery_failure_shown = true;
      if (!queue_message(envelope, body, log, attachment_format, return_receipt)) return false;
      session_app().show_outbox_window();
      session_app().refresh_outbox_window();
      if (queued) *queued = true;
      return true;
    }
    default:
      return false;  // the user has been told why
  }
}

int MailSession::smtp_send(ENVELOPE* envelope, BODY* body, const char* log_path, bool attachment_format,
                           bool return_receipt) {
  last_smtp_reply.clear();
  // The network is there while any window is connected, whether or not this
  // session's own mailbox is: SMTP does not go through it.
  if (!session_app().connected()) return smtp_no_connection;
  if (!envelope) return smtp_refused;
  SMTP_STREAM* smtp = smtp_batch;
  smtp_batch = nullptr;
  if (!smtp) {
    const std::string mail_host = session_app().mail_host();
    refresh_smtp_hosts();
    const long options = SMTP_OPTION_STARTTLS | (session_app().debug() ? SMTP_OPTION_DEBUG : 0L);
    smtp = smtp_connect(smtp_host_list(), options, mail_host.c_str());
  }
  if (!smtp) return smtp_no_connection;
  // Commands and the message go out in small writes, each answered before the
  // next: without this every message would wait for the peer's delayed ACK.
  if (smtp->connection && smtp->connection->socket >= 0) {
    int one = 1;
    setsockopt(smtp->connection->socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  const long total =
      body && body->type == TYPE_MULTIPART ? body_size_estimate(body->contents.part) : body ? body->bytes : 0;
  if (window) window->begin_busy_with_total(total);
  tcp_set_owner_stream(smtp->connection, stream);

  const int sent = smtp_send_message(smtp, "MAIL", envelope, body, log_path,
                                     attachment_format ? SMTP_KIND_OXA : SMTP_KIND_MIME, return_receipt);
  last_smtp_reply = smtp->reply;
  if (sent) {
    if (window) window->end_busy();
    keep_or_quit(smtp);
    // A later delivery (the outbox's) went out: the failure is no longer true.
    if (delivery_failure_shown) set_status("Message Sent");
    delivery_failure_shown = false;
    return smtp_sent;
  }
  if (!show_smtp_recipient_error(envelope->to) && !show_smtp_recipient_error(envelope->cc) &&
      !show_smtp_recipient_error(envelope->bcc)) {
    // Not a refused recipient (MAIL FROM or DATA refused, the connection
    // dropped): the server's own words say what went wrong.
    const std::string reply = smtp->reply;
    if (reply_code(reply.c_str()) == 421)
      session_app().error_box(broken_text);
    else
      session_app().error_box(("Message not sent:\n" + (reply.empty() ? std::string("no reply") : reply)).c_str());
  }
  if (window) window->end_busy();
  // A refusal keeps a batch's connection when it still answers; a broken one goes.
  if (reply_code(smtp->reply.c_str()) == 421 || !smtp->connection || smtp->connection->socket < 0) {
    smtp_quit(smtp);
  } else {
    keep_or_quit(smtp);
  }
  return smtp_refused;
}

void MailSession::keep_or_quit(SMTP_STREAM* smtp) {
  if (smtp_batching)
    smtp_batch = smtp;
  else
    smtp_quit(smtp);
}

void MailSession::begin_smtp_batch() { smtp_batching = true; }

void MailSession::end_smtp_batch() {
  smtp_batching = false;
  smtp_batch = smtp_quit(smtp_batch);
}

long MailSession::body_size_estimate(const PART* parts) {
  long sum = 0;
  for (const PART* part = parts; part; part = part->next) {
    const BODY& b = part->body;
    if (b.type == TYPE_MULTIPART)
      sum += body_size_estimate(b.contents.part);
    else if (b.encoding == ENC_BINARY)
      sum += static_cast<long>(static_cast<double>(b.bytes) * 1.3);
    else
      sum += static_cast<long>(b.bytes);
  }
  return sum;
}
