/*
 * Measures UTF-8 text in fixed-pitch columns. utf8_code_point_at decodes one character at a time,
 * and code_point_width looks it up in the two range tables. display_width sums these widths, while
 * text_column stops before the character that would pass the limit and pads with blanks. A byte
 * that starts no valid sequence is taken alone as its own value and measured like any other code
 * point.
 */
#include "mailsession/text_width.h"

namespace {

struct Range {
  uint32_t first, last;
};

// Wide and fullwidth blocks (Hangul Jamo, CJK, Kana, Hangul syllables,
// compatibility forms, fullwidth forms, the pictographs shown wide, planes 2 and 3).
constexpr Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Combining marks and other characters that take no column of their own.
constexpr Range zero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1160, 0x11FF},
    {0xE0100, 0xE01EF},
};

// A linear scan of a table, so the ranges need no order.
template <size_t N>
bool in(const Range (&table)[N], uint32_t c) {
  for (const Range& r : table)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// Evaluated at compile time to give a table's smallest first value.
template <size_t N>
constexpr uint32_t lowest(const Range (&table)[N]) {
  uint32_t low = UINT32_MAX;
  for (const Range& r : table) low = r.first < low ? r.first : low;
  return low;
}

// Below every range of both tables a character is one column: most of every list line.
constexpr uint32_t below_tables = lowest(zero) < lowest(wide) ? lowest(zero) : lowest(wide);

}  // namespace

int code_point_width(uint32_t c) {
  // This is the fast path for code points below both tables, with no lookup. The zero table is
  // searched before the wide one, so a code point listed in both counts 0.
  if (c < below_tables) return 1;
  if (in(zero, c)) return 0;
  return in(wide, c) ? 2 : 1;
}

uint32_t utf8_code_point_at(std::string_view text, size_t i, size_t* length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 1;
  uint32_t value = lead;
  // Lead bytes 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4 open 2-, 3- and 4-byte sequences, keeping 5, 4
  // and 3 payload bits. Any other lead stands alone as one byte.
  if (lead >= 0xC2 && lead < 0xE0) n = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead < 0xF0) n = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead < 0xF5) n = 4, value = lead & 0x07;
  if (n > 1) {
    // A sequence that runs past the end, or a continuation byte not of the form 10xxxxxx, falls
    // back to the lead byte alone, so the caller advances by one.
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
      // For example, E4 B8 AD builds 0x4, then 0x138, then 0x4E2D.
      value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (n == 1) value = lead;
  }
  if (length) *length = n;
  return value;
}

size_t display_width(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const uint32_t c = utf8_code_point_at(text, i, &n);
    columns += static_cast<size_t>(code_point_width(c));
    i += n;
  }
  return columns;
}

std::string text_column(std::string_view text, size_t columns) {
  size_t used = 0, end = 0;
  while (end < text.size()) {
    size_t n = 1;
    const size_t width = static_cast<size_t>(code_point_width(utf8_code_point_at(text, end, &n)));
    // A wide character that would need more than the remaining columns is left out. For 3 columns
    // and text of two wide characters, one fits (used 2) and a single blank pads the result to 3.
    if (used + width > columns) break;
    used += width;
    end += n;
  }
  std::string out(text.substr(0, end));
  out.append(columns - used, ' ');
  return out;
}
