// Strings, literals and skipped extension data of server responses.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/drivers/imap4/imap_token.h"
#include "mailaccess/tcp/tcp.h"

namespace {

char empty_text[] = "";

// Leaves the cursor at an empty text: nothing more of this response can be read.
bool lose_rest(char** cursor) {
  *cursor = empty_text;
  return false;
}

// Reads "{n}" at the cursor: the count, or false after closing the connection
// when the count is missing or beyond the limit.
bool read_literal_count(MAIL_STREAM* stream, char** cursor, uint32_t* count) {
  char* p = *cursor + 1;
  uint64_t n = 0;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    digits = true;
    if (n <= IMAP_LITERAL_LIMIT) n = n * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  if (!imap_local(stream)->connection) return lose_rest(cursor);
  if (!digits || *p != '}' || n > IMAP_LITERAL_LIMIT) {
    // The literal's bytes cannot be told from the next response: the stream
    // is out of step with the server and the connection must go.
    imap_log(imap_format("Bad literal from server: %.80s", *cursor));
    stream->literal_failed = 1;
    imap_drop_connection(stream);
    return lose_rest(cursor);
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool imap_next_reply_line(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local->connection) return lose_rest(cursor);
  std::optional<std::string> line = tcp_read_line(local->connection);
  if (!line) {
    imap_close_connection(stream);
    return lose_rest(cursor);
  }
  reply->continuation = std::move(*line);
  if (stream_flag(stream, STREAM_DEBUG)) mm_trace(stream, reply->continuation.c_str());
  *cursor = reply->continuation.data();
  return true;
}

char* imap_read_string(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply, uint32_t msgno,
                       uint32_t* length) {
  if (length) *length = 0;
  imap_skip_blanks(cursor);
  char* p = *cursor;
  switch (*p) {
    case '"': {
      std::string out;
      for (++p; *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1]) ++p;
        out += *p;
      }
      if (*p != '"') {
        imap_log(imap_format("Unterminated string: %.80s", *cursor));
        *cursor = p;
        return nullptr;
      }
      *cursor = p + 1;
      if (length) *length = static_cast<uint32_t>(out.size());
      return text_copy_n(out.data(), out.size());
    }
    case 'N':
    case 'n':
      for (int i = 0; i < 3 && *p; ++i) ++p;
      *cursor = p;
      return nullptr;
    case '{': {
      uint32_t count = 0;
      if (!read_literal_count(stream, cursor, &count)) return nullptr;
      IMAP_CONNECTION* local = imap_local(stream);
      TCP_STREAM* tcp = local->connection;
      char* text = nullptr;
      auto hook = msgno ? reinterpret_cast<imap_literal_reader_t>(
                              mail_setting(stream, GET_LITERAL_READER, nullptr))
                        : nullptr;
      if (hook) {
        text = hook(tcp_read_bytes, tcp, count);
        if (length && text) *length = count;
      } else {
        text = static_cast<char*>(os_alloc(static_cast<std::size_t>(count) + 1));
        if (!tcp_read_bytes(tcp, count, text) || tcp_read_abort_flag(tcp)) {
          os_free(&text);
          stream->literal_failed = 1;
        } else if (length) {
          *length = count;
        }
      }
      imap_next_reply_line(stream, cursor, reply);
      return text;
    }
    default:
      imap_log(imap_format("Not a string: %c%.80s", *p, *p ? p + 1 : p));
      return nullptr;
  }
}

void imap_skip_extension(MAIL_STREAM* stream, char** cursor, IMAP_REPLY* reply) {
  // Lists are followed with a depth count instead of recursion, so no
  // nesting a server sends can exhaust the stack.
  int depth = 0;
  do {
    imap_skip_blanks(cursor);
    char* p = *cursor;
    switch (*p) {
      case '\0':
        return;
      case '(':
        ++depth;
        *cursor = p + 1;
        continue;
      case ')':
        if (depth == 0) return;  // the end of the caller's list
        --depth;
        *cursor = p + 1;
        continue;
      case '"':
        for (++p; *p && *p != '"'; ++p)
          if (*p == '\\' && p[1]) ++p;
        *cursor = *p ? p + 1 : p;
        continue;
      case '{': {
        uint32_t count = 0;
        if (!read_literal_count(stream, cursor, &count)) return;
        std::vector<char> piece(std::min<uint32_t>(count, 16384) + 1);
        TCP_STREAM* tcp = imap_local(stream)->connection;
        while (count > 0) {
          uint32_t n = std::min<uint32_t>(count, 16384);
          if (!tcp_read_bytes(tcp, n, piece.data())) break;
          count -= n;
        }
        if (!imap_next_reply_line(stream, cursor, reply)) return;
        continue;
      }
      default:
        break;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      *cursor = p;
    } else if (strncasecmp(p, "NIL", 3) == 0) {
      *cursor = p + 3;
    } else {
      imap_log(imap_format("Unknown extension token: %.80s", p));
      while (*p && *p != ' ' && *p != ')') ++p;
      *cursor = p;
    }
  } while (depth > 0);
}
