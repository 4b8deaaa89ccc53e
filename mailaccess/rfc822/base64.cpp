// Base64 (RFC 2045): 60-character lines, each ended by CR LF, and a final CR LF.
#include "mailaccess/rfc822/codecs.h"

#include "mailaccess/rfc822/text_out.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Length the encoder must produce: the groups, a CR LF per full line, and the final CR LF.
uint64_t encoded_length(uint64_t n) {
  uint64_t chars = 4 * ((n + 2) / 3);
  return chars + 2 * (chars / 60) + 2;
}

}  // namespace

std::string rfc822_base64_encode_string(std::string_view data) {
  std::string out;
  out.reserve(encoded_length(data.size()));
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  int groups = 0;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t b0 = s[i];
    uint32_t b1 = i + 1 < n ? s[i + 1] : 0;
    uint32_t b2 = i + 2 < n ? s[i + 2] : 0;
    out += alphabet[b0 >> 2];
    out += alphabet[((b0 & 0x3) << 4) | (b1 >> 4)];
    out += i + 1 < n ? alphabet[((b1 & 0xf) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < n ? alphabet[b2 & 0x3f] : '=';
    if (++groups == 15) {
      out += "\r\n";
      groups = 0;
    }
  }
  out += "\r\n";
  return out;
}

bool rfc822_base64_decode_string(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() * 3 / 4 + 4);
  int place = 0;  // position inside the current group of four
  uint32_t bits = 0;
  for (size_t i = 0; i < text.size(); i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (place < 2) return false;
      if (place == 2) {
        // "xx=" must be completed by a second "=" (letters in between are not allowed)
        size_t j = i + 1;
        while (j < text.size() && text[j] != '=' && sextet(static_cast<unsigned char>(text[j])) < 0) j++;
        if (j >= text.size() || text[j] != '=') return false;
        i = j;
      }
      place = 0;  // padding ends the group
      continue;
    }
    int v = sextet(c);
    if (v < 0) continue;  // line breaks and other characters outside the alphabet
    bits = (bits << 6) | static_cast<uint32_t>(v);
    switch (place) {
      case 0: break;
      case 1: out += static_cast<char>((bits >> 4) & 0xff); break;
      case 2: out += static_cast<char>((bits >> 2) & 0xff); break;
      case 3: out += static_cast<char>(bits & 0xff); break;
    }
    place = (place + 1) % 4;
  }
  return true;
}

char* rfc822_binary(const void* data, uint32_t size, uint32_t* len) {
  std::string out = rfc822_base64_encode_string(std::string_view(static_cast<const char*>(data), size));
  if (out.size() != encoded_length(size)) rfc822_fatal("rfc822_binary logic flaw");
  return rfc822_new_text(out, len);
}

char* rfc822_base64_decode(const char* text, uint32_t size, uint32_t* len) {
  std::string out;
  if (!rfc822_base64_decode_string(std::string_view(text, size), out)) return nullptr;
  return rfc822_new_text(out, len);
}
