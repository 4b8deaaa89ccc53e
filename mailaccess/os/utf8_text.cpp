// UTF-8 by characters, without the runtime's locale.
#include "mailaccess/os/utf8_text.h"

#include <algorithm>
#include <iterator>

namespace {

// Upper-case letters first to last (every step-th one) and their lower-case
// partners at first + delta. One-way rows map to lower case only (a Kelvin
// sign lowers to "k", but "k" raises to "K"). Sorted by first, no overlaps.
struct CaseRange {
  uint32_t first, last;
  int32_t delta;
  // A step of 2 covers alternating pairs. In row {0x0100, 0x012E, 1, 2}, 0x0102 is in the row
  // ((0x0102 - 0x0100) % 2 == 0) and lowers to 0x0103, while 0x0101 is not in the row.
  uint8_t step;
  bool one_way;
};

// utf8_lower_code_point binary-searches this table on last. Because rows are sorted by first and
// never overlap, last is sorted too. A new row must keep both orders.
constexpr CaseRange case_ranges[] = {
    {0x0041, 0x005A, 32, 1, false},   {0x00C0, 0x00D6, 32, 1, false},   {0x00D8, 0x00DE, 32, 1, false},
    {0x0100, 0x012E, 1, 2, false},    {0x0130, 0x0130, -199, 1, true},  {0x0132, 0x0136, 1, 2, false},
    {0x0139, 0x0147, 1, 2, false},    {0x014A, 0x0176, 1, 2, false},    {0x0178, 0x0178, -121, 1, false},
    {0x0179, 0x017D, 1, 2, false},    {0x0182, 0x0184, 1, 2, false},    {0x0187, 0x0187, 1, 1, false},
    {0x018B, 0x018B, 1, 1, false},    {0x0191, 0x0191, 1, 1, false},    {0x0198, 0x0198, 1, 1, false},
    {0x01A0, 0x01A4, 1, 2, false},    {0x01A7, 0x01A7, 1, 1, false},    {0x01AC, 0x01AC, 1, 1, false},
    {0x01AF, 0x01AF, 1, 1, false},    {0x01B3, 0x01B5, 1, 2, false},    {0x01B8, 0x01B8, 1, 1, false},
    {0x01BC, 0x01BC, 1, 1, false},    {0x01CD, 0x01DB, 1, 2, false},    {0x01DE, 0x01EE, 1, 2, false},
    {0x01F4, 0x01F4, 1, 1, false},    {0x01F8, 0x021E, 1, 2, false},    {0x0222, 0x0232, 1, 2, false},
    {0x0246, 0x024E, 1, 2, false},    {0x0370, 0x0372, 1, 2, false},    {0x0376, 0x0376, 1, 1, false},
    {0x0386, 0x0386, 38, 1, false},   {0x0388, 0x038A, 37, 1, false},   {0x038C, 0x038C, 64, 1, false},
    {0x038E, 0x038F, 63, 1, false},   {0x0391, 0x03A1, 32, 1, false},   {0x03A3, 0x03AB, 32, 1, false},
    {0x03D8, 0x03EE, 1, 2, false},    {0x03F7, 0x03F7, 1, 1, false},    {0x03FA, 0x03FA, 1, 1, false},
    {0x0400, 0x040F, 80, 1, false},   {0x0410, 0x042F, 32, 1, false},   {0x0460, 0x0480, 1, 2, false},
    {0x048A, 0x04BE, 1, 2, false},    {0x04C0, 0x04C0, 15, 1, false},   {0x04C1, 0x04CD, 1, 2, false},
    {0x04D0, 0x052E, 1, 2, false},    {0x0531, 0x0556, 48, 1, false},   {0x10A0, 0x10C5, 7264, 1, false},
    {0x10C7, 0x10C7, 7264, 1, false}, {0x10CD, 0x10CD, 7264, 1, false}, {0x1E00, 0x1E94, 1, 2, false},
    {0x1E9E, 0x1E9E, -7615, 1, true}, {0x1EA0, 0x1EFE, 1, 2, false},    {0x1F08, 0x1F0F, -8, 1, false},
    {0x1F18, 0x1F1D, -8, 1, false},   {0x1F28, 0x1F2F, -8, 1, false},   {0x1F38, 0x1F3F, -8, 1, false},
    {0x1F48, 0x1F4D, -8, 1, false},   {0x1F59, 0x1F5F, -8, 2, false},   {0x1F68, 0x1F6F, -8, 1, false},
    {0x2126, 0x2126, -7517, 1, true}, {0x212A, 0x212A, -8383, 1, true}, {0x212B, 0x212B, -8262, 1, true},
    {0x2132, 0x2132, 28, 1, false},   {0x2160, 0x216F, 16, 1, false},   {0x2183, 0x2183, 1, 1, false},
    {0x24B6, 0x24CF, 26, 1, false},   {0x2C00, 0x2C2F, 48, 1, false},   {0x2C80, 0x2CE2, 1, 2, false},
    {0xA640, 0xA66C, 1, 2, false},    {0xA680, 0xA69A, 1, 2, false},    {0xA722, 0xA72E, 1, 2, false},
    {0xA732, 0xA76E, 1, 2, false},    {0xA779, 0xA77B, 1, 2, false},    {0xA77E, 0xA786, 1, 2, false},
    {0xA78B, 0xA78B, 1, 1, false},    {0xA790, 0xA792, 1, 2, false},    {0xA796, 0xA7A8, 1, 2, false},
    {0xFF21, 0xFF3A, 32, 1, false},   {0x10400, 0x10427, 40, 1, false},
};

// Lower-case letters whose upper case is not a row's partner.
struct UpperOnly {
  uint32_t lower, upper;
};
// Searched linearly before case_ranges by utf8_upper_code_point, so these pairs win over any row
// whose delta would also match.
constexpr UpperOnly upper_only[] = {
    {0x00B5, 0x039C}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x03C2, 0x03A3}, {0x1E9B, 0x1E60},
};

// True only for code points that the row's step actually reaches from first.
bool in_row(const CaseRange& r, uint32_t c) {
  return c >= r.first && c <= r.last && (c - r.first) % r.step == 0;
}

}  // namespace

// Decodes the sequence to reject overlong and out-of-range forms, not just to check the bit
// patterns.
size_t utf8_char_length(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t min_value, value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min_value = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min_value = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min_value = 0x10000, value = lead & 0x07;
  } else {
    // Continuation bytes 0x80 to 0xBF and the bytes 0xF8 to 0xFF start no character.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid rather than read past the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Example: C0 80 decodes to 0, which is below the two-byte minimum 0x80, so the overlong form
  // answers 0.
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// Trusts n from utf8_char_length and does no checking of its own.
uint32_t utf8_code_point(std::string_view text, size_t i, size_t n) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (n <= 1) return byte(0);
  // 0x7F >> n gives 0x1F, 0x0F or 0x07 for n = 2, 3 or 4: the same payload masks as the lead bytes
  // in utf8_char_length. Example: E2 82 AC decodes to 0x2, then 0x82, then 0x20AC.
  uint32_t value = byte(0) & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) value = (value << 6) | (byte(k) & 0x3F);
  return value;
}

// The byte count follows c's size alone. Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void utf8_append(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An empty text is valid.
bool utf8_is_valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_char_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t utf8_cut_bytes(std::string_view text, size_t max_bytes) {
  // A text that fits is answered whole without scanning.
  if (text.size() <= max_bytes) return text.size();
  size_t end = 0;
  while (end < max_bytes) {
    // A byte that starts no character counts as one byte, so the loop always advances.
    const size_t n = std::max<size_t>(utf8_char_length(text, end), 1);
    // Stops before a character that would cross the limit. Example: "a" followed by C3 A9 with
    // max_bytes 2 answers 1.
    if (end + n > max_bytes) break;
    end += n;
  }
  return end;
}

size_t utf8_cut_chars(std::string_view text, size_t max_chars) {
  size_t end = 0;
  // Each step advances at least one byte, so the loop ends even on invalid input.
  for (size_t count = 0; count < max_chars && end < text.size(); ++count)
    end += std::max<size_t>(utf8_char_length(text, end), 1);
  return end;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  // Counts one character per step, treating a bad byte as a character of its own.
  for (size_t i = 0; i < text.size(); ++count) i += std::max<size_t>(utf8_char_length(text, i), 1);
  return count;
}

namespace {

// text with every byte outside a valid character replaced by what bad gives for it.
template <class Bad>
std::string repaired(std::string_view text, Bad bad) {
  // Valid text is copied unchanged without the byte-by-byte pass.
  if (utf8_is_valid(text)) return std::string(text);
  std::string out;
  // Room for bad bytes that grow; a Latin-1 byte becomes two bytes and U+FFFD is three.
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_char_length(text, i);
    if (n == 0) {
      bad(out, static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

template <class Map>
std::string mapped(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_char_length(text, i);
    // A byte that starts no character is copied unmapped.
    if (n == 0) {
      out += text[i++];
      continue;
    }
    if (n == 1) {
      // Both maps used here send a code point below 0x80 to one below 0x80, so one byte stays one
      // byte.
      out += static_cast<char>(map(static_cast<unsigned char>(text[i])));
    } else {
      // The output length can differ from the input. For example, the three bytes of 0x212A lower
      // to the single byte "k".
      utf8_append(out, map(utf8_code_point(text, i, n)));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string utf8_or_latin1(std::string_view text) {
  if (utf8_is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // Works per line, each line keeping its "\n", so one file can mix UTF-8 lines and Latin-1 lines.
  for (size_t start = 0; start < text.size();) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(start, end - start);
    bool utf8 = false;
    // One valid multi-byte character anywhere in the line decides that the line is UTF-8.
    for (size_t i = 0; i < line.size() && !utf8; ++i) utf8 = utf8_char_length(line, i) > 1;
    if (utf8)
      out += utf8_repaired(line);
    else
      out += repaired(line, [](std::string& o, unsigned char c) { utf8_append(o, c); });
    start = end;
  }
  return out;
}

std::string utf8_repaired(std::string_view text) {
  // Replaces byte by byte. Example: E2 82 followed by "a" yields two U+FFFD and then "a", because
  // 82 alone is also invalid.
  return repaired(text, [](std::string& out, unsigned char) { out += utf8_replacement; });
}

uint32_t utf8_lower_code_point(uint32_t c) {
  // ASCII is handled directly without searching the table.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const CaseRange* end = std::end(case_ranges);
  // the first row that does not end before c
  const CaseRange* row = std::lower_bound(std::begin(case_ranges), end, c,
                                          [](const CaseRange& r, uint32_t v) { return r.last < v; });
  // The lower_bound finds the only row whose range could contain c, and in_row then checks first
  // and step. Example: 0x0178 finds row {0x0178, 0x0178, -121}, giving 0xFF.
  if (row == end || !in_row(*row, c)) return c;
  // Computed in 64 bits so that negative deltas cannot wrap.
  return static_cast<uint32_t>(static_cast<int64_t>(c) + row->delta);
}

uint32_t utf8_upper_code_point(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  for (const UpperOnly& u : upper_only)
    if (u.lower == c) return u.upper;
  // Reverses each row's delta and scans in table order; the first row that contains c - delta
  // wins. Example: 0xFF plus 121 is 0x0178, which is in that row.
  for (const CaseRange& r : case_ranges) {
    const int64_t upper = static_cast<int64_t>(c) - r.delta;
    // One-way rows are skipped, so a lower-case letter never raises to their source characters.
    // The check upper >= 0 guards against large deltas.
    if (!r.one_way && upper >= 0 && in_row(r, static_cast<uint32_t>(upper)))
      return static_cast<uint32_t>(upper);
  }
  return c;
}

uint32_t utf8_fold_code_point(uint32_t c) {
  // Lower case folds every case of a character to one, but for the few whose
  // capital lowers to another character (final sigma to sigma, long s to s).
  for (const UpperOnly& u : upper_only)
    if (u.lower == c) return utf8_lower_code_point(u.upper);
  // Example: 0x03C2 is raised to 0x03A3 by upper_only, which then lowers to 0x03C3, the same fold
  // as 0x03A3.
  return utf8_lower_code_point(c);
}

// Collects the folded character, its capital, the source of each one-way row that lowers to it,
// and both sides of each upper_only pair that folds to it. Example: "k" gives "k", "K" and the
// UTF-8 form of 0x212A.
std::vector<std::string> utf8_fold_variants(uint32_t folded) {
  std::vector<std::string> variants;
  const auto add = [&](uint32_t c) {
    std::string bytes;
    utf8_append(bytes, c);
    // Linear duplicate check; for example, a character with no other case is added only once.
    if (std::find(variants.begin(), variants.end(), bytes) == variants.end()) variants.push_back(bytes);
  };
  add(folded);
  add(utf8_upper_code_point(folded));
  // The rows that only lower, and the lower-case letters whose capital lowers elsewhere.
  for (const CaseRange& r : case_ranges)
    if (r.one_way && utf8_lower_code_point(r.first) == folded) add(r.first);
  for (const UpperOnly& u : upper_only)
    if (utf8_fold_code_point(u.lower) == folded) add(u.lower), add(u.upper);
  return variants;
}

// Upper-cases with the same code-point map as utf8_upper_code_point; bytes starting no character
// pass through.
std::string utf8_upper(std::string_view text) { return mapped(text, utf8_upper_code_point); }
std::string utf8_lower(std::string_view text) { return mapped(text, utf8_lower_code_point); }
