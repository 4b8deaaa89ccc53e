// Writing tagged commands: the argument encoders, literals and search programs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// The command being written: its tag, and where in the work buffer a
// password begins, so the trace can leave it out.
struct Command {
  MAIL_STREAM* stream;
  IMAP_CONNECTION* local;
  const char* tag;
  std::size_t secret_from = std::string::npos;
  std::string& work() { return local->work; }
};

// Holds the stream's lock for the life of a command, on every path.
struct StreamLock {
  MAIL_STREAM* stream;
  explicit StreamLock(MAIL_STREAM* s) : stream(s) { mail_lock_stream(stream); }
  ~StreamLock() { mail_unlock_stream(stream); }
};

IMAP_REPLY* imap_send_line(Command& c) {
  std::string& work = c.work();
  if (stream_flag(c.stream, STREAM_DEBUG)) {
    std::string traced = work.substr(0, c.secret_from);
    mm_trace(c.stream, traced.c_str());
  }
  // Whatever follows is built from the start of the buffer; a password
  // already sent there is gone.
  const bool secret = c.secret_from != std::string::npos;
  if (secret) c.secret_from = 0;
  work += "\r\n";  // room for it was reserved before a secret went in, so no copy is left behind
  int sent = c.local->connection ? tcpsout(c.local->connection, work.data(), work.size()) : 0;
  if (secret) os_wipe_text(work);
  work.clear();
  if (!sent) return imap_fake_reply(c.stream, c.tag, "IMAP connection broken (command)");
  return imap_wait_reply(c.stream, c.tag);
}

// Sends the source as a literal after the server's continuation request:
// null when the bytes went out, else the reply that ends the command.
IMAP_REPLY* imap_send_literal_arg(Command& c, TEXT_SOURCE* source) {
  uint32_t count = os_text_source_length(source);
  c.work() += "{" + std::to_string(count) + "}";
  IMAP_REPLY* reply = imap_send_line(c);
  if (std::strcmp(reply->tag, "+") != 0) return reply;
  while (count > 0) {
    uint32_t piece = std::min(count, source->cursize);
    if (piece == 0) break;  // the source ended early; the server sees a short literal
    if (!c.local->connection || !tcpsout(c.local->connection, source->curpos, piece))
      return imap_fake_reply(c.stream, c.tag, "IMAP connection broken (data)");
    count -= piece;
    source->ops->seek(source, static_cast<uint32_t>(source->curpos - source->chunk) + piece);
  }
  return nullptr;
}

// An astring (or, with pattern, a list pattern): bare, quoted or a literal.
IMAP_REPLY* imap_send_string_arg(Command& c, const char* text, std::size_t length, bool pattern) {
  bool quote = length == 0;
  for (std::size_t i = 0; i < length; ++i) {
    signed char ch = static_cast<signed char>(text[i]);
    switch (ch) {
      case '\0':
      case '\n':
      case '\r':
      case '"':
      case '\\': {
        TEXT_SOURCE source;
        mail_text_source_init(&source, text, static_cast<uint32_t>(length));
        return imap_send_literal_arg(c, &source);
      }
      case ' ':
      case '(':
      case ')':
      case '{':
        quote = true;
        break;
      case '*':
      case '%':
        if (!pattern) quote = true;
        break;
      default:
        if (!pattern && (ch < ' ')) quote = true;  // control characters and bytes from 0x80
        break;
    }
  }
  std::string& work = c.work();
  if (quote) work += '"';
  work.append(text, length);
  if (quote) work += '"';
  return nullptr;
}

IMAP_REPLY* send_astring(Command& c, const char* text) {
  return imap_send_string_arg(c, text ? text : "", text ? std::strlen(text) : 0, false);
}

void imap_send_search_set(Command& c, const SEARCH_SET* set) {
  std::string& work = c.work();
  for (const SEARCH_SET* s = set; s; s = s->next) {
    work += s == set ? ' ' : ',';
    work += std::to_string(s->first);
    if (s->last) work += ":" + std::to_string(s->last);
  }
}

IMAP_REPLY* imap_send_search_strings(Command& c, const char* key, const STRING_LIST* list) {
  for (const STRING_LIST* s = list; s; s = s->next) {
    c.work() += std::string(" ") + key + " ";
    if (IMAP_REPLY* r = imap_send_string_arg(c, s->text ? s->text : "", s->size, false)) return r;
  }
  return nullptr;
}

void imap_send_search_date(Command& c, const char* key, uint16_t date) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!date) return;
  unsigned day = date & 0x1f, month = (date >> 5) & 0xf, year = (date >> 9) + 1969;
  if (month < 1 || month > 12) return;  // not a date; no criterion
  char buf[64];
  std::snprintf(buf, sizeof buf, " %s %u-%s-%u", key, day, months[month - 1], year);
  c.work() += buf;
}

IMAP_REPLY* imap_send_search_program(Command& c, const SEARCH_PROGRAM* pgm) {
  std::string& work = c.work();
  work += "ALL";
  if (pgm->msgno) imap_send_search_set(c, pgm->msgno);
  if (pgm->uid) {
    c.work() += " UID";
    imap_send_search_set(c, pgm->uid);
  }
  if (pgm->larger) c.work() += " LARGER " + std::to_string(pgm->larger);
  if (pgm->smaller) c.work() += " SMALLER " + std::to_string(pgm->smaller);
  static const struct {
    uint32_t bit;
    const char* word;
  } flags[] = {{SEARCH_ANSWERED, " ANSWERED"}, {SEARCH_UNANSWERED, " UNANSWERED"},
               {SEARCH_DELETED, " DELETED"},   {SEARCH_UNDELETED, " UNDELETED"},
               {SEARCH_DRAFT, " DRAFT"},       {SEARCH_UNDRAFT, " UNDRAFT"},
               {SEARCH_FLAGGED, " FLAGGED"},   {SEARCH_UNFLAGGED, " UNFLAGGED"},
               {SEARCH_RECENT, " RECENT"},     {SEARCH_OLD, " OLD"},
               {SEARCH_SEEN, " SEEN"},         {SEARCH_UNSEEN, " UNSEEN"}};
  for (const auto& f : flags)
    if (pgm->criteria & f.bit) c.work() += f.word;
  if (IMAP_REPLY* r = imap_send_search_strings(c, "KEYWORD", pgm->keyword)) return r;
  if (IMAP_REPLY* r = imap_send_search_strings(c, "UNKEYWORD", pgm->unkeyword)) return r;
  imap_send_search_date(c, "SENTBEFORE", pgm->sent_before);
  imap_send_search_date(c, "SENTON", pgm->sent_on);
  imap_send_search_date(c, "SENTSINCE", pgm->sent_since);
  imap_send_search_date(c, "BEFORE", pgm->before);
  imap_send_search_date(c, "ON", pgm->on);
  imap_send_search_date(c, "SINCE", pgm->since);
  const struct {
    const char* key;
    const STRING_LIST* list;
  } strings[] = {{"BCC", pgm->bcc},         {"CC", pgm->cc},     {"FROM", pgm->from},
                 {"TO", pgm->to},           {"SUBJECT", pgm->subject},
                 {"BODY", pgm->body},       {"TEXT", pgm->text}};
  for (const auto& s : strings)
    if (IMAP_REPLY* r = imap_send_search_strings(c, s.key, s.list)) return r;
  for (const SEARCH_HEADER* h = pgm->header; h; h = h->next) {
    // The field name comes from the user: as an astring it cannot end the command.
    c.work() += " HEADER ";
    if (IMAP_REPLY* r = send_astring(c, h->line)) return r;
    c.work() += " ";
    if (IMAP_REPLY* r = send_astring(c, h->text)) return r;
  }
  for (const SEARCH_OR* o = pgm->or_list; o; o = o->next) {
    c.work() += " OR (";
    if (IMAP_REPLY* r = imap_send_search_program(c, o->first)) return r;
    c.work() += ") (";
    if (IMAP_REPLY* r = imap_send_search_program(c, o->second)) return r;
    c.work() += ")";
  }
  for (const SEARCH_NOT* n = pgm->not_list; n; n = n->next) {
    c.work() += " NOT (";
    if (IMAP_REPLY* r = imap_send_search_program(c, n->pgm)) return r;
    c.work() += ")";
  }
  return nullptr;
}

bool is_login(const char* command) {
  return strncasecmp(command, "LOGIN", 5) == 0 && (command[5] == '\0' || command[5] == ' ');
}

IMAP_REPLY* send_argument(Command& c, const COMMAND_ARG* arg) {
  std::string& work = c.work();
  switch (arg->type) {
    case ARG_ATOM:
      work += static_cast<const char*>(arg->text);
      return nullptr;
    case ARG_NUMBER:
      work += std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg->text)));
      return nullptr;
    case ARG_FLAGS: {
      const char* flags = static_cast<const char*>(arg->text);
      if (flags[0] == '(')
        work += flags;
      else
        work += std::string("(") + flags + ")";
      return nullptr;
    }
    case ARG_ASTRING:
      return send_astring(c, static_cast<const char*>(arg->text));
    case ARG_LITERAL:
      return imap_send_literal_arg(c, static_cast<TEXT_SOURCE*>(arg->text));
    case ARG_LIST: {
      work += "(";
      for (const STRING_LIST* s = static_cast<const STRING_LIST*>(arg->text); s; s = s->next) {
        if (s != arg->text) c.work() += " ";
        if (IMAP_REPLY* r = imap_send_string_arg(c, s->text ? s->text : "", s->size, false)) return r;
      }
      c.work() += ")";
      return nullptr;
    }
    case ARG_SEARCH:
      return imap_send_search_program(c, static_cast<const SEARCH_PROGRAM*>(arg->text));
    case ARG_BODY_TEXT:
      work += std::string("BODY[") + static_cast<const char*>(arg->text) + "]";
      return nullptr;
    case ARG_BODY_PEEK:
      work += std::string("BODY.PEEK[") + static_cast<const char*>(arg->text) + "]";
      return nullptr;
    case ARG_LIST_PATTERN: {
      const char* text = static_cast<const char*>(arg->text);
      return imap_send_string_arg(c, text, std::strlen(text), true);
    }
    default:
      os_fatal("Unknown argument type in imap_send()!");
  }
}

// Whether an argument's text goes on the command line without quoting.
bool written_bare(const COMMAND_ARG* arg) {
  switch (arg->type) {
    case ARG_ATOM:
    case ARG_FLAGS:
    case ARG_BODY_TEXT:
    case ARG_BODY_PEEK:
      return arg->text != nullptr;
    default:
      return false;
  }
}

}  // namespace

IMAP_REPLY* imap_send(MAIL_STREAM* stream, const char* command, COMMAND_ARG** args) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local) return imap_no_connection_reply();
  if (!local->connection) return imap_fake_reply(stream, nullptr, "No-op dead stream");
  local->resync_flags.clear();
  StreamLock lock(stream);
  char tag[16];
  std::snprintf(tag, sizeof tag, "A%05lu", static_cast<unsigned long>(stream->tag_counter++));
  // Texts written as they stand (sets, flag lists, sections) come from the user,
  // a recording or a saved view: a line break in one would end the command
  // early and send the rest to the server as a command of its own.
  bool broken = std::strpbrk(command, "\r\n") != nullptr;
  for (int i = 0; !broken && args && args[i]; ++i)
    broken = written_bare(args[i]) && std::strpbrk(static_cast<const char*>(args[i]->text), "\r\n");
  if (broken) {
    return imap_split_reply(stream, std::string(tag) + " BAD Command refused: a line break in an argument");
  }
  Command c{stream, local, tag};
  local->work.clear();
  local->work = std::string(tag) + " " + command;
  bool login = is_login(command);
  if (login) {
    // The password must not be left in a buffer that growing the line frees:
    // reserve the whole line (arguments quoted, the line end) before it goes in.
    std::size_t room = local->work.size() + 8;
    for (int i = 0; args && args[i]; ++i)
      if (args[i]->text) room += std::strlen(static_cast<const char*>(args[i]->text)) + 3;
    local->work.reserve(room);
  }
  for (int i = 0; args && args[i]; ++i) {
    if (login && i == 1) c.secret_from = local->work.size();
    local->work += " ";
    if (IMAP_REPLY* failed = send_argument(c, args[i])) return failed;
  }
  return imap_send_line(c);
}
