/*
 * Holds the text rules of the compose window with no widget code: the wrap used for quoted text,
 * the 80-column rewrap before sending, the choice of charset and encoding, the close check, the
 * clamp for the stored window size and the removal of CRs. quoted_text wraps a copy with
 * quote_wrap at the width from quote_wrap_width and then inserts the prefix. wrap_80_columns
 * measures display width through the session's UTF-8 helpers, so multibyte characters count once.
 */
#include "msgwindows/composer/compose_text.h"

#include <algorithm>

#include "mailsession/mail_session.h"
#include "mailsession/outgoing_message.h"
#include "mailsession/text_width.h"

namespace {

// Marks that the current line has no blank yet to break at.
constexpr size_t no_break = std::string::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Index of the first line at or after start that does not begin with prefix.
size_t skip_prefixed_lines(const std::string& text, size_t start, const std::string& prefix) {
  // An empty prefix would match every line, so nothing is skipped.
  if (prefix.empty()) return start;
  while (start < text.size() && text.compare(start, prefix.size(), prefix) == 0) {
    const size_t newline = text.find('\n', start);
    // A prefixed last line without a newline ends the text, so the whole rest is skipped.
    if (newline == std::string::npos) return text.size();
    start = newline + 1;
  }
  return start;
}


}  // namespace

size_t quote_wrap_width(size_t prefix_length) {
  // Example: a prefix of 2 gives 78, while a prefix of 60 gives 20, because 60 + 20 reaches 80.
  if (prefix_length + quote_wrap_min_columns >= send_wrap_columns) return quote_wrap_min_columns;
  return send_wrap_columns - prefix_length;
}

void quote_wrap(std::string& text, size_t width) {
  size_t column = 0;
  size_t last_break = no_break;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      // A break point of an earlier line is never used for this one.
      column = 0;
      last_break = no_break;
      continue;
    }
    ++column;
    if (is_blank(c)) {
      // A blank past the width can only be reached when the line had no earlier break point, that
      // is, after a word longer than the width; that blank becomes the line end itself.
      if (column > width) {
        text[i] = '\n';
        column = 0;
        last_break = no_break;
        continue;
      }
      last_break = i;
    }
    // Example with width 10 and "aaaa bbbb cccc": the blank at index 9 is reached at column 10, so
    // it becomes "\n", giving "aaaa bbbb\ncccc".
    if (column >= width && last_break != no_break) {
      text[last_break] = '\n';
      // The loop's ++i then resumes just after the new newline, so the characters after it are
      // counted again from column 0.
      i = last_break;  // resume after the new line end
      column = 0;
      last_break = no_break;
    }
  }
}

std::string quoted_text(const std::string& text, const std::string& prefix) {
  std::string wrapped = text;
  quote_wrap(wrapped, quote_wrap_width(prefix.size()));
  std::string out;
  // Reserves room for one prefix per 16 characters as a rough guess; the string still grows if
  // there are more lines.
  out.reserve(wrapped.size() + wrapped.size() / 16 * prefix.size() + prefix.size() + 4);
  out += "\r\n";
  out += prefix;
  for (size_t i = 0; i < wrapped.size(); ++i) {
    out += wrapped[i];
    // Inner line ends stay LF only; only the opening and closing line ends are CR LF.
    if (wrapped[i] == '\n' && i + 1 < wrapped.size()) out += prefix;
  }
  out += "\r\n";
  return out;
}

void wrap_80_columns(std::string& text, const std::string& prefix) {
  const size_t width = send_wrap_columns;
  size_t column = 0;  // display columns, so that umlauts and wide characters count as they show
  size_t last_break = no_break;
  size_t i = skip_prefixed_lines(text, 0, prefix);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      // A line the user ended stays ended: only what the wrap broke is new.
      i = skip_prefixed_lines(text, i + 1, prefix);
      column = 0;
      last_break = no_break;
      continue;
    }
    size_t length = 1;
    // utf8_code_point_at reports the byte length of the code point, so i later advances past all
    // of its bytes while column grows by its display width.
    column += static_cast<size_t>(code_point_width(utf8_code_point_at(text, i, &length)));
    if (is_blank(c)) {
      // A long run with no break point breaks at its first blank past 80 columns.
      if (column > width && last_break == no_break) {
        text[i] = '\n';
        column = 0;
        ++i;
        continue;
      }
      last_break = i;
    }
    if (column >= width && last_break != no_break) {
      text[last_break] = '\n';
      // Resumes after the new newline without the prefix check, so text moved down by the wrap is
      // never taken for a quoted line.
      i = last_break + 1;
      column = 0;
      last_break = no_break;
      continue;
    }
    i += length;
  }
}

BodyCharset body_charset(const std::string& body, bool japanese_mode, bool oxa_format) {
  BodyCharset result;
  size_t high = 0;
  // needs_encoding also reports in high how many bytes are 128 or more.
  if (!MailSession::needs_encoding(body.c_str(), &high)) {
    // plain ASCII, but a line too long for relays still goes quoted-printable
    if (!oxa_format && needs_transport_encoding(body.data(), body.size())) result.quoted_printable = true;
    return result;
  }
  // Japanese mode uses mode 3 without quoted-printable; with the X-Oxa format and no Japanese
  // mode, the defaults stay even for text that needs encoding.
  if (japanese_mode) {
    result.mode = 3;
  } else if (!oxa_format) {
    result.quoted_printable = true;
    if (high > 0) result.mode = 2;
  }
  return result;
}

bool composer_has_text(const std::string& to, const std::string& subject, const std::string& cc,
                       const std::string& bcc, bool bcc_shown, const std::string& body) {
  return !to.empty() || !subject.empty() || !cc.empty() || (bcc_shown && !bcc.empty()) || !body.empty();
}

int32_t clamp_send_size(int32_t stored, int32_t desktop, int32_t minimum, int32_t fallback) {
  // Both bounds are inclusive: with desktop 1920 and minimum 200, 200 and 1920 are kept, while 150
  // and 3000 give fallback.
  if (stored > desktop || stored < minimum) return fallback;
  return stored;
}

size_t strip_carriage_returns(char* text, size_t* out_length) {
  size_t kept = 0;
  if (text) {
    // Copies each character except CR toward the front of the same buffer; the write position
    // never passes the read position, so nothing is overwritten before it is read.
    for (const char* p = text; *p; ++p)
      if (*p != '\r') text[kept++] = *p;
    text[kept] = '\0';
  }
  if (out_length) *out_length = kept;
  return kept;
}

size_t strip_carriage_returns(std::string& text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text.size();
}
