// The imap4 driver's message operations: fetches with look-ahead, UIDs,
// flag stores, search, copy, append and freeing of cached texts. Each sends
// its command and then reads the result back out of the cache that the
// response parser filled.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"

namespace {

// A writable empty string is kept here because the header and text fetchers return char*. It is
// returned when no header could be had.
char empty_text[] = "";

bool speaks_imap4(MAIL_STREAM* stream) { return imap_is_imap4(stream); }

// Bit 1 of options asks for UIDs. An older server gets plain FETCH, so the set is read as message
// numbers.
const char* fetch_command(MAIL_STREAM* stream, long options) {
  return (options & 1) && speaks_imap4(stream) ? "UID FETCH" : "FETCH";
}

IMAP_REPLY* fetch(MAIL_STREAM* stream, const char* command, const char* set, const char* items) {
  return imap_command(stream, command, {imap_arg(ARG_ATOM, set), imap_arg(ARG_ATOM, items)});
}

// The number travels in the pointer slot of COMMAND_ARG, through a uintptr_t cast.
IMAP_REPLY* fetch_number(MAIL_STREAM* stream, uint32_t n, int type, const char* item) {
  return imap_command(stream, "FETCH", {imap_arg(ARG_NUMBER, reinterpret_cast<void*>(static_cast<uintptr_t>(n))),
                                        imap_arg(type, item)});
}

// The server's text is reported as an error. The result is true on failure, so callers can ignore
// it when the cache decides.
bool failed(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  if (imap_reply_ok(stream, reply)) return false;
  mm_report(reply->text, MM_ERROR);
  return true;
}

// A structure counts as cached only when both the envelope and the body are. This is the
// look-ahead test for imap4_fetchstructure.
bool imap_has_structure(MAIL_STREAM* stream, uint32_t n) {
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, n);
  return lelt->env && lelt->body;
}
bool imap_has_envelope(MAIL_STREAM* stream, uint32_t n) { return mail_lelt(stream, n)->env != nullptr; }

// The message of a UID among the cached elements, or 0.
uint32_t cached_msgno_of_uid(MAIL_STREAM* stream, uint32_t uid) {
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    // This is a linear scan over 1..nmsgs, and the first match wins. Elements the hook does not
    // return are skipped.
    auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
    if (elt && elt->uid == uid) return i;
  }
  return 0;
}

// Resolves a UID request to a message number (0 when not cached).
uint32_t resolve(MAIL_STREAM* stream, uint32_t n, long* options) {
  // Without bit 1, n is already a message number. For an older server the bit is dropped and n is
  // used as the number.
  if (!(*options & 1)) return n;
  if (!speaks_imap4(stream)) {
    *options &= ~1L;  // an older server has no UIDs: the number is the message's
    return n;
  }
  // When the UID is cached, its number is returned with bit 1 cleared. Otherwise 0 is returned
  // with the bit still set, which tells callers to fetch by UID.
  uint32_t m = cached_msgno_of_uid(stream, n);
  if (m) *options &= ~1L;
  return m;
}

// Only fetched texts are freed; the structure stays. Message parts recurse into their nested body,
// and their header pointer and size are reset without freeing.
void imap_free_body_texts(BODY* body) {
  if (!body) return;
  switch (body->type) {
    case TYPE_MULTIPART:
      for (PART* p = body->contents.part; p; p = p->next) imap_free_body_texts(&p->body);
      break;
    case TYPE_MESSAGE:
      imap_free_body_texts(body->contents.msg.body);
      os_free(&body->contents.msg.text);
      body->contents.msg.header = nullptr;
      body->contents.msg.header_size = 0;
      break;
    case TYPE_OTHER:
      break;
    default:
      os_free(&body->contents.text);
  }
}

}  // namespace

const char* imap_lookahead_range(MAIL_STREAM* stream, uint32_t n, bool (*has)(MAIL_STREAM*, uint32_t)) {
  std::string& set = imap_local(stream)->sequence;
  // The window is n..n+lookahead-1, capped at nmsgs. The sum is taken in 64 bits so that it cannot
  // wrap.
  uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(n) + imap_lookahead_setting() - 1, stream->nmsgs));
  set.clear();
  // n always opens the first run, whether or not it has the data. Later messages that have it are
  // skipped.
  uint32_t run_start = n, run_end = n;
  auto close_run = [&]() {
    if (!set.empty()) set += ",";
    set += std::to_string(run_start);
    if (run_end != run_start) set += ":" + std::to_string(run_end);
  };
  // Example: n=5, lookahead 5, nmsgs 20, and only message 7 has the data. 6 extends the run to
  // 5:6, 7 is skipped, 8 closes that run and starts 8, and 9 extends it. The result is "5:6,8:9".
  // A look-ahead of 0 gives just "5".
  for (uint32_t i = n + 1; i <= last; ++i) {
    if (has(stream, i)) continue;
    if (i == run_end + 1) {
      run_end = i;
      continue;
    }
    close_run();
    run_start = run_end = i;
  }
  close_run();
  // The pointer is into the connection's buffer, so the next call overwrites it.
  return set.c_str();
}

long imap4_fetchfast(MAIL_STREAM* stream, const char* sequence, long options) {
  if (imap_refused_without_connection(stream)) return 0;
  return failed(stream, fetch(stream, fetch_command(stream, options), sequence, "FAST")) ? 0 : 1;
}

long imap4_fetchflags(MAIL_STREAM* stream, const char* sequence, long options) {
  if (imap_refused_without_connection(stream)) return 0;
  // Flags that came with the resynchronisation just made are not asked for again.
  std::string rest;
  // This is done only for message-number requests. sequence then points into rest, which lives
  // until the FETCH below.
  if (!(options & 1) && imap_take_resync_flags(stream, sequence, rest)) {
    if (rest.empty()) return 1;
    sequence = rest.c_str();
  }
  return failed(stream, fetch(stream, fetch_command(stream, options), sequence, "FLAGS")) ? 0 : 1;
}

ENVELOPE* imap4_fetchstructure(MAIL_STREAM* stream, uint32_t n, BODY** body, long options) {
  IMAP_CONNECTION* local = imap_local(stream);
  if (!local) {
    // What the cache holds is all there is.
    if (body) *body = nullptr;
    // Without a connection, UID requests, short-cache streams and out-of-range numbers get null,
    // and *body is already null.
    if ((options & 1) || stream_flag(stream, STREAM_SHORT_CACHE) || n < 1 || n > stream->nmsgs) return nullptr;
    LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, n);
    // A missing envelope, or a missing body when one is asked for, is reported through the refusal
    // helper before returning null.
    if (!lelt->env || (body && !lelt->body)) {
      imap_refused_without_connection(stream);
      return nullptr;
    }
    if (body) *body = lelt->body;
    return lelt->env;
  }
  bool by_uid = (options & 1) && speaks_imap4(stream);
  const char* command = by_uid ? "UID FETCH" : "FETCH";
  if (by_uid) {
    // msgno is reset to 0, so the msgno != n test below always releases the stream's slot, and a
    // UID fetch is always refetched.
    local->flags |= IMAP_UID_FETCH;
    stream->msgno = 0;
  } else {
    local->flags &= ~IMAP_UID_FETCH;
  }
  ENVELOPE** env;
  BODY** b;
  std::string set;
  // UID and short-cache fetches keep one structure in the stream's own slot, keyed by n, and fetch
  // just that one message.
  if (by_uid || stream_flag(stream, STREAM_SHORT_CACHE)) {
    if (stream->msgno != n) {
      mail_envelope_release(&stream->env);
      mail_body_release(&stream->body);
    }
    stream->msgno = n;
    set = std::to_string(n);
    env = &stream->env;
    b = &stream->body;
  } else {
    LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, n);
    env = &lelt->env;
    b = &lelt->body;
    // The look-ahead range is built only when something is missing. A complete element leaves both
    // fetch conditions below false, so nothing is sent.
    if (!(*env && *b)) set = imap_lookahead_range(stream, n, imap_has_structure);
  }
  // Only a command sent here decides; a fully cached answer stands whatever came before.
  IMAP_REPLY* reply = nullptr;
  if (body && !*b) {
    // When the envelope is already there, only the body structure is asked for. Otherwise one
    // command brings both, plus flags, date and size.
    if (speaks_imap4(stream)) {
      reply = fetch(stream, command, set.c_str(), *env ? "BODYSTRUCTURE" : "(FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)");
    } else if (local->flags & IMAP_HAS_IMAP2BIS) {
      reply = fetch(stream, command, set.c_str(), *env ? "BODY" : "FULL");
      // A BAD answer clears IMAP_HAS_IMAP2BIS, so later calls skip BODY and FULL.
      if (std::strcmp(reply->key, "BAD") == 0) local->flags &= ~IMAP_HAS_IMAP2BIS;
    }
  }
  // This replaces reply, so the failure test looks at the last command sent.
  if (!*env) reply = fetch(stream, command, set.c_str(), "ALL");
  // The flag is cleared before either return path below.
  local->flags &= ~IMAP_UID_FETCH;
  if (reply && failed(stream, reply)) return nullptr;
  if (body) *body = *b;
  return *env;
}

// options is ignored: the envelope is always by message number. A cached envelope is returned even
// without a connection.
ENVELOPE* imap4_fetchenvelope(MAIL_STREAM* stream, uint32_t n, long /*options*/) {
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, n);
  if (lelt->env) return lelt->env;
  if (imap_refused_without_connection(stream)) return nullptr;
  const char* set = imap_lookahead_range(stream, n, imap_has_envelope);
  if (failed(stream, fetch(stream, "FETCH", set, "ENVELOPE"))) return nullptr;
  // The element is read again because the response parser filled it during the fetch.
  return mail_lelt(stream, n)->env;
}

char* imap4_fetchheader(MAIL_STREAM* stream, uint32_t n, STRING_LIST* lines, uint32_t* length, long options) {
  if (length) *length = 0;
  // The literal reader hook is saved and cleared for the whole call, and restored on every return
  // path.
  void* hook = mail_setting(stream, GET_LITERAL_READER, nullptr);
  mail_setting(stream, SET_LITERAL_READER, nullptr);
  long opts = options;
  uint32_t m = resolve(stream, n, &opts);
  // Bit 4 of options makes lines a list of fields to leave out (FH_NOT, or the .NOT forms).
  const bool not_lines = options & 4;
  // The names are kept with a filtered header only when it keeps them: the
  // element cannot tell which lines a header made without them holds.
  auto remember = [&](CACHE_ELEMENT* elt) {
    mail_stringlist_release(&elt->filter_list);
    if (!not_lines) elt->filter_list = mail_stringlist_copy(lines);
  };
  auto filtered = [&](CACHE_ELEMENT* elt) {
    // The whole cached header is copied and filtered in place. filtered_size becomes the filtered
    // length, and any earlier filtered copy is replaced.
    os_free(&elt->filtered_header);
    elt->filtered_header = text_copy_n(elt->header, elt->header_size);
    elt->filtered_size = mail_filter_header_lines(elt->filtered_header, elt->header_size, lines, not_lines ? long(FH_NOT) : 0L);
    remember(elt);
    if (length) *length = elt->filtered_size;
    return elt->filtered_header;
  };
  if (m) {
    CACHE_ELEMENT* elt = mail_elt(stream, m);
    // This is answered from the cache when the full header is held, or when a filtered header is
    // held for an identical include list.
    if (elt->header || (lines && !not_lines && elt->filtered_header && mail_stringlist_equal(elt->filter_list, lines))) {
      mail_setting(stream, SET_LITERAL_READER, hook);
      if (!lines) {
        if (length) *length = elt->header_size;
        return mail_cached_text(&elt->header, elt->header_size);
      }
      if (!elt->header) {
        if (length) *length = elt->filtered_size;
        return mail_cached_text(&elt->filtered_header, elt->filtered_size);
      }
      return filtered(elt);
    }
  }
  bool lines_fetched = false;
  // Without a connection, the result is an empty text, with the hook restored first.
  if (imap_refused_without_connection(stream)) {
    mail_setting(stream, SET_LITERAL_READER, hook);
    return empty_text;
  }
  // m is nonzero here only when resolve left bit 1 clear, so this branch fetches by message
  // number.
  if (m && !(opts & 1)) {
    IMAP_CONNECTION* local = imap_local(stream);
    IMAP_REPLY* reply;
    if (lines && speaks_imap4(stream)) {
      CACHE_ELEMENT* elt = mail_elt(stream, m);
      // Any earlier filtered header is dropped. The server's filtered answer is then kept on the
      // element as received.
      remember(elt);
      os_free(&elt->filtered_header);
      elt->filtered_size = 0;
      lines_fetched = true;
      local->flags |= IMAP_HEADER_LINES;
      if (local->flags & IMAP_SPEAKS_REV1) {
        std::string names;
        for (STRING_LIST* s = lines; s; s = s->next) names += (names.empty() ? "" : " ") + std::string(s->text ? s->text : "");
        // For example, lines "From" and "Subject" give "HEADER.FIELDS (From Subject)", fetched
        // with BODY.PEEK.
        std::string section = std::string(not_lines ? "HEADER.FIELDS.NOT (" : "HEADER.FIELDS (") + names + ")";
        reply = fetch_number(stream, m, ARG_BODY_PEEK, section.c_str());
      } else {
        reply = imap_command(stream, "FETCH", {imap_arg(ARG_NUMBER, reinterpret_cast<void*>(static_cast<uintptr_t>(m))),
                                               imap_arg(ARG_ATOM, not_lines ? "RFC822.HEADER.LINES.NOT" : "RFC822.HEADER.LINES"),
                                               imap_arg(ARG_LIST, lines)});
      }
      local->flags &= ~IMAP_HEADER_LINES;
    } else {
      // The whole header is fetched and filtered locally below when lines were given.
      reply = fetch_number(stream, m, ARG_ATOM, "RFC822.HEADER");
    }
    failed(stream, reply);
  } else if (!m) {
    // Not cached by UID: fetch by UID, then look it up again.
    failed(stream, imap_command(stream, "UID FETCH", {imap_arg(ARG_NUMBER, reinterpret_cast<void*>(static_cast<uintptr_t>(n))),
                                                      imap_arg(ARG_ATOM, "(UID RFC822.HEADER)")}));
    m = cached_msgno_of_uid(stream, n);
  }
  mail_setting(stream, SET_LITERAL_READER, hook);
  if (!m) return empty_text;
  CACHE_ELEMENT* elt = mail_elt(stream, m);
  // The server's own filtering stands; nothing is filtered again locally.
  if (lines_fetched) {
    if (!elt->filtered_header) return empty_text;
    if (length) *length = elt->filtered_size;
    return elt->filtered_header;
  }
  // The result is empty when the fetch failed or the message has no header.
  if (!elt->header) return empty_text;
  if (lines) return filtered(elt);
  if (length) *length = elt->header_size;
  return mail_cached_text(&elt->header, elt->header_size);
}

char* imap4_fetchtext(MAIL_STREAM* stream, uint32_t n, uint32_t* length, long options) {
  if (length) *length = 0;
  long opts = options;
  uint32_t m = resolve(stream, n, &opts);
  // Bit 2 asks for a peek, which leaves \Seen unset. Only IMAP4 servers are asked for one.
  bool peek = (options & 2) && speaks_imap4(stream);
  // IMAP4rev1 dropped RFC822.TEXT.PEEK; its peek is BODY.PEEK[TEXT].
  if (!imap_local(stream)) {
    CACHE_ELEMENT* elt = m ? mail_elt(stream, m) : nullptr;
    // Without a connection, only a cached text is answered.
    if (!elt || !elt->body_text) {
      imap_refused_without_connection(stream);
      return mail_missing_text();
    }
    if (length) *length = elt->body_size;
    return elt->body_text;
  }
  bool rev1 = imap_local(stream)->flags & IMAP_SPEAKS_REV1;
  if (!m) {
    // A plain fetch sends RFC822.TEXT. A peek sends BODY.PEEK[TEXT] on IMAP4rev1 and
    // RFC822.TEXT.PEEK on earlier IMAP4.
    const char* items = !peek ? "(UID RFC822.TEXT)" : rev1 ? "(UID BODY.PEEK[TEXT])" : "(UID RFC822.TEXT.PEEK)";
    failed(stream, imap_command(stream, "UID FETCH", {imap_arg(ARG_NUMBER, reinterpret_cast<void*>(static_cast<uintptr_t>(n))),
                                                      imap_arg(ARG_ATOM, items)}));
    m = cached_msgno_of_uid(stream, n);
    if (!m) return mail_missing_text();
  }
  CACHE_ELEMENT* elt = mail_elt(stream, m);
  if (!elt->body_text) {
    failed(stream, peek && rev1 ? fetch_number(stream, m, ARG_BODY_PEEK, "TEXT")
                                : fetch_number(stream, m, ARG_ATOM, peek ? "RFC822.TEXT.PEEK" : "RFC822.TEXT"));
  }
  // The element is read again after the fetch before its text is tested.
  elt = mail_elt(stream, m);
  if (!elt->body_text) return mail_missing_text();
  if (length) *length = elt->body_size;
  return mail_cached_text(&elt->body_text, elt->body_size);
}

char* imap4_fetchbody(MAIL_STREAM* stream, uint32_t n, const char* section, uint32_t* length, long options) {
  if (length) *length = 0;
  IMAP_CONNECTION* local = imap_local(stream);
  // Without a record the parts the cache holds are still answered; any other goes
  // through a command, which is refused.
  if (local && !(local->flags & (IMAP_SPEAKS_IMAP4 | IMAP_HAS_IMAP2BIS)))
    return std::strcmp(section, "1") == 0 ? imap4_fetchtext(stream, n, length, options) : nullptr;
  long opts = options;
  // Without a local record, the test above is false, and the call goes on to the cache and the
  // command path.
  uint32_t m = resolve(stream, n, &opts);
  // opts still has bit 1 only when an IMAP4 server's UID was not cached. Fetching the UID lets
  // resolve find its number.
  if (!m && (opts & 1)) {
    // The part is fetched by message number, so an unknown UID is looked up first.
    failed(stream, fetch(stream, "UID FETCH", std::to_string(n).c_str(), "UID"));
    m = resolve(stream, n, &opts);
  }
  if (!m) return nullptr;
  BODY* body = nullptr;
  // opts has bit 1 cleared by now, so the structure is fetched by message number, with look-ahead.
  ENVELOPE* env = imap4_fetchstructure(stream, m, &body, opts);
  // Without a structure, only section "1" can be answered, as the whole text.
  if (!env || !body) return std::strcmp(section, "1") == 0 ? imap4_fetchtext(stream, m, length, opts) : nullptr;
  const char* p = section;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  // Section "0" alone names the message's header.
  if (p[0] == '0' && !p[1]) return imap4_fetchheader(stream, m, nullptr, length, opts);
  const char* item_type = (options & 2) && speaks_imap4(stream) ? "peek" : "text";
  BODY* b = body;
  bool nested_header = false;
  // Each loop reads one dotted number and steps down the structure. For example, "2.1" takes part
  // 2; if that is a message whose body is multipart, ".1" then takes that body's part 1. "3.0" on
  // a message part asks for its header.
  for (;;) {
    char* end = nullptr;
    unsigned long number = std::strtoul(p, &end, 10);
    p = end;
    if (b->type == TYPE_MULTIPART) {
      PART* part = b->contents.part;
      // The loop walks number-1 links. A number of 0, or past the last part, gives null.
      for (unsigned long i = 1; part && i < number; ++i) part = part->next;
      if (!part || number == 0) return nullptr;
      b = &part->body;
      // A section that ends on a multipart part has no text of its own.
      if (!*p && b->type == TYPE_MULTIPART) return nullptr;
    } else if (number != 1) {
      return nullptr;
    }
    if (!*p) break;
    // After a number, only a dot followed by a digit continues the section.
    if (p[0] != '.' || !std::isdigit(static_cast<unsigned char>(p[1]))) return nullptr;
    if (b->type == TYPE_MULTIPART) {
      ++p;
    } else if (b->type == TYPE_MESSAGE) {
      ++p;
      if (p[0] == '0' && !p[1]) {
        nested_header = true;
        break;
      }
      if (!b->contents.msg.body) return nullptr;
      b = b->contents.msg.body;
    } else {
      return nullptr;
    }
  }
  auto send = [&]() {
    // The caller's section string is sent as given, as BODY.PEEK[...] or BODY[...].
    failed(stream, fetch_number(stream, m, item_type[0] == 'p' ? ARG_BODY_PEEK : ARG_BODY_TEXT, section));
  };
  if (nested_header) {
    // The nested header is fetched only when not cached. It is returned even when still null.
    if (!b->contents.msg.header) send();
    if (length) *length = b->contents.msg.header_size;
    return b->contents.msg.header;
  }
  if (b->type == TYPE_MULTIPART) return nullptr;
  // A message part keeps its text in the message slot; other parts keep it in the text slot.
  char** text = b->type == TYPE_MESSAGE ? &b->contents.msg.text : &b->contents.text;
  if (!*text) send();
  // The length is that of the text received (bounded when it was read), not the
  // size the structure claims: a shorter text is not overrun, a longer one is kept whole.
  if (length && *text) *length = static_cast<uint32_t>(std::strlen(*text));
  return *text;
}

uint32_t imap4_uid(MAIL_STREAM* stream, uint32_t n) {
  if (imap_local(stream) && speaks_imap4(stream) && !imap_local(stream)->uid_map_in_doubt)
    imap_take_owed_uid_map(stream);                     // a row is named by the map only once it is whole
  // n of 0 only takes the owed map and returns 0.
  return n ? imap_uid_leaving_map_owed(stream, n) : 0;  // 0: the map taken, no message asked for
}

uint32_t imap_uid_leaving_map_owed(MAIL_STREAM* stream, uint32_t n) {
  // Without a record, the cached UID is returned, or 0.
  if (!imap_local(stream)) return mail_elt(stream, n)->uid;  // the cached one, or 0
  if (!speaks_imap4(stream)) return n;
  // A map in doubt is fetched whole: the UIDs held may stand for other messages.
  if (imap_local(stream)->uid_map_in_doubt && !imap_refetch_uid_map(stream)) return 0;
  // The range is checked after any refetch of the map.
  if (n > stream->nmsgs) return 0;
  if (uint32_t uid = mail_uid_map_get(stream, n)) return uid;
  // Not in the map: a message that arrived since the open, fetched with the ones after it.
  CACHE_ELEMENT* elt = mail_elt(stream, n);
  if (elt->uid) return elt->uid;
  // The set starts at n and adds up to the UID look-ahead count of later messages lacking a UID,
  // as merged runs, stopping once the set passes 1004 characters. For example, n=10 with 11, 12
  // and 14 lacking (13 known) gives "10:12,14".
  std::string set = std::to_string(n);
  long budget = imap_uid_lookahead_setting();
  uint32_t run_end = n;
  bool in_run = false;
  for (uint32_t i = n + 1; i <= stream->nmsgs && budget > 0 && set.size() <= 1004; ++i) {
    if (mail_uid_map_get(stream, i) || mail_elt(stream, i)->uid) continue;
    --budget;
    if (i == run_end + 1) {
      run_end = i;
      in_run = true;
      continue;
    }
    if (in_run) set += ":" + std::to_string(run_end);
    set += "," + std::to_string(i);
    run_end = i;
    in_run = false;
  }
  if (in_run) set += ":" + std::to_string(run_end);
  failed(stream, fetch(stream, "FETCH", set.c_str(), "UID"));
  // nmsgs may shrink while the fetch is answered, so the range is checked again.
  if (n > stream->nmsgs) return 0;
  return mail_elt(stream, n)->uid;
}

namespace {
long store(MAIL_STREAM* stream, const char* sequence, const char* flags, long options, bool set, bool single) {
  if (imap_refused_without_connection(stream)) return 0;
  bool imap4 = speaks_imap4(stream);
  const char* command = (options & 1) && imap4 ? "UID STORE" : "STORE";
  bool silent = (options & 2) && imap4;
  // For example, a set that is not single and is silent gives "+Flags.silent". A single clear with
  // the extension active gives "-1Flag".
  std::string item = std::string(set ? "+" : "-") + (single && stream->extension_active ? "1Flag" : "Flags") +
                     (silent ? ".silent" : "");
  IMAP_REPLY* reply = imap_command(stream, command, {imap_arg(ARG_ATOM, sequence), imap_arg(ARG_ATOM, item.c_str()),
                                                     imap_arg(ARG_FLAGS, flags)});
  if (imap_reply_ok(stream, reply)) return 1;
  if (single) {
    // A single-flag failure is reported with at most 80 characters of the server's text and also
    // as a numbered server message.
    mm_report(imap_format("Set 1flag rejected: %.80s", reply->text).c_str(), MM_ERROR);
    mm_server_numbered(stream, reply->text);
  } else {
    mm_report(reply->text, MM_ERROR);
  }
  return 0;
}
}  // namespace

long imap4_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return store(stream, sequence, flags, options, true, false);
}
long imap4_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return store(stream, sequence, flags, options, false, false);
}
long imap4_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  return store(stream, sequence, flag, options, true, true);
}
long imap4_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flag, long options) {
  return store(stream, sequence, flag, options, false, true);
}

void imap4_search(MAIL_STREAM* stream, const char* charset, SEARCH_PROGRAM* program, long options) {
  if (imap_refused_without_connection(stream)) return;
  IMAP_CONNECTION* local = imap_local(stream);
  bool by_uid = (options & 1) && speaks_imap4(stream);
  // IMAP_UID_SEARCH is set only for the command and cleared right after it.
  if (by_uid)
    local->flags |= IMAP_UID_SEARCH;
  else
    local->flags &= ~IMAP_UID_SEARCH;
  IMAP_REPLY* reply = charset ? imap_command(stream, by_uid ? "UID SEARCH" : "SEARCH",
                                             {imap_arg(ARG_ATOM, charset), imap_arg(ARG_SEARCH, program)})
                              : imap_command(stream, by_uid ? "UID SEARCH" : "SEARCH", {imap_arg(ARG_SEARCH, program)});
  local->flags &= ~IMAP_UID_SEARCH;
  if (failed(stream, reply)) return;
  // After a successful search, up to the prefetch setting of hits that lack an envelope are
  // fetched with one FETCH ALL. A budget of 0 or less, bit 4 of options, or a short cache skip
  // this.
  long budget = imap_prefetch_setting();
  if (budget <= 0 || (options & 4) || stream_flag(stream, STREAM_SHORT_CACHE)) return;
  std::string set;
  // run_start of 0 means no run yet, since message numbers start at 1. For example, hits 3, 4, 5
  // and 9 give "3:5,9".
  uint32_t run_start = 0, run_end = 0;
  auto close_run = [&]() {
    if (!run_start) return;
    if (!set.empty()) set += ",";
    set += std::to_string(run_start);
    if (run_end != run_start) set += ":" + std::to_string(run_end);
  };
  for (uint32_t i = 1; i <= stream->nmsgs && budget > 0; ++i) {
    if (!elt_get(mail_elt(stream, i), ELT_SEARCHED) || mail_lelt(stream, i)->env) continue;
    --budget;
    if (run_start && i == run_end + 1) {
      run_end = i;
      continue;
    }
    close_run();
    run_start = run_end = i;
  }
  close_run();
  if (!set.empty()) failed(stream, fetch(stream, "FETCH", set.c_str(), "ALL"));
}

long imap4_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options) {
  if (imap_refused_without_connection(stream)) return 0;
  std::string name, box;
  // A name that is not a network name for this driver is used as given, as a name on the same
  // server.
  if (!mail_accepts_network_name(mailbox, &imap4_driver, nullptr, &name)) name = mailbox;
  if (!imap_wire_mailbox(name, &box)) return 0;
  // Named by UID: the server may announce expunges in its answer to COPY, after
  // which the same numbers name other messages than the ones the caller meant.
  std::string uids;
  if (!(options & 1) && speaks_imap4(stream)) {
    char* set = mail_uid_set_of_rows(stream, sequence);
    uids = set ? set : "";
    os_free(&set);
    if (uids.empty()) {
      mm_report("Copy refused: the server did not give the messages' UIDs", MM_ERROR);
      return 0;
    }
    sequence = uids.c_str();
    // Setting bit 1 makes the COPY below and the \Deleted store use the same UIDs.
    options |= 1;
  }
  const char* command = (options & 1) && speaks_imap4(stream) ? "UID COPY" : "COPY";
  IMAP_REPLY* reply = imap_command(stream, command, {imap_arg(ARG_ATOM, sequence), imap_arg(ARG_ASTRING, box.c_str())});
  if (failed(stream, reply)) return 0;
  // A move whose originals could not be marked deleted did not happen as asked.
  if ((options & 2) && !imap4_set1flag(stream, sequence, "\\Deleted", options & 1)) return 0;
  return 1;
}

namespace {

// The flags of an APPEND flag list (with or without its parentheses), blank
// separated: only the standard system flags when standard_only.
std::string standard_flags(const char* flags, bool standard_only) {
  // The split is at blanks and parentheses, and the match ignores case. For example, "(\Seen
  // $Label \Draft)" gives "\Seen \Draft" with standard_only, and "\Seen $Label \Draft" without.
  static const char* const standard[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};
  std::string out;
  std::string word;
  const auto take = [&] {
    bool keep = !standard_only;
    for (const char* f : standard) keep = keep || strcasecmp(word.c_str(), f) == 0;
    if (!word.empty() && keep) out += (out.empty() ? "" : " ") + word;
    word.clear();
  };
  for (const char* p = flags ? flags : ""; *p; ++p) {
    if (*p == ' ' || *p == '(' || *p == ')')
      take();
    else
      word += *p;
  }
  take();
  return out;
}

}  // namespace

long imap4_append(MAIL_STREAM* stream, const char* mailbox, const char* flags, const char* date,
                  TEXT_SOURCE* message) {
  MAIL_STREAM* temporary = nullptr;
  MAIL_STREAM* s = stream;
  if (!s || s->driver != &imap4_driver || !imap_local(s) || !imap_local(s)->connection) {
    // A temporary stream is opened without any user context. It is closed on every exit below.
    temporary = mail_open(nullptr, mailbox, OP_HALFOPEN | OP_SILENT, nullptr);
    s = temporary;
  }
  if (!s || !imap_local(s) || !imap_local(s)->connection) {
    mm_report("Can't access server for append", MM_ERROR);
    if (temporary) mail_close_stream(temporary, 0);
    return 0;
  }
  std::string name, box;
  long result = 0;
  if (mail_accepts_network_name(mailbox, &imap4_driver, nullptr, &name) && imap_wire_mailbox(name, &box)) {
    IMAP_REPLY* reply = nullptr;
    // The starting offset is kept, so that each retry seeks back and sends the same message whole.
    uint32_t start = static_cast<uint32_t>(message->curpos - message->chunk);
    const auto append = [&](const char* with_flags, const char* with_date) {
      message->ops->seek(message, start);
      std::vector<COMMAND_ARG> args{imap_arg(ARG_ASTRING, box.c_str())};
      if (with_flags) args.push_back(imap_arg(ARG_FLAGS, with_flags));
      if (with_date) args.push_back(imap_arg(ARG_ASTRING, with_date));
      args.push_back(imap_arg(ARG_LITERAL, message));
      std::vector<COMMAND_ARG*> pointers;
      for (COMMAND_ARG& a : args) pointers.push_back(&a);
      pointers.push_back(nullptr);
      // imap_send takes a null-terminated array of argument pointers.
      reply = imap_send(s, "APPEND", pointers.data());
      return reply && std::strcmp(reply->key, "OK") == 0;
    };
    const auto refused = [&] { return std::strcmp(reply->key, "BAD") == 0; };
    result = append(flags, date);
    // The fallback runs only on a BAD answer, and only when flags or a date were given. Any other
    // failure ends the append.
    if (!result && refused() && (flags || date)) {
      // The server would not take the flags or the date. What it may have
      // refused is left out step by step, the standard flags and the date kept
      // as long as the server takes them, and the caller is told what it lost.
      const std::string standard = standard_flags(flags, true);
      const char* kept_flags = standard.empty() ? nullptr : standard.c_str();
      const bool keywords_dropped = flags && standard != standard_flags(flags, false);
      struct Attempt {
        const char* flags;
        const char* date;
      };
      // For flags "(\Seen $X)" and a date d, the attempts are {"\Seen", d}, {"\Seen", none},
      // {none, d} and {none, none}. add skips an attempt equal to the one before, compared by
      // pointer.
      std::vector<Attempt> attempts;
      const auto add = [&](Attempt a) {
        if (attempts.empty() || attempts.back().flags != a.flags || attempts.back().date != a.date)
          attempts.push_back(a);
      };
      if (keywords_dropped && (kept_flags || date)) add({kept_flags, date});
      if (date && kept_flags) add({kept_flags, nullptr});
      if (date && flags) add({nullptr, date});
      add({nullptr, nullptr});
      for (const Attempt& a : attempts) {
        result = append(a.flags, a.date);
        // The loop stops at the first success, or at the first answer that is not BAD.
        if (result || !refused()) {
          if (result) {
            std::string lost;
            if (flags && !a.flags) lost = "flags";
            else if (keywords_dropped) lost = "keywords";
            if (date && !a.date) lost += lost.empty() ? "date" : " and date";
            mm_report(("Message appended without its " + lost + ", which the server refused").c_str(), MM_WARNING);
          }
          break;
        }
      }
    }
    // The last reply's text is reported.
    if (!result) mm_report(reply->text, MM_ERROR);
  }
  if (temporary) mail_close_stream(temporary, 0);
  return result;
}

void imap4_gc(MAIL_STREAM* stream, long options) {
  // Only the slots the cache holds can have anything to free: a server may
  // announce any count, and walking (or growing to) it would cost that count.
  const uint32_t last = std::min<uint32_t>(stream->nmsgs, stream->cache ? stream->cache_size : 0);
  // Bit 4 of options frees the cached texts. Bit 1 releases elements.
  if (options & 4) {
    for (uint32_t i = 1; i <= last; ++i) {
      auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
      if (!elt) continue;
      os_free(&elt->header);
      os_free(&elt->body_text);
      os_free(&elt->filtered_header);
      elt->header_size = elt->body_size = elt->filtered_size = 0;
      mail_stringlist_release(&elt->filter_list);
      // Parts a restored checkpoint still holds unread have no texts in memory to free.
      if (!stream_flag(stream, STREAM_SHORT_CACHE)) imap_free_body_texts(mail_long_as_held(elt)->body);
    }
    // This frees the texts of the stream's own structure slot, which UID and short-cache fetches
    // fill.
    imap_free_body_texts(stream->body);
  }
  if (options & 1)
    for (uint32_t i = 1; i <= last; ++i) {
      auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
      // Only elements whose lock count is exactly 1 are released; elements locked more often stay.
      if (elt && elt_get(elt, ELT_LOCK_COUNT) == 1) mail_cache_hook(stream, i, CH_RELEASE);
    }
}
