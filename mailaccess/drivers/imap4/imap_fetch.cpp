// The items of FETCH replies: where each one lands in the cache.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/dates.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/drivers/imap4/imap_token.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// Envelope, body and short info go to the stream's current-message slot on a
// short-cache stream and during a fetch by UID.
bool uses_current_slot(MAIL_STREAM* stream) {
  return stream_flag(stream, STREAM_SHORT_CACHE) || (imap_local(stream)->flags & IMAP_UID_FETCH);
}

// An item name: up to a blank or ")", with everything inside "[...]" kept
// (section texts such as HEADER.FIELDS (FROM TO) hold both).
std::string read_item_name(char** cursor) {
  std::string name;
  char* p = *cursor;
  int brackets = 0;
  for (; *p; ++p) {
    if (*p == '[') ++brackets;
    if (*p == ']' && brackets > 0) --brackets;
    if (brackets == 0 && (*p == ' ' || *p == ')')) break;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  *cursor = p;
  return name;
}

void store_text(char** slot, uint32_t* size, char* text, uint32_t length) {
  os_free(slot);
  *slot = text;
  if (size) *size = text ? length : 0;
}

void read_header(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor, IMAP_REPLY* reply) {
  uint32_t length = 0;
  char* text = imap_read_string(stream, cursor, reply, elt->msgno, &length);
  if (imap_local(stream)->flags & IMAP_HEADER_LINES)
    store_text(&elt->filtered_header, &elt->filtered_size, text, length);
  else
    store_text(&elt->header, &elt->header_size, text, length);
}

void read_text(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor, IMAP_REPLY* reply) {
  uint32_t length = 0;
  char* text = imap_read_string(stream, cursor, reply, elt->msgno, &length);
  store_text(&elt->body_text, &elt->body_size, text, length);
}

// A nested message's header lies inside its text: alone there until the
// whole text comes, which begins with the same header.
void store_nested_header(BODY_MESSAGE* msg, char* header, uint32_t length) {
  if (!header) return;
  if (msg->text) {
    os_free(&header);  // the text already holds it
  } else {
    msg->text = header;
  }
  msg->header = msg->text;
  msg->header_size = length;
}

void store_nested_text(BODY_MESSAGE* msg, char* text, uint32_t length) {
  os_free(&msg->text);
  msg->text = text;
  msg->header_size = text ? std::min(msg->header_size, length) : 0;
  msg->header = msg->header_size ? text : nullptr;
}

// Stores the value of a numbered section at its place in the body.
void store_section(MAIL_STREAM* stream, uint32_t n, BODY* body, const std::string& section, char* text,
                   uint32_t length) {
  auto drop = [&](const char* why) {
    imap_log(why);
    os_free(&text);
  };
  // A part's text is kept as a string, so one with a NUL byte in it could only
  // be kept cut short, and then be served from the cache as if it were whole:
  // it is not kept, and a later fetch asks the server again.
  if (text && std::memchr(text, '\0', length)) {
    imap_log(imap_format("Body part %.80s holds a NUL byte: not kept", section.c_str()));
    os_free(&text);
  }
  const char* p = section.c_str();
  if (!std::isdigit(static_cast<unsigned char>(*p))) return drop("Bogus section number");
  if (std::strcmp(p, "0") == 0) {
    CACHE_ELEMENT* elt = mail_elt(stream, n);
    return store_text(&elt->header, &elt->header_size, text, length);
  }
  BODY* b = body;
  for (;;) {
    char* end = nullptr;
    unsigned long number = std::strtoul(p, &end, 10);
    p = end;
    if (b->type == TYPE_MULTIPART) {
      PART* part = b->contents.part;
      for (unsigned long i = 1; part && i < number; ++i) part = part->next;
      if (!part || number == 0) return drop("Bad section number");
      b = &part->body;
    } else if (number != 1) {
      return drop("Invalid section number");
    }
    if (!*p) break;
    bool more = p[0] == '.' && std::isdigit(static_cast<unsigned char>(p[1]));
    if (b->type == TYPE_MULTIPART) {
      if (!more) return drop("Invalid multipart section");
      ++p;
    } else if (b->type == TYPE_MESSAGE) {
      if (!more) return drop("Invalid message section");
      ++p;
      if (p[0] == '0' && !p[1]) return store_nested_header(&b->contents.msg, text, length);
      if (!b->contents.msg.body) return drop("Bad section number");
      b = b->contents.msg.body;
    } else {
      return drop("Invalid section number");
    }
  }
  if (b->type == TYPE_MULTIPART) return drop("Textual body contents received for MULTIPART body part");
  if (b->type == TYPE_MESSAGE) return store_nested_text(&b->contents.msg, text, length);
  store_text(&b->contents.text, nullptr, text, length);
}

bool is_header_section(const std::string& s) {
  return s == "HEADER" || s.rfind("HEADER.FIELDS ", 0) == 0 || s.rfind("HEADER.FIELDS.NOT ", 0) == 0;
}

}  // namespace

void imap_read_body_contents(MAIL_STREAM* stream, uint32_t n, BODY** slot, const char* rest_text,
                             char** cursor, IMAP_REPLY* reply) {
  std::string rest(rest_text);
  if (rest.empty() || rest == "STRUCTURE") {
    mail_body_release(slot);
    *slot = mail_body_create();
    imap_read_body_structure(stream, *slot, cursor, reply);
    return;
  }
  std::size_t close = rest.rfind(']');
  if (rest[0] != '[' || close == std::string::npos || close != rest.size() - 1) {
    imap_log(imap_format(rest[0] != '[' ? "Bad body fetch: %.80s" : "Bad body index: %.80s", rest.c_str()));
    imap_skip_extension(stream, cursor, reply);
    return;
  }
  std::string section = rest.substr(1, rest.size() - 2);
  CACHE_ELEMENT* elt = mail_elt(stream, n);
  // The whole-message sections of servers that speak IMAP4rev1 land where
  // their older RFC822 items do.
  if (is_header_section(section)) return read_header(stream, elt, cursor, reply);
  if (section == "TEXT" || section.empty()) return read_text(stream, elt, cursor, reply);

  uint32_t length = 0;
  char* text = imap_read_string(stream, cursor, reply, n, &length);
  if (!*slot) {
    imap_log("Body contents received when body structure unknown");
    os_free(&text);
    return;
  }
  store_section(stream, n, *slot, section, text, length);
}

void imap_parse_message_item(MAIL_STREAM* stream, CACHE_ELEMENT* elt, const char* name, char** cursor,
                             IMAP_REPLY* reply) {
  const uint32_t n = elt->msgno;
  const bool current = uses_current_slot(stream);
  // Only the items that land beside the short element take the long one: taking it reads
  // what a restored checkpoint left for later, which a flag resync's UID and FLAGS of
  // every message must not pay for.
  auto long_element = [elt] { return mail_long_of(elt); };
  std::string item(name);

  if (item == "ENVELOPE") {
    if (current) {
      mail_body_release(&stream->body);
      stream->msgno = n;
    }
    imap_read_envelope(stream, current ? &stream->env : &long_element()->env, cursor, reply);
  } else if (item == "SHORTINFO") {
    SHORT_INFO* info = current ? &stream->short_info : &long_element()->short_info;
    if (current) {
      mail_short_info_release(info);
      stream->msgno = n;
    }
    imap_read_short_info(stream, info, cursor, reply);
    if (info->date) mail_read_date(elt, info->date);
  } else if (item == "FLAGS") {
    IMAP_CONNECTION* local = imap_local(stream);
    if (local->flags & IMAP_RESYNC_FLAGS) {
      // Kept by the server's number: the cache is matched to those numbers afterwards.
      CACHE_ELEMENT scratch{};
      imap_read_flags(stream, &scratch, cursor);
      if (local->resync_flags.size() <= n) local->resync_flags.resize(std::size_t(n) + 1);
      local->resync_flags[n] = imap_resync_flags_of(&scratch);
    } else {
      imap_read_flag_list(stream, elt, cursor, reply);
    }
  } else if (item == "+1FLAG" || item == "-1FLAG") {
    imap_apply_one_flag_list(stream, item[0], reply->key, cursor, reply);
  } else if (item == "INTERNALDATE") {
    char* date = imap_read_string(stream, cursor, reply, 0, nullptr);
    if (date && !mail_read_date(elt, date)) imap_log(imap_format("Bogus date: %.80s", date));
    os_free(&date);
  } else if (item == "UID") {
    imap_skip_blanks(cursor);
    char* value = *cursor;
    uint32_t uid = imap_read_number(cursor);
    IMAP_CONNECTION* local = imap_local(stream);
    if (**cursor == ',' || **cursor == ':') {
      *cursor = value;
      imap_read_uid_list(stream, reply->key, cursor);
    } else if (local->flags & IMAP_UID_RESYNC) {
      imap_uidsync_record(stream, uid, n);
    } else {
      elt->uid = uid;
      imap_note_fetched_uid(stream, n, uid);
    }
  } else if (item == "RFC822.HEADER") {
    read_header(stream, elt, cursor, reply);
  } else if (item == "RFC822.SIZE") {
    elt->rfc822_size = imap_read_number(cursor);
  } else if (item == "RFC822.TEXT" || item == "RFC822") {
    read_text(stream, elt, cursor, reply);
  } else if (item.rfind("BODY", 0) == 0) {
    BODY** slot = current ? &stream->body : &long_element()->body;
    if (current) {
      if (stream->msgno != n) {
        mail_envelope_release(&stream->env);
        imap_log(imap_format("Body received for %ld when current is %ld", static_cast<long>(n),
                             static_cast<long>(stream->msgno)));
        stream->msgno = n;
      }
    }
    imap_read_body_contents(stream, n, slot, item.c_str() + 4, cursor, reply);
  } else {
    imap_log(imap_format("Unknown message property: %.80s", item.c_str()));
    // Pass over its value so that the items after it are still read.
    imap_skip_extension(stream, cursor, reply);
  }
}

namespace {

// "(UID n)" and nothing else: the answer that fills the UID map.
bool only_a_uid(const char* text, uint32_t* uid) {
  while (*text == ' ') ++text;
  if (strncasecmp(text, "(UID ", 5) != 0) return false;
  text += 5;
  uint64_t value = 0;
  const char* digits = text;
  while (*text >= '0' && *text <= '9' && value <= UINT32_MAX) value = value * 10 + uint64_t(*text++ - '0');
  if (text == digits || value == 0 || value > UINT32_MAX || *text != ')') return false;
  ++text;
  while (*text == ' ') ++text;
  *uid = uint32_t(value);
  return *text == '\0';
}

}  // namespace

void imap_handle_fetch(MAIL_STREAM* stream, uint32_t n, char* text, IMAP_REPLY* reply) {
  IMAP_CONNECTION* local = imap_local(stream);
  // The UID of a message the cache does not hold goes to the map alone: the map
  // of a large mailbox costs no element a message.
  uint32_t uid = 0;
  if (!(local->flags & IMAP_UID_RESYNC) && !stream->body_fetch_pending && only_a_uid(text, &uid) &&
      !mail_cache_hook(stream, n, CH_GET)) {
    imap_note_fetched_uid(stream, n, uid);
    return;
  }
  CACHE_ELEMENT* elt = mail_elt(stream, n);
  if (stream->body_fetch_pending) {
    stream->body_fetch_pending = 0;
    stream->in_body_reply = 1;
    if (local->connection) tcp_clear_urgent(local->connection);
  }
  char* cursor = text;
  imap_skip_blanks(&cursor);
  if (*cursor == '(') ++cursor;
  for (;;) {
    imap_skip_blanks(&cursor);
    if (!*cursor || *cursor == ')') break;
    std::string name = read_item_name(&cursor);
    if (name.empty()) break;
    imap_parse_message_item(stream, elt, name.c_str(), &cursor, reply);
  }
  stream->in_body_reply = 0;
}

uint32_t imap_user_flag_bit(MAIL_STREAM* stream, const char* keyword) {
  // Keywords are case-blind; the stored names are left as the server wrote them.
  for (int i = 0; i < NUSERFLAGS; ++i)
    if (stream->user_flags[i] && strcasecmp(stream->user_flags[i], keyword) == 0) return 1u << i;
  return 0;
}

namespace {

constexpr ELT_FIELD LISTED_FLAGS[] = {ELT_SEEN, ELT_DELETED, ELT_FLAGGED, ELT_ANSWERED, ELT_DRAFT, ELT_RECENT};

}  // namespace

IMAP_RESYNC_FLAGS_OF imap_resync_flags_of(const CACHE_ELEMENT* elt) {
  IMAP_RESYNC_FLAGS_OF of;
  for (std::size_t i = 0; i < std::size(LISTED_FLAGS); ++i)
    if (elt_get(elt, LISTED_FLAGS[i])) of.system |= 1u << i;
  of.user = elt->user_flags;
  of.present = true;
  return of;
}

void imap_apply_resync_flags(MAIL_STREAM* stream, CACHE_ELEMENT* elt, const IMAP_RESYNC_FLAGS_OF& of) {
  for (std::size_t i = 0; i < std::size(LISTED_FLAGS); ++i) elt_set(elt, LISTED_FLAGS[i], (of.system >> i) & 1);
  elt->user_flags = of.user;
  elt_set(elt, ELT_VALID, 1);
  mm_flagchange(stream, elt->msgno);
}

void imap_read_flag_list(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor, IMAP_REPLY* /*reply*/) {
  imap_read_flags(stream, elt, cursor);
  mm_flagchange(stream, elt->msgno);
}

void imap_read_flags(MAIL_STREAM* stream, CACHE_ELEMENT* elt, char** cursor) {
  for (ELT_FIELD f : LISTED_FLAGS) elt_set(elt, f, 0);
  elt->user_flags = 0;
  elt_set(elt, ELT_VALID, 1);
  imap_skip_blanks(cursor);
  if (**cursor == '(') ++*cursor;
  for (;;) {
    imap_skip_blanks(cursor);
    if (**cursor == ')') {
      ++*cursor;
      break;
    }
    if (!**cursor) break;
    char* start = *cursor;
    while (**cursor && **cursor != ' ' && **cursor != ')') ++*cursor;
    std::string token(start, *cursor);
    if (token[0] == '\\') {
      for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      static const struct {
        const char* name;
        ELT_FIELD field;
      } system_flags[] = {{"\\SEEN", ELT_SEEN},         {"\\DELETED", ELT_DELETED},
                          {"\\FLAGGED", ELT_FLAGGED},   {"\\ANSWERED", ELT_ANSWERED},
                          {"\\RECENT", ELT_RECENT},     {"\\DRAFT", ELT_DRAFT}};
      for (const auto& f : system_flags)
        if (token == f.name) elt_set(elt, f.field, 1);
    } else {
      elt->user_flags |= imap_user_flag_bit(stream, token.c_str());
    }
  }
}
