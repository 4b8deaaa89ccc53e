// The texts of a message for the windows: the viewer's text, a part's decoded
// contents, prefetches of parts, and headers.
#include <strings.h>

#include <cstring>
#include <utility>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "mailaccess/core/spill.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailsession/mail_session.h"
#include "mailsession/message_parts.h"
#include "mailsession/part_attributes.h"
#include "mailsession/session_app.h"
#include "mailsession/session_offline.h"
#include "mailsession/session_window.h"

namespace {

bool in_range(const MAIL_STREAM* stream, long msgno) {
  return stream && msgno > 0 && static_cast<unsigned long>(msgno) <= stream->nmsgs;
}

// The busy state of the session's window for one scope (nothing without a window).
class BusyScope {
 public:
  BusyScope(SessionWindow* window, long total) : window_(window) {
    if (!window_) return;
    if (total > 0)
      window_->begin_busy_with_total(total);
    else
      window_->begin_busy();
  }
  ~BusyScope() { end(); }
  void end() {
    if (window_) window_->end_busy();
    window_ = nullptr;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  SessionWindow* window_;
};

// The stoppable-fetch bracket for one scope.
class FetchScope {
 public:
  explicit FetchScope(MailSession& session) : session_(session) { session_.begin_fetch(); }
  ~FetchScope() { end(); }
  void end() {
    if (open_) session_.end_fetch();
    open_ = false;
  }
  FetchScope(const FetchScope&) = delete;
  FetchScope& operator=(const FetchScope&) = delete;

 private:
  MailSession& session_;
  bool open_ = true;
};

// A decoder's result as a string; nullopt when it refused the input.
std::optional<std::string> decoded_text(char* (*decoder)(const char*, uint32_t, uint32_t*), const char* text,
                                        uint32_t length) {
  uint32_t out_length = 0;
  char* out = decoder(text, length, &out_length);
  if (!out) return std::nullopt;
  std::string result(out, out_length);
  os_free(&out);
  return result;
}

bool contains(const std::optional<std::string>& text, const char* word) {
  return text && text->find(word) != std::string::npos;
}

std::string section_of(const char* parent, int n) {
  return std::string(parent ? parent : "") + "." + std::to_string(n);
}

}  // namespace

const BODY* viewer_text_part(const BODY* body, std::string& section) {
  section = "1";
  if (!body) return nullptr;
  if (body->type != TYPE_MULTIPART) return body->type == TYPE_TEXT ? body : nullptr;
  const PART* first = body->contents.part;
  if (!first) return nullptr;
  if (first->body.type == TYPE_TEXT) return &first->body;
  if (first->body.type != TYPE_MULTIPART) return nullptr;
  // The text of mail with files is mostly an alternative of plain text and
  // HTML: its first plain leaf, else its first text leaf, is the message's text.
  const BODY* found = nullptr;
  std::string found_section;
  const auto walk = [&](auto&& self, const PART* parts, const std::string& parent, int depth, bool plain) -> bool {
    int n = 1;
    for (const PART* p = parts; p && depth < 16; p = p->next, ++n) {
      const std::string here = parent + "." + std::to_string(n);
      if (p->body.type == TYPE_MULTIPART) {
        if (self(self, p->body.contents.part, here, depth + 1, plain)) return true;
      } else if (p->body.type == TYPE_TEXT &&
                 (!plain || (p->body.subtype && strcasecmp(p->body.subtype, "PLAIN") == 0))) {
        found = &p->body;
        found_section = here;
        return true;
      }
    }
    return false;
  };
  if (!walk(walk, first->body.contents.part, "1", 0, true)) walk(walk, first->body.contents.part, "1", 0, false);
  if (found) section = found_section;
  return found;
}

// The windows show UTF-8 only: the text in its own declared set is converted
// once, here, so that the header (decoded by its own words) and the body agree.
static std::string text_in_utf8(std::string_view text, const BODY* part) {
  return rfc822_text_in_utf8(text, part ? rfc822_parameter_value(part->parameter, "CHARSET") : nullptr);
}

std::optional<std::string> MailSession::message_text(long msgno, bool* decoded) {
  if (decoded) *decoded = false;
  BODY* body = nullptr;
  if (!fetch_structure(msgno, &body) || !body) {
    status_if_offline("Message not here please reconnect");
    return std::nullopt;
  }
  std::string section;
  const BODY* part = viewer_text_part(body, section);
  if (!part) return std::string();
  const uint16_t encoding = part->encoding;

  const char* text = nullptr;
  {
    BusyScope busy(window, static_cast<long>(part->bytes));
    FetchScope bracket(*this);
    text = mail_fetchbody(stream, static_cast<uint32_t>(msgno), section.c_str(), nullptr, 0);
  }
  if (fetch_aborted()) return std::nullopt;
  if (!text) {
    status_if_offline("Text of message not here please reconnect");
    return std::nullopt;
  }
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (encoding == ENC_BASE64 || encoding == ENC_QUOTED_PRINTABLE) {
    std::optional<std::string> result =
        decoded_text(encoding == ENC_BASE64 ? rfc822_base64_decode : rfc822_qprint_decode, text, length);
    if (result && decoded) *decoded = true;
    if (result) *result = text_in_utf8(*result, part);
    return result;
  }
  // Converted straight from the cache: a big text is not copied twice.
  return text_in_utf8(std::string_view(text, length), part);
}

int MailSession::spill_message_text(long msgno) {
  if (!in_range(stream, msgno)) return 0;
  const std::string directory = offline_directory();
  return mail_cache_spill_body(stream, static_cast<uint32_t>(msgno), directory.c_str());
}

std::optional<std::string> MailSession::fetch_attachment(long msgno, const char* section, uint32_t& length,
                                                         bool& compressed, bool& uuencoded, bool& decoded,
                                                         int& status) {
  if (!message_present(msgno)) return std::nullopt;
  BODY* body = nullptr;
  fetch_structure(msgno, &body);

  const long total = length ? static_cast<long>(length) : section_size(section, body);
  const char* text = nullptr;
  uint32_t text_length = 0;
  {
    BusyScope busy(window, total);
    FetchScope bracket(*this);
    text = mail_fetchbody(stream, static_cast<uint32_t>(msgno), section ? section : "", &text_length, fetch_options);
  }
  set_status("decoding");
  length = 0;
  if (fetch_aborted()) {
    status = 1;
    return std::nullopt;
  }
  if (!text) {
    status = 2;
    // Online the caller's box says what failed; the line goes back to the view.
    if (offline) set_status("Attachment not here please reconnect");
    else show_status();
    return std::nullopt;
  }
  status = 0;
  // Taken at once: looking the part up below may touch the cache the text lives in.
  std::string raw(text, text_length);

  compressed = uuencoded = decoded = false;
  // The part is looked up after the fetch: the fetch may have refreshed the structure.
  const BODY* part = find_part(msgno, section);
  if (!part) {
    // Nothing says how the data is encoded: it is handed over as it came.
    length = text_length;
    show_status();
    return raw;
  }
  const PartAttributes attributes(part);
  compressed = contains(attributes.conversions, "X-COMPRESS") ||
               (part->subtype && strcasecmp(part->subtype, "X-OXA-COMPRESS") == 0);
  uuencoded = contains(attributes.conversions, "X-UUENCODE");

  std::optional<std::string> result;
  if (uuencoded) {
    BusyScope busy(window, 0);
    size_t size = raw.size();
    result = uudecode(raw.data(), size);
  } else if (part->encoding == ENC_BASE64) {
    BusyScope busy(window, 0);
    result = decoded_text(rfc822_base64_decode, raw.data(), text_length);
    decoded = result.has_value();
  } else if (part->encoding == ENC_QUOTED_PRINTABLE) {
    BusyScope busy(window, 0);
    result = decoded_text(rfc822_qprint_decode, raw.data(), text_length);
    // Line ends of a text become the platform's; other data keeps every byte.
    if (result && part->type == TYPE_TEXT) strip_cr(*result);
  } else {
    result = std::move(raw);
    if (part->encoding != ENC_BINARY && part->subtype && strcasecmp(part->subtype, "RFC822") == 0)
      strip_cr(*result);
  }
  // Data that would not decode is not contents: it is reported as not usable.
  if (!result) status = 2;
  length = result ? static_cast<uint32_t>(result->size()) : 0;
  // Decoding is over: the status line describes the view again.
  show_status();
  return result;
}

bool MailSession::fetch_part_list(PART* parts, const char* parent_section, long& size_sum, long msgno) {
  if (!in_range(stream, msgno)) return false;
  int n = 1;
  for (PART* part = parts; part; part = part->next, ++n) {
    const std::string section = section_of(parent_section, n);
    if (part->body.type == TYPE_MULTIPART) {
      if (!fetch_part_list(part->body.contents.part, section.c_str(), size_sum, msgno)) return false;
      continue;
    }
    size_sum += static_cast<long>(part->body.bytes);
    if (!mail_fetchbody(stream, static_cast<uint32_t>(msgno), section.c_str(), nullptr, 0) || fetch_aborted())
      return false;
  }
  return true;
}

bool MailSession::fetch_subparts(long msgno, const char* section, long& size_sum, int& status) {
  BODY* part = find_part(msgno, section);
  bool fetched = false;
  if (part && part->type == TYPE_MULTIPART) {
    FetchScope bracket(*this);
    fetched = fetch_part_list(part->contents.part, section, size_sum, msgno);
  }
  if (!fetched) status = fetch_was_aborted ? 1 : 2;
  return fetched;
}

bool MailSession::fetch_all_parts(long msgno) {
  BODY* body = message_body(msgno);
  if (!body) return false;
  if (body->type != TYPE_MULTIPART) return true;
  FetchScope bracket(*this);
  int n = 1;
  for (PART* part = body->contents.part; part; part = part->next, ++n) {
    const std::string section = std::to_string(n);
    if (part->body.type == TYPE_MULTIPART) {
      long sum = 0;
      if (!fetch_part_list(part->body.contents.part, section.c_str(), sum, msgno)) return false;
    } else if (!mail_fetchbody(stream, static_cast<uint32_t>(msgno), section.c_str(), nullptr, fetch_options) ||
               fetch_aborted()) {
      return false;
    }
  }
  return true;
}

const char* MailSession::fetch_text(long msgno, uint32_t* length) {
  if (length) *length = 0;
  if (!in_range(stream, msgno)) return nullptr;
  const char* text = nullptr;
  {
    FetchScope bracket(*this);
    text = mail_fetchtext(stream, static_cast<uint32_t>(msgno), length, fetch_options);
  }
  if (fetch_aborted()) return nullptr;
  return text;
}

bool MailSession::prefetch_text(long msgno) {
  if (!in_range(stream, msgno)) return false;
  {
    FetchScope bracket(*this);
    mail_fetchbody(stream, static_cast<uint32_t>(msgno), "1", nullptr, fetch_options);
  }
  return !fetch_aborted();
}

std::optional<std::string> MailSession::fetch_header(long msgno, bool want_copy) {
  if (!in_range(stream, msgno)) return std::nullopt;
  uint32_t length = 0;
  const char* header = mail_fetchheader(stream, static_cast<uint32_t>(msgno), nullptr, &length, fetch_options);
  if (!header || !want_copy) return std::nullopt;
  return std::string(header, length);
}

std::optional<std::string> MailSession::fetch_header_lines(long msgno, STRING_LIST* names) {
  if (!message_present(msgno)) return std::nullopt;
  uint32_t length = 0;
  std::string header;
  if (session_app().fast_net()) {
    const char* whole = mail_fetchheader(stream, static_cast<uint32_t>(msgno), nullptr, &length, fetch_options);
    if (!whole) return std::nullopt;
    header.assign(whole, length);
    header.resize(mail_filter_header_lines(header.data(), static_cast<uint32_t>(header.size()), names, 0));
  } else {
    const char* lines = mail_fetchheader(stream, static_cast<uint32_t>(msgno), names, &length, fetch_options);
    if (!lines) return std::nullopt;
    header.assign(lines, length);
  }
  if (header.empty() || header[0] == '\0') return std::nullopt;
  return header;
}
