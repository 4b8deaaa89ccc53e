#include "msgwindows/composer/compose_text.h"

#include <algorithm>

#include "mailsession/mail_session.h"

namespace {

constexpr size_t no_break = std::string::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Index of the first line at or after start that does not begin with prefix.
size_t skip_prefixed_lines(const std::string& text, size_t start, const std::string& prefix) {
  if (prefix.empty()) return start;
  while (start < text.size() && text.compare(start, prefix.size(), prefix) == 0) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string::npos) return text.size();
    start = newline + 1;
  }
  return start;
}

bool begins_with_at(const std::string& text, size_t at, const std::string& prefix) {
  return !prefix.empty() && text.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

size_t quote_wrap_width(size_t prefix_length) {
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
      if (column > width) {
        text[i] = '\n';
        column = 0;
        last_break = no_break;
        continue;
      }
      last_break = i;
    }
    if (column >= width && last_break != no_break) {
      text[last_break] = '\n';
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
  out.reserve(wrapped.size() + wrapped.size() / 16 * prefix.size() + prefix.size() + 4);
  out += "\r\n";
  out += prefix;
  for (size_t i = 0; i < wrapped.size(); ++i) {
    out += wrapped[i];
    if (wrapped[i] == '\n' && i + 1 < wrapped.size()) out += prefix;
  }
  out += "\r\n";
  return out;
}

void wrap_80_columns(std::string& text, const std::string& prefix) {
  const size_t width = send_wrap_columns;
  size_t column = 0;
  size_t last_break = no_break;
  bool broken = false;  // this pass broke the current line
  size_t i = skip_prefixed_lines(text, 0, prefix);
  const auto new_line_at = [&](size_t at) {
    i = skip_prefixed_lines(text, at, prefix);
    column = 0;
    last_break = no_break;
    broken = false;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      if (broken && column < width) {
        if (i + 1 >= text.size()) break;
        const char next = text[i + 1];
        if (next == '\n') {
          size_t k = i;
          while (k < text.size() && text[k] == '\n') ++k;
          new_line_at(k);
          continue;
        }
        if (!is_blank(next) && !begins_with_at(text, i + 1, prefix)) {
          // The rest of a broken line joins the next line of its paragraph.
          text[i] = ' ';
          ++column;
          last_break = i;
          if (column >= width) {
            text[i] = '\n';
            column = 0;
            last_break = no_break;
          }
          ++i;
          continue;
        }
      }
      new_line_at(i + 1);
      continue;
    }
    ++column;
    if (is_blank(c)) {
      if (column > width && last_break == no_break) {
        text[i] = '\n';
        broken = true;
        column = 0;
        ++i;
        continue;
      }
      last_break = i;
    }
    if (column >= width && last_break != no_break) {
      text[last_break] = '\n';
      broken = true;
      i = last_break + 1;
      column = 0;
      last_break = no_break;
      continue;
    }
    ++i;
  }
}

BodyCharset body_charset(const std::string& body, bool japanese_mode, bool oxa_format) {
  BodyCharset result;
  size_t high = 0;
  if (!MailSession::needs_encoding(body.c_str(), &high)) return result;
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
  if (stored > desktop || stored < minimum) return fallback;
  return stored;
}

size_t strip_carriage_returns(char* text, size_t* out_length) {
  size_t kept = 0;
  if (text) {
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
