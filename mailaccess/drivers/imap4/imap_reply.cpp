// Reading and classifying server lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// Mutable arrays because the reply fields are char pointers; a "+" line points its key here so it
// fails the way BAD does.
char bad_key[] = "BAD";
char continue_text[] = "Ready for more command";

// The start of the next blank-separated token at or after p, NUL-ending it;
// *rest is set after it (past one blank), or at the end of the text.
char* next_token(char* p, char** rest) {
  while (*p == ' ') ++p;
  // At the end of the text there is no token, and rest is left on the terminating NUL, so the
  // caller sees an empty rest. For example, " A1 OK done" gives "A1", with rest at "OK done".
  if (!*p) {
    *rest = p;
    return nullptr;
  }
  char* token = p;
  while (*p && *p != ' ') ++p;
  if (*p) *p++ = '\0';
  *rest = p;
  return token;
}

}  // namespace

IMAP_CONNECTION* imap_connection_create() { return new IMAP_CONNECTION; }

// Accepts a null record. Nulling the caller's pointer makes a second release do nothing.
void imap_connection_release(IMAP_CONNECTION** record) {
  if (!*record) return;
  tcp_close_stream((*record)->connection);
  os_free(&(*record)->list_prefix);
  delete *record;
  *record = nullptr;
}

// Only the connection goes; the record stays. The null connection ends the read loop in
// imap_wait_reply.
void imap_close_connection(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local || !local->connection) return;
  tcp_close_stream(local->connection);
  local->connection = nullptr;
}

void imap_drop_connection(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local || !local->connection) return;
  // Read before closing, because closing releases the connection these come from.
  const uint32_t bytes = local->connection->byte_count;
  const bool quiet = local->connection->quiet_abort != 0;
  imap_close_connection(stream);
  // Told as the transport tells a connection it gave up.
  if (!quiet) mm_netwait(stream, bytes, NETWAIT_LOST);
}

// True means refused: there is no connection record, and the made-up CLOSED reply's text has been
// reported as an error.
bool imap_refused_without_connection(MAIL_STREAM* stream) {
  if (stream && imap_local(stream)) return false;
  mm_report(imap_no_connection_reply()->text, MM_ERROR);
  return true;
}

namespace {

// An untagged NO made up here, in a slot of its own rather than the stream's.
IMAP_REPLY* made_up_no(IMAP_REPLY& reply, char* text) {
  // Static so the returned reply's pointers outlive the call.
  static char tag[] = "*";
  static char key[] = "NO";
  reply.tag = tag;
  reply.key = key;
  reply.text = text;
  return &reply;
}

}  // namespace

IMAP_REPLY* imap_no_connection_reply() {
  // Not the stream's reply slot: without a record there is none.
  static char text[] = "[CLOSED] Not connected to the mail server: Connect first";
  static IMAP_REPLY reply;
  return made_up_no(reply, text);
}

IMAP_REPLY* imap_unsendable_name_reply() {
  static char text[] = "Mailbox name is not valid UTF-8";
  static IMAP_REPLY reply;
  return made_up_no(reply, text);
}

// The one reply slot of the connection is reused, so its fields are cleared first and a failed
// split leaves no stale tag. A missing line means the read failed: the connection is closed and
// null is answered.
IMAP_REPLY* imap_split_reply(MAIL_STREAM* stream, std::optional<std::string> line) {
  IMAP_CONNECTION* local = imap_local(stream);
  IMAP_REPLY& reply = local->reply;
  reply.continuation.clear();
  reply.tag = reply.key = reply.text = nullptr;
  if (!line) {
    reply.line.clear();
    imap_close_connection(stream);
    return nullptr;
  }
  reply.line = std::move(*line);
  if (stream_flag(stream, STREAM_DEBUG)) mm_trace(stream, reply.line.c_str());

  char* rest = nullptr;
  // Tag, key and text point into reply.line and stay valid only until the next split.
  reply.tag = next_token(reply.line.data(), &rest);
  if (!reply.tag) {
    mm_report("IMAP server sent a blank line", MM_WARNING);
    return nullptr;
  }
  if (std::strcmp(reply.tag, "+") == 0) {
    reply.key = bad_key;  // a continuation nobody asked for fails like BAD
    reply.text = *rest ? rest : continue_text;
    return &reply;
  }
  reply.key = next_token(rest, &rest);
  if (!reply.key) {
    imap_log(imap_format("Missing IMAP reply key: %.80s", reply.tag));
    return nullptr;
  }
  // The key is upper-cased so later comparisons with "OK", "NO" and "BAD" ignore its case.
  text_upper(reply.key);
  reply.text = rest;
  return &reply;
}

// With a null tag, the first untagged line is answered; otherwise untagged lines are handled and
// skipped until the matching tag arrives.
IMAP_REPLY* imap_wait_reply(MAIL_STREAM* stream, const char* tag) {
  IMAP_CONNECTION* local = imap_local(stream);
  while (local->connection) {
    IMAP_REPLY* reply = imap_split_reply(stream, tcp_read_line(local->connection));
    // A blank or keyless line is skipped. A failed read has closed the connection, which ends the
    // loop.
    if (!reply) continue;
    if (std::strcmp(reply->tag, "+") == 0) return reply;
    if (std::strcmp(reply->tag, "*") == 0) {
      imap_handle_untagged(stream, reply);
      if (!tag) {
        imap_judge_answer(stream);
        return reply;
      }
      continue;
    }
    if (tag && std::strcmp(reply->tag, tag) == 0) {
      imap_judge_answer(stream);
      return reply;
    }
    imap_log(imap_format("Unexpected tagged response: %.80s %.80s %.80s", reply->tag, reply->key,
                         reply->text));
  }
  imap_judge_answer(stream);
  return imap_fake_reply(stream, tag, "IMAP connection broken (server response)");
}

// The connection is closed first, then a "tag NO [CLOSED] text" line is split into the
// connection's reply slot. A text that overflows the 256-byte buffer is cut short.
IMAP_REPLY* imap_fake_reply(MAIL_STREAM* stream, const char* tag, const char* text) {
  mm_notice(stream, text, 4);
  imap_close_connection(stream);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s NO [CLOSED] %s", tag ? tag : "*", text);
  return imap_split_reply(stream, std::string(buf));
}

// PREAUTH counts as success only when untagged; BAD and unknown keys are logged and count as
// failure.
long imap_reply_ok(MAIL_STREAM* /*stream*/, IMAP_REPLY* reply) {
  if (std::strcmp(reply->key, "OK") == 0) return 1;
  if (std::strcmp(reply->tag, "*") == 0 && std::strcmp(reply->key, "PREAUTH") == 0) return 1;
  if (std::strcmp(reply->key, "NO") == 0) return 0;
  if (std::strcmp(reply->key, "BAD") == 0)
    imap_log(imap_format("IMAP error: %.80s", reply->text));
  else
    imap_log(imap_format("Unexpected IMAP response: %.80s %.80s", reply->key, reply->text));
  return 0;
}
