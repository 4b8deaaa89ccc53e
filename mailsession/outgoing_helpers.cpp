// Text helpers of outgoing mail: line ends with "From " escaping, numeric
// hosts, quoted display names, boundaries and Message-IDs.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/mime.h"
#include "mailsession/outgoing_message.h"
#include "mailsession/session_app.h"

namespace {

// One generator for the process, seeded from the system's entropy source, so
// that boundaries and Message-IDs differ between runs started in one second.
std::mt19937_64& generator() {
  // The lambda runs only on the first call; its seed mixes four draws from std::random_device with
  // the current time.
  static std::mt19937_64 engine = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(),
                       static_cast<unsigned>(std::time(nullptr))};
    return std::mt19937_64(seed);
  }();
  return engine;
}

// True when at least five bytes remain before end and they spell "From "; the length test keeps
// memcmp inside the text.
bool begins_from(const char* p, const char* end) { return end - p >= 5 && std::memcmp(p, "From ", 5) == 0; }

}  // namespace

size_t to_crlf_escape_from(std::string& out, const char* text, size_t length) {
  out.clear();
  if (!text) return 0;
  size_t lfs = 0;
  for (size_t i = 0; i < length; ++i) lfs += text[i] == '\n';
  // Room for one CR and one ">" per LF, plus the first line's ">", so the worst case needs no
  // regrowth.
  out.reserve(length + 2 * lfs + 2);
  const char* end = text + length;
  bool line_start = true;
  for (const char* p = text; p < end; ++p) {
    // The escape is tested at the first byte and right after each LF, before the byte is copied:
    // "a\nFrom b" becomes "a\r\n>From b".
    if (line_start && begins_from(p, end)) out += '>';
    line_start = false;
    if (*p == '\n') {
      // Testing the output's last byte keeps an existing CR LF as it stands: "x\r\n" gives
      // "x\r\n", not "x\r\r\n".
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      line_start = true;
      continue;
    }
    out += *p;
  }
  return out.size();
}

bool is_numeric_host(const char* host) {
  // exactly four dotted numbers of 0 to 255: a name that starts with numbers
  // ("1.2.3.4.example.org", "10.0.0.1x") is a name, and bracketing it would
  // make an invalid address
  if (!host) return false;
  const char* p = host;
  // Each of the four parts needs one to three digits and a value of at most 255, with a dot before
  // every part but the first.
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    int value = 0;
    int digits = 0;
    // Reading stops after four digits, so a run of four or more fails below and value never grows
    // large.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && digits < 4; ++p, ++digits) value = value * 10 + (*p - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
  }
  // Anything after the fourth number, such as a fifth part or a letter, makes the host a name.
  return *p == '\0';
}

bool default_user_name(std::string& out) {
  out = session_app().user_name();
  // False here means the user name came from the application and nothing was changed.
  if (!out.empty()) return false;
  session_app().set_user_name("myusername");
  out = "myusername";
  return true;
}

void add_body_parameter(BODY* body, const char* attribute, const char* value) {
  if (!body || !attribute) return;
  // Walking to the null link at the end keeps the parameters in the order they were added.
  PARAMETER** tail = &body->parameter;
  while (*tail) tail = &(*tail)->next;
  PARAMETER* param = mail_parameter_create();
  param->attribute = text_copy(attribute);
  param->value = text_copy(value ? value : "");
  *tail = param;
}

std::string quoted_display_name(const char* name) {
  std::string out = "\"";
  for (const char* p = name ? name : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      // A line break or another control character never reaches a header; a
      // break between words keeps one blank.
      if ((c == '\t' || c == '\r' || c == '\n') && out.size() > 1 && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string make_nested_boundary(int number) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The table holds 62 symbols, so indexes run from 0 to 61.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string word;
  for (int i = 0; i < 16; ++i) word += digits[pick(generator())];
  // Number 7, for example, gives the prefix, then "7=", then 16 random letters and digits.
  return std::string(nested_boundary_prefix) + std::to_string(number) + "=" + word;
}

bool boundary_is_free(const char* text, size_t length, const std::string& boundary) {
  if (!text) return true;
  const std::string marker = "--" + boundary;
  const char* end = text + length;
  // Only line starts are tested, the first byte and each byte after an LF; a marker in the middle
  // of a line does not count.
  for (const char* line = text; line < end;) {
    if (static_cast<size_t>(end - line) >= marker.size() && std::memcmp(line, marker.data(), marker.size()) == 0)
      return false;
    const void* nl = std::memchr(line, '\n', static_cast<size_t>(end - line));
    if (!nl) break;
    line = static_cast<const char*>(nl) + 1;
  }
  return true;
}

int outgoing_random_value() {
  std::uniform_int_distribution<int> pick(0, 0x7FFFFFFF);
  return pick(generator());
}

std::string server_host_name(const std::string& server) {
  // An address literal may hold colons of its own.
  if (!server.empty() && server[0] == '[') {
    // "[::1]:25" gives "[::1]"; without a closing bracket the text falls through to the split
    // below.
    const size_t close = server.find(']');
    if (close != std::string::npos) return server.substr(0, close + 1);
  }
  // "mailhost:587/tls" gives "mailhost"; with neither ":" nor "/", npos keeps the whole text.
  return server.substr(0, server.find_first_of(":/"));
}

std::string make_message_id(const char* user, const char* host) {
  char buffer[64];
  // The time is cast to int, and snprintf cuts the text to fit the 64-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%s.%d.%d.", outgoing_version_word, static_cast<int>(std::time(nullptr)),
                outgoing_random_value());
  std::string id = "<";
  id += buffer;
  id += user ? user : "";
  id += is_numeric_host(host) ? "@[" : "@";
  id += host ? host : "";
  id += is_numeric_host(host) ? "]>" : ">";
  return id;
}

const char* eight_bit_charset(const char* data, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  bool multibyte = false;
  // Null data or zero length gives the default charset.
  for (size_t i = 0; data && i < length;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n counts the continuation bytes after a lead byte: C2 to DF one, E0 to EF two, F0 to F4
    // three; C0, C1, F5 to FF or a stray continuation byte give 0.
    size_t n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (n == 0) return rfc822_default_charset;
    // A sequence cut short by the end of the data, or a following byte not of the form 10xxxxxx,
    // rejects the whole text.
    for (size_t k = 1; k <= n; ++k)
      if (i + k >= length || (p[i + k] & 0xC0) != 0x80) return rfc822_default_charset;
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F) || (c == 0xF0 && p[i + 1] < 0x90) ||
        (c == 0xF4 && p[i + 1] > 0x8F))
      return rfc822_default_charset;
    multibyte = true;
    i += n + 1;
  }
  // Text of ASCII bytes only has no multibyte sequence and so also gets the default charset.
  return multibyte ? "utf-8" : rfc822_default_charset;
}

bool needs_transport_encoding(const char* data, size_t length) {
  constexpr size_t longest_line = 998;
  size_t line = 0;
  for (size_t i = 0; data && i < length; ++i) {
    const char c = data[i];
    if (c == '\0') return true;
    if (c == '\r') {
      // A CR must be followed directly by LF; it is never counted in the line's length.
      if (i + 1 >= length || data[i + 1] != '\n') return true;
      continue;
    }
    if (c == '\n') {
      line = 0;
      continue;
    }
    // A line of 999 bytes fails at its last byte; an LF resets the count.
    if (++line > longest_line) return true;
  }
  return false;
}
