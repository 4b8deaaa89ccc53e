// A message's structure and presence, and finding its parts by section number.
#include <cstdlib>
#include <cstring>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/message_parts.h"
#include "mailsession/session_app.h"

namespace {

// Section numbers beyond this name no part of any real message.
constexpr unsigned long max_section_number = 100000;

// Reads the number at *p, moving past it; 0 when there is none.
unsigned long read_section_number(const char*& p) {
  unsigned long n = 0;
  // Digits are still consumed once n passes the bound, but n stops growing, so it cannot overflow.
  // For example, "1234567" reaches 123456 after six digits, skips the seventh, and yields 0.
  while (*p >= '0' && *p <= '9') {
    if (n <= max_section_number) n = n * 10 + static_cast<unsigned long>(*p - '0');
    ++p;
  }
  return n > max_section_number ? 0 : n;
}

// The look-ahead of the session's stream held at 1 for one call.
class LookaheadOfOne {
 public:
  // Saves the current look-ahead and sets it to 1. The destructor restores it on every exit path,
  // and copying is forbidden so the restore happens only once.
  explicit LookaheadOfOne(MailSession& session) : session_(session), saved_(session.lookahead()) {
    session_.set_lookahead(1);
  }
  ~LookaheadOfOne() { session_.set_lookahead(saved_); }
  LookaheadOfOne(const LookaheadOfOne&) = delete;
  LookaheadOfOne& operator=(const LookaheadOfOne&) = delete;

 private:
  MailSession& session_;
  long saved_;
};

bool in_range(const MAIL_STREAM* stream, long msgno) {
  return stream && msgno > 0 && static_cast<unsigned long>(msgno) <= stream->nmsgs;
}

}  // namespace

// Example: "2.1" picks the second part of a multipart. After the dot, a nested message steps into
// its body and a multipart into its parts; then "1" picks the first entry there.
BODY* section_part(BODY* body, const char* section, bool* ran_out) {
  if (ran_out) *ran_out = false;
  if (!body || !section) return nullptr;
  const char* p = section;
  for (;;) {
    const unsigned long n = read_section_number(p);
    // An empty, zero or over-bound number names no part.
    if (n < 1) return nullptr;
    if (body->type == TYPE_MULTIPART) {
      PART* part = body->contents.part;
      // Follows n-1 next links from the first part.
      for (unsigned long i = 1; part && i < n; ++i) part = part->next;
      if (!part) {
        if (ran_out) *ran_out = true;
        return nullptr;
      }
      body = &part->body;
    } else if (n != 1) {
      if (ran_out) *ran_out = true;
      return nullptr;
    }
    // Anything but a dot ends the walk, so trailing characters such as "1x" still return the part
    // reached so far.
    if (*p != '.') return body;
    ++p;
    if (body->type == TYPE_MESSAGE) {
      body = body->contents.msg.body;
      if (!body) return nullptr;
    } else if (body->type != TYPE_MULTIPART) {
      return nullptr;
    }
  }
}

long section_size(const char* section, BODY* body) {
  const BODY* part = section_part(body, section);
  return part ? static_cast<long>(part->bytes) : 0;
}

ENVELOPE* MailSession::fetch_structure(long msgno, BODY** body) {
  // The body is cleared first, so callers see null even when the range check fails.
  if (body) *body = nullptr;
  if (!in_range(stream, msgno)) return nullptr;
  LookaheadOfOne hold(*this);
  return mail_fetchstructure_full(stream, static_cast<uint32_t>(msgno), body, fetch_options);
}

bool MailSession::message_present(long msgno) {
  BODY* body = nullptr;
  // On failure the user is told differently: a status line when offline, an error box when online.
  if (msgno > 0 && fetch_structure(msgno, &body)) return true;
  if (offline)
    set_status("Disconnected: message info missing");
  else
    session_app().error_box("Mailserver not responding\r\nMessage data not available!");
  return false;
}

BODY* MailSession::message_body(long msgno) {
  // The structure is fetched twice: once inside message_present to check it, and again here to get
  // the body.
  if (!message_present(msgno)) return nullptr;
  BODY* body = nullptr;
  fetch_structure(msgno, &body);
  return body;
}

BODY* MailSession::find_part(long msgno, const char* section) {
  BODY* body = message_body(msgno);
  if (!body) return nullptr;
  // A single body is resolved directly; a multipart goes through part_by_section so that running
  // off its parts list is reported.
  if (body->type != TYPE_MULTIPART) return section_part(body, section);
  return part_by_section(body, section);
}

BODY* MailSession::part_by_section(BODY* multipart, const char* section) {
  bool ran_out = false;
  BODY* part = section_part(multipart, section, &ran_out);
  // A section past the end names no part: another part's data would be taken for it.
  if (ran_out) set_status("Error: Unexpected end of parts list");
  return part;
}

long MailSession::leaf_size_sum(const BODY* body) {
  if (!body) return 0;
  // A nested message counts as one leaf with its own byte count.
  if (body->type != TYPE_MULTIPART) return static_cast<long>(body->bytes);
  long sum = 0;
  for (const PART* part = body->contents.part; part; part = part->next) sum += leaf_size_sum(&part->body);
  return sum;
}

bool MailSession::has_short_info(long msgno) {
  if (!in_range(stream, msgno) || stream_flag(stream, STREAM_SHORT_CACHE)) return false;
  // A non-null date marks short info as already fetched into the element.
  return mail_lelt(stream, static_cast<uint32_t>(msgno))->short_info.date != nullptr;
}

// Returns -1 for an out-of-range number or a failed fetch, and 0 when the size text is absent.
long MailSession::short_info_size(long msgno) {
  if (!in_range(stream, msgno)) return -1;
  SHORT_INFO info{};
  {
    // The inner scope restores the look-ahead before the size is parsed.
    LookaheadOfOne hold(*this);
    if (!mail_fetchshort(stream, static_cast<uint32_t>(msgno), &info, fetch_options)) return -1;
  }
  return info.size ? std::strtol(info.size, nullptr, 10) : 0;
}

bool MailSession::has_attachments(long msgno) {
  SHORT_INFO info{};
  bool fetched = false;
  if (in_range(stream, msgno)) {
    LookaheadOfOne hold(*this);
    fetched = mail_fetchshort(stream, static_cast<uint32_t>(msgno), &info, fetch_options) != 0;
  }
  if (!fetched) {
    status_if_online("Server is not responding ...");
    return false;
  }
  // Any body type other than exactly "TEXT" counts as attachments; a missing or empty type counts
  // as none.
  return info.body_type && *info.body_type && std::strcmp(info.body_type, "TEXT") != 0;
}
