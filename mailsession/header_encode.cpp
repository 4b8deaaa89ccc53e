// Encoded words for outgoing header texts (Q form).
//
// A text is cut into chunks, each either plain text or one encoded word of at
// most the width budget. Chunks meet only where a reader joins them back into
// the same text: two encoded words are separated by a fold (ignored between
// words); a plain chunk meets a neighbour only at a blank of the text itself,
// which becomes the blank of the fold, so no blank is added or lost.
#include <algorithm>
#include <cstring>
#include <vector>
#include <strings.h>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "mailsession/mail_session.h"

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool needs_word(unsigned char c) { return c == '?' || c >= 0x80 || is_control(c); }

// Width of a character inside the encoded text.
size_t q_width(unsigned char c) {
  return c >= 0x80 || is_control(c) || c == '=' || c == '?' || c == '_' ? 3 : 1;
}

// One node of the chunk list: the chunk's text and what is written before it.
struct Chunk {
  std::string text;
  bool encoded;
  std::string separator;
};

class HeaderEncoder {
 public:
  HeaderEncoder(const std::string& text, const char* charset)
      : text_(text), charset_(charset), overhead_(std::strlen(charset) + 7) {}

  bool fits() const { return overhead_ + 4 <= budget_limit; }

  std::string run() {
    size_t pos = 0;
    bool previous_plain = false, first = true;
    while (pos < text_.size()) {
      std::string separator;
      size_t start = pos;
      size_t plain_end = 0;
      if (first) {
        plain_end = plain_chunk_end(pos);
      } else if (is_blank(at(pos)) && pos + 1 < text_.size()) {
        // fold at the text's own blank when a plain chunk meets this one
        plain_end = plain_chunk_end(pos + 1);
        if (plain_end || previous_plain) {
          separator = std::string("\r\n") + text_[pos];
          start = pos + 1;
        }
      } else if (previous_plain) {
        // the plain chunk ended before a blank, which was the last character
        chunks_.back().text += text_[pos];
        break;
      }
      if (!first && separator.empty()) separator = "\r\n ";
      if (plain_end) {
        chunks_.push_back({text_.substr(start, plain_end - start), false, separator});
        pos = plain_end;
        previous_plain = true;
      } else {
        const size_t end = encoded_chunk_end(start);
        chunks_.push_back({q_text(start, end), true, separator});
        pos = end;
        previous_plain = false;
      }
      first = false;
    }
    std::string out;
    for (const Chunk& chunk : chunks_) {
      out += chunk.separator;
      if (chunk.encoded) {
        out += "=?";
        out += charset_;
        out += "?Q?";
        out += chunk.text;
        out += "?=";
      } else {
        out += chunk.text;
      }
    }
    return out;
  }

 private:
  static constexpr size_t scan_limit = 73;
  static constexpr size_t budget_limit = 75;

  unsigned char at(size_t i) const { return static_cast<unsigned char>(text_[i]); }

  // The end of a plain chunk starting at start, or 0 when the chunk must be
  // encoded: a character within the scanned width needs a word, or the chunk
  // could only end inside a word.
  size_t plain_chunk_end(size_t start) const {
    const size_t window = scan_limit - overhead_;
    const size_t end = std::min(start + window, text_.size());
    for (size_t i = start; i < end; ++i)
      if (needs_word(at(i))) return 0;
    if (end == text_.size()) return end;
    for (size_t b = end; b > start; --b)
      if (is_blank(at(b))) return b;
    return 0;
  }

  // Takes whole characters while the word stays within the budget: a word
  // never ends inside a UTF-8 character (readers decode each word alone), and
  // at least one character goes into every word.
  size_t encoded_chunk_end(size_t start) const {
    const size_t budget = budget_limit - overhead_;
    size_t width = 0, i = start;
    while (i < text_.size()) {
      const size_t n = std::max<size_t>(utf8_char_length(text_, i), 1);
      size_t w = 0;
      for (size_t k = i; k < i + n; ++k) w += q_width(at(k));
      if (width + w > budget && i > start) break;
      width += w;
      i += n;
    }
    return i;
  }

  std::string q_text(size_t start, size_t end) const {
    const std::string raw = qp_encode(text_.data() + start, end - start, nullptr);
    std::string q;
    for (char c : raw) {
      if (c == '_') q += "=5F";  // "_" stands for a blank inside the word
      else q += c == ' ' ? '_' : c;
    }
    return q;
  }

  const std::string& text_;
  const char* charset_;
  size_t overhead_;
  std::vector<Chunk> chunks_;
};

// A tab is white space a header may hold; any other control character is not.
bool has_control(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (is_control(*p) && *p != '\t') return true;
  return false;
}

// Needs encoding, or holds a control character that must not reach a header.
bool needs_treatment(const char* text) { return MailSession::needs_encoding(text, nullptr) || has_control(text); }

void replace_text(char*& field, const std::string& text) {
  char* old = field;
  field = text_copy(text.c_str());
  os_free(&old);
}

}  // namespace

bool MailSession::encode_header_text(const char* text, std::string& encoded) {
  if (!text || !*text || !header_charset || !*header_charset) return false;
  if (header_mode != 1 && header_mode != 2) return false;
  std::string clean = text;
  blank_control_chars(clean);
  if (!needs_encoding(clean.c_str(), nullptr)) return false;
  HeaderEncoder encoder(clean, header_charset);
  if (!encoder.fits()) return false;
  encoded = encoder.run();
  return true;
}

void MailSession::encode_headers(ENVELOPE* envelope) {
  if (!envelope || !header_decoding) return;
  std::string encoded;
  for (ADDRESS* list : {envelope->from, envelope->reply_to, envelope->to, envelope->cc, envelope->bcc}) {
    for (ADDRESS* address = list; address; address = address->next) {
      if (!address->personal) continue;
      blank_control_chars(address->personal);
      if (encode_header_text(address->personal, encoded)) replace_text(address->personal, encoded);
    }
  }
  if (!envelope->subject) return;
  blank_control_chars(envelope->subject);
  const char* rest = envelope->subject;
  while (is_blank(static_cast<unsigned char>(*rest))) ++rest;
  const bool reply = strncasecmp(rest, "Re:", 3) == 0;
  if (reply) {
    rest += 3;
    while (is_blank(static_cast<unsigned char>(*rest))) ++rest;
  } else {
    rest = envelope->subject;
  }
  if (!encode_header_text(rest, encoded)) return;
  replace_text(envelope->subject, reply ? "Re: " + encoded : encoded);
}

bool MailSession::envelope_needs_encoding(const ENVELOPE* envelope) {
  if (!envelope) return false;
  for (const ADDRESS* list : {envelope->from, envelope->reply_to, envelope->to, envelope->cc, envelope->bcc})
    for (const ADDRESS* address = list; address; address = address->next)
      if (needs_treatment(address->personal)) return true;
  return needs_treatment(envelope->subject);
}
