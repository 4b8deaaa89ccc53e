// Tests that decide how outgoing texts and attachment data are sent.
#include <algorithm>

#include "mailsession/mail_session.h"

namespace {

// Control here means the C0 range and DEL; each caller exempts its own whitespace.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// Any byte at or above 0x80, or any control other than tab and LF, needs encoding, so a lone CR is
// enough. A null text reports 0 and false.
bool MailSession::needs_encoding(const char* text, size_t* count_8bit_bytes) {
  if (count_8bit_bytes) *count_8bit_bytes = 0;
  if (!text) return false;
  bool needs = false;
  size_t high = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p >= 0x80) {
      ++high;
      needs = true;
    } else if (is_control(*p) && *p != '\t' && *p != '\n') {
      needs = true;
    }
  }
  if (count_8bit_bytes) *count_8bit_bytes = high;
  return needs;
}

// A length-bounded twin that also lets CR and form feed through. An embedded NUL counts as a
// control, and a null data reports 0.
bool count_8bit(const char* data, size_t length, size_t* count) {
  bool needs = false;
  size_t high = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; data && i < length; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      ++high;
      needs = true;
    } else if (is_control(c) && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
      needs = true;
    }
  }
  if (count) *count = high;
  return needs;
}

bool MailSession::is_binary(const char* data, size_t length) {
  if (!data) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const size_t sample = std::min<size_t>(length, 32768);
  size_t controls = 0, high = 0;
  for (size_t i = 0; i < sample; ++i) {
    const unsigned char c = p[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    if (is_control(c)) ++controls;
    else if (c >= 0x80) ++high;
  }
  // One percent of the sample, at least 2. For 1000 bytes, up to 5 controls and 9 high bytes are
  // allowed.
  size_t allowance = sample / 100;
  if (allowance == 0) allowance = 2;
  if (controls > allowance / 2 || high >= allowance) return true;

  // Line ends at even offsets, the way wide-character text carries them.
  if (length == 1) return p[0] == '\r' || p[0] == '\n';
  if (length == 2) return (p[0] == '\r' && p[1] != '\n') || p[0] == '\n';
  size_t rest = length;
  // An odd length's last byte is checked alone and then dropped, so the pairs stay whole.
  if (rest % 2) {
    if (p[rest - 1] == '\r' || p[rest - 1] == '\n') return true;
    --rest;
  }
  // Only even offsets count: in "ab\ncd" the LF at offset 2 makes the data binary.
  for (size_t i = 0; i < rest; i += 2) {
    if (p[i] == '\n') return true;
    if (p[i] == '\r' && (i + 1 >= rest || p[i + 1] != '\n')) return true;
  }
  return false;
}
