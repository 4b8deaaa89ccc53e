// Decoding of encoded words and of extended (continued, charset-tagged) parameters.
#include "mailaccess/rfc822/encoded_words.h"

#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "mailaccess/rfc822/codecs.h"

namespace {

constexpr size_t longest_charset = 256;
// More sections than this are no name anyone writes; the rest are ignored.
constexpr long most_sections = 1000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void q_decode(const char* text, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c != '=') {
      out += c;
    } else if (i + 2 < length && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (i + 1 < length) {
      out += text[++i];  // a lone "=" is dropped, the character after it kept
    }
  }
}

bool b_decode(const char* text, size_t length, std::string& out) {
  uint32_t decoded_length = 0;
  char* decoded = rfc822_base64_decode(text, static_cast<uint32_t>(length), &decoded_length);
  if (!decoded) return false;
  out.append(decoded, decoded_length);
  os_free(&decoded);
  return true;
}

// Reads an encoded word at text[i]; on success its decoded bytes go to out and
// end is set after it.
bool read_encoded_word(const char* text, size_t i, const char* charset, std::string& out, size_t& end) {
  if (text[i] != '=' || text[i + 1] != '?') return false;
  const char* name = text + i + 2;
  size_t name_length = 0;
  while (name_length <= longest_charset && name[name_length] && name[name_length] != '?') ++name_length;
  if (name_length > longest_charset || name[name_length] != '?') return false;
  const std::string set(name, name_length);
  const char form = name[name_length + 1];
  if (form != 'Q' && form != 'q' && form != 'B' && form != 'b') return false;
  if (name[name_length + 2] != '?') return false;
  const char* encoded = name + name_length + 3;
  size_t length = 0;
  for (;; ++length) {
    const char c = encoded[length];
    if (!c || is_blank(c)) return false;
    if (c == '?' && encoded[length + 1] == '=') break;
  }
  // Words of the wanted set (and plain ASCII) are taken as they are; words of
  // another set are converted, and a set that cannot be converted leaves the
  // word as it stands.
  const bool same_set = strcasecmp(set.c_str(), charset) == 0 || strcasecmp(set.c_str(), "US-ASCII") == 0;
  std::string bytes;
  if (form == 'Q' || form == 'q') {
    q_decode(encoded, length, bytes);
  } else if (!b_decode(encoded, length, bytes)) {
    return false;  // not well formed: shown as it is
  }
  if (!same_set && !rfc822_convert_charset(set.c_str(), charset, bytes)) return false;
  for (char& c : bytes)
    if (is_control(static_cast<unsigned char>(c))) c = ' ';
  out += bytes;
  end = static_cast<size_t>(encoded + length + 2 - text);
  return true;
}

// The end of the blanks at text[i], a fold (line break followed by a blank)
// included; i itself when there are none.
size_t after_white_space(const char* text, size_t i) {
  for (;;) {
    if (is_blank(text[i])) {
      ++i;
    } else if (text[i] == '\r' && text[i + 1] == '\n' && is_blank(text[i + 2])) {
      i += 3;
    } else if (text[i] == '\n' && is_blank(text[i + 1])) {
      i += 2;
    } else {
      return i;
    }
  }
}

// One piece of an extended parameter: "NAME*" (section -1), "NAME*2", "NAME*2*".
struct Section {
  std::string base;
  long number = -1;
  bool encoded = false;
};

bool extended_section(const char* attribute, Section& out) {
  const char* star = std::strchr(attribute, '*');
  if (!star || star == attribute) return false;
  out.base.assign(attribute, star);
  const char* rest = star + 1;
  if (!*rest) {
    out.encoded = true;
    return true;
  }
  if (*rest < '0' || *rest > '9') return false;
  long number = 0;
  for (; *rest >= '0' && *rest <= '9'; ++rest) {
    number = number * 10 + (*rest - '0');
    if (number >= most_sections) return false;
  }
  if (*rest == '*') out.encoded = true, ++rest;
  if (*rest) return false;
  out.number = number;
  return true;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Extended {
  std::map<long, std::pair<bool, std::string>> sections;  // number → (encoded, value)
};

// The value of an extended parameter in UTF-8: its sections joined in order
// (stopping at a missing one), the charset of the first applied.
std::string joined_value(const Extended& e) {
  std::string bytes, charset;
  long expected = e.sections.begin()->first < 0 ? -1 : 0;
  bool first = true;
  for (const auto& [number, piece] : e.sections) {
    if (number != expected) break;
    expected = number < 0 ? 0 : number + 1;
    std::string value = piece.second;
    if (piece.first && first) {
      // charset'language'text
      const size_t quote = value.find('\'');
      const size_t second = quote == std::string::npos ? quote : value.find('\'', quote + 1);
      if (second != std::string::npos) {
        charset = value.substr(0, quote);
        value.erase(0, second + 1);
      }
    }
    first = false;
    bytes += piece.first ? percent_decoded(value) : value;
    if (number < 0) break;
  }
  // A set the converter does not know leaves no bytes that are not UTF-8.
  bytes = rfc822_text_in_utf8(bytes, charset.c_str());
  for (char& c : bytes)
    if (is_control(static_cast<unsigned char>(c))) c = ' ';
  return bytes;
}

bool takes_encoded_words(const char* attribute) {
  return strcasecmp(attribute, "NAME") == 0 || strcasecmp(attribute, "FILENAME") == 0;
}

}  // namespace

bool rfc822_convert_charset(const char* from, const char* to, std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = bytes.data();
  size_t in_left = bytes.size();
  char* at = out.data();
  size_t out_left = out.size();
  bool ok = iconv(cd, &in, &in_left, &at, &out_left) != size_t(-1) && in_left == 0;
  // a stateful set ends with its return to the initial state
  if (ok) ok = iconv(cd, nullptr, nullptr, &at, &out_left) != size_t(-1);
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out.size() - out_left);
  bytes = std::move(out);
  return true;
}

std::string rfc822_text_in_utf8(std::string_view bytes, const char* charset) {
  if (!charset || !*charset || strcasecmp(charset, "US-ASCII") == 0) return utf8_or_latin1(bytes);
  if (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0) return utf8_repaired(bytes);
  std::string converted(bytes);
  if (rfc822_convert_charset(charset, "UTF-8", converted)) return utf8_repaired(converted);
  return utf8_repaired(bytes);
}

std::string rfc822_decode_words(const char* text, const char* charset) {
  std::string decoded;
  if (!text) return decoded;
  const size_t length = std::strlen(text);
  bool after_word = false;
  for (size_t i = 0; i < length;) {
    size_t end = 0;
    // white space between two encoded words is not part of the text
    const size_t word_at = after_word ? after_white_space(text, i) : i;
    if (read_encoded_word(text, word_at, charset, decoded, end)) {
      i = end;
      after_word = true;
      continue;
    }
    decoded += text[i++];
    after_word = false;
  }
  return decoded;
}

void rfc822_decode_parameters(PARAMETER** list) {
  if (!list) return;
  std::map<std::string, Extended> extended;
  for (PARAMETER* p = *list; p; p = p->next) {
    Section s;
    if (p->attribute && extended_section(p->attribute, s))
      extended[s.base].sections.emplace(s.number, std::make_pair(s.encoded, std::string(p->value ? p->value : "")));
  }
  // Each extended group becomes one plain parameter where its first piece (or a
  // plain one of the same name) stood; a plain value of that name gives way.
  for (PARAMETER** slot = list; *slot;) {
    PARAMETER* p = *slot;
    Section s;
    const bool piece = p->attribute && extended_section(p->attribute, s);
    const std::string base = piece ? s.base : std::string(p->attribute ? p->attribute : "");
    auto group = extended.find(base);
    if (group == extended.end()) {
      if (p->value && p->attribute && takes_encoded_words(p->attribute) && std::strstr(p->value, "=?")) {
        const std::string value = rfc822_text_in_utf8(rfc822_decode_words(p->value, "UTF-8"), nullptr);
        os_free(&p->value);
        p->value = text_copy(value.c_str());
      }
      slot = &p->next;
      continue;
    }
    if (!group->second.sections.empty()) {
      const std::string value = joined_value(group->second);
      group->second.sections.clear();  // later pieces are dropped
      os_free(&p->attribute);
      os_free(&p->value);
      p->attribute = text_copy(base.c_str());
      p->value = text_copy(value.c_str());
      slot = &p->next;
      continue;
    }
    *slot = p->next;
    p->next = nullptr;
    mail_parameter_release(&p);
  }
}

const char* rfc822_parameter_value(const PARAMETER* list, const char* attribute) {
  for (const PARAMETER* p = list; p; p = p->next)
    if (p->attribute && strcasecmp(p->attribute, attribute) == 0) return p->value;
  return nullptr;
}
