// The imap4 driver's AUTHENTICATE exchange: each registered authenticator the
// server announced gets its turn, its challenges read from "+" lines and its
// responses sent as base64 lines that never reach a trace or the log.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/tcp/tcp.h"

namespace {

bool is_continuation(const std::string& line) { return !line.empty() && line[0] == '+' && (line.size() == 1 || line[1] == ' '); }

bool is_reply_to(IMAP_CONNECTION* local, const char* tag) {
  return local->reply.tag && std::strcmp(local->reply.tag, tag) == 0;
}

// Cancels the exchange: the server then ends the command with its tagged answer.
bool send_cancel(MAIL_STREAM* stream) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (stream_flag(stream, STREAM_DEBUG)) mm_trace(stream, "*");
  return local->connection && tcpsout(local->connection, "*\r\n", 3);
}

// Reads to the tagged end of the command; a further challenge is refused.
IMAP_REPLY* finish_exchange(MAIL_STREAM* stream, const char* tag) {
  IMAP_CONNECTION* local = imap_local(stream);
  while (!is_reply_to(local, tag)) {
    IMAP_REPLY* reply = imap_wait_reply(stream, tag);
    if (std::strcmp(reply->tag, "+") != 0) return reply;
    if (!send_cancel(stream)) return imap_fake_reply(stream, tag, "IMAP connection broken (authenticate)");
  }
  return &local->reply;
}

}  // namespace

char* imap_read_challenge(MAIL_STREAM* stream, uint32_t* length) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (length) *length = 0;
  while (local->connection) {
    std::optional<std::string> line = tcp_read_line(local->connection);
    std::string copy = line ? *line : std::string();
    IMAP_REPLY* reply = imap_split_reply(stream, std::move(line));
    if (!reply) continue;  // a blank line, or the connection is gone
    if (is_continuation(copy)) {
      uint32_t size = 0;
      const char* text = copy.size() > 2 ? copy.c_str() + 2 : "";
      char* challenge = rfc822_base64_decode(text, static_cast<uint32_t>(std::strlen(text)), &size);
      if (challenge && length) *length = size;
      return challenge;
    }
    if (std::strcmp(reply->tag, "*") != 0) return nullptr;  // the command's end stays in the reply slot
    imap_handle_untagged(stream, reply);
  }
  return nullptr;
}

int imap_respond(MAIL_STREAM* stream, const char* data, uint32_t length) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local->connection) return 0;
  uint32_t size = 0;
  char* encoded = rfc822_binary(data, length, &size);
  // The encoder breaks long texts into lines; the server takes one line per response.
  std::string line;
  line.reserve(size);
  for (uint32_t i = 0; i < size; ++i)
    if (encoded[i] != '\r' && encoded[i] != '\n') line += encoded[i];
  std::memset(encoded, 0, size);
  os_free(&encoded);
  line += "\r\n";
  int sent = tcpsout(local->connection, line.data(), line.size());
  std::fill(line.begin(), line.end(), '\0');
  return sent;
}

void imap_authenticate(MAIL_STREAM* stream, NETWORK_NAME* name, long& trials) {
  IMAP_CONNECTION* local = imap_local(stream);
  int position = 0;
  for (AUTH_MECHANISM* auth = mail_authenticators(); auth && position < IMAP_AUTHENTICATORS && local->connection;
       auth = auth->next, ++position) {
    if (!(local->flags & (IMAP_AUTH_FIRST << position))) continue;
    char tag[16];
    std::snprintf(tag, sizeof tag, "A%05lu", static_cast<unsigned long>(stream->tag_counter++));
    std::string command = std::string(tag) + " AUTHENTICATE " + auth->name;
    if (stream_flag(stream, STREAM_DEBUG)) mm_trace(stream, command.c_str());
    local->reply.tag = nullptr;
    if (!tcp_send_text(local->connection, (command + "\r\n").c_str())) {
      imap_fake_reply(stream, tag, "IMAP connection broken (authenticate)");
      return;
    }
    int done = auth->client(imap_read_challenge, imap_respond, name, stream, trials);
    // An authenticator that gave up leaves the server waiting for a response.
    if (!done && local->connection && !is_reply_to(local, tag) && !send_cancel(stream)) {
      imap_fake_reply(stream, tag, "IMAP connection broken (authenticate)");
      return;
    }
    IMAP_REPLY* reply = finish_exchange(stream, tag);
    if (imap_reply_ok(stream, reply)) {
      trials = 0;
      return;
    }
    if (local->connection) mm_report(reply->text, MM_WARNING);
  }
}
