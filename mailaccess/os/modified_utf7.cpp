// Modified UTF-7 mailbox names, both ways, by whole characters.
#include "mailaccess/os/modified_utf7.h"

#include <cstdint>

#include "mailaccess/os/utf8_text.h"

namespace {

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool printable_ascii(uint32_t c) { return c >= 0x20 && c <= 0x7e; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// One base64 run being written: UTF-16 units in, digits out.
class Base64Run {
 public:
  explicit Base64Run(std::string& out) : out_(out) {}
  bool open() const { return open_; }
  void add(uint32_t unit) {
    if (!open_) out_ += '&';
    open_ = true;
    bits_ = (bits_ << 16) | unit;
    count_ += 16;
    while (count_ >= 6) {
      count_ -= 6;
      out_ += base64_digits[(bits_ >> count_) & 0x3f];
    }
    bits_ &= (1u << count_) - 1;
  }
  void close() {
    if (!open_) return;
    if (count_ > 0) out_ += base64_digits[(bits_ << (6 - count_)) & 0x3f];
    out_ += '-';
    open_ = false;
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::string& out_;
  bool open_ = false;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// The base64 run that starts at wire[*at] (after its "&") up to and with its "-",
// appended to name as UTF-8 → false when it is not a canonical run.
bool decode_run(std::string_view wire, size_t* at, std::string& name) {
  uint32_t bits = 0;
  int count = 0;
  uint32_t high = 0;  // a high surrogate waiting for its low half
  size_t i = *at;
  for (; i < wire.size() && wire[i] != '-'; ++i) {
    const int value = base64_value(wire[i]);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count < 16) continue;
    count -= 16;
    const uint32_t unit = (bits >> count) & 0xffff;
    bits &= (1u << count) - 1;
    const bool is_high = unit >= 0xd800 && unit <= 0xdbff;
    const bool is_low = unit >= 0xdc00 && unit <= 0xdfff;
    if (high) {
      if (!is_low) return false;
      utf8_append(name, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
      high = 0;
    } else if (is_high) {
      high = unit;
    } else if (is_low || unit == 0 || printable_ascii(unit)) {
      return false;  // half a pair, a NUL, or ASCII that stands for itself
    } else {
      utf8_append(name, unit);
    }
  }
  // A run ends at its "-", on whole characters, with no digit more than they need.
  if (i >= wire.size() || i == *at || high || count >= 6 || bits != 0) return false;
  *at = i + 1;
  return true;
}

}  // namespace

bool mutf7_encode(std::string_view name, std::string* out) {
  std::string wire;
  wire.reserve(name.size() + 8);
  Base64Run run(wire);
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8_char_length(name, i);
    if (n == 0) return false;
    const uint32_t c = utf8_code_point(name, i, n);
    i += n;
    if (c == 0) return false;
    if (printable_ascii(c)) {
      run.close();
      wire += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
    } else if (c >= 0x10000) {
      run.add(0xd800 + ((c - 0x10000) >> 10));
      run.add(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      run.add(c);
    }
  }
  run.close();
  *out = std::move(wire);
  return true;
}

bool mutf7_decode(std::string_view wire, std::string* out) {
  std::string name;
  name.reserve(wire.size());
  bool after_run = false;
  for (size_t i = 0; i < wire.size();) {
    const unsigned char c = static_cast<unsigned char>(wire[i]);
    if (!printable_ascii(c)) return false;
    if (c != '&') {
      name += static_cast<char>(c);
      ++i;
      after_run = false;
    } else if (i + 1 < wire.size() && wire[i + 1] == '-') {
      name += '&';
      i += 2;
      after_run = false;
    } else {
      // A run right after a run would only restart it: one run holds both.
      if (after_run) return false;
      ++i;
      if (!decode_run(wire, &i, name)) return false;
      after_run = true;
    }
  }
  *out = std::move(name);
  return true;
}
