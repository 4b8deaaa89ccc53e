// Fitting a message carried as a message/rfc822 part to a transport. MIME lets
// such a part travel only as 7bit, 8bit or binary, so a line too long for a
// relay, or 8-bit bytes over a 7-bit transport, cannot be mended by encoding
// the part itself: the parts of the inner message are encoded instead, each
// with its Content-Transfer-Encoding line made to say so.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/utf8_text.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailaccess/rfc822/mime.h"

namespace {

// What SMTP lets a line hold, its CR LF not counted.
constexpr size_t max_line = 998;
constexpr size_t base64_line = 76;

bool fits(std::string_view text, bool seven_bit) {
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (c == 0 || (seven_bit && c >= 0x80)) return false;
    if (c != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') ++line;
    if (line > max_line) return false;
  }
  return true;
}

bool has_eight_bit(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// One entity: its header (each line with its line end) and what follows the
// empty line after it.
struct Entity {
  std::string_view header;
  std::string_view body;
  std::string_view eol = "\r\n";  // the line end the header uses
};

Entity split_entity(std::string_view text) {
  Entity e;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, next - at);
    if (at == 0 && line.size() >= 1 && line[line.size() - 1] == '\n')
      e.eol = line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    if (line == "\r\n" || line == "\n") {
      e.header = text.substr(0, at);
      e.body = text.substr(next);
      return e;
    }
    at = next;
  }
  e.header = text;
  return e;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool names_field(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// The header's fields, each with its continuation lines.
std::vector<std::string_view> header_fields(std::string_view header) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    const size_t next = end == std::string_view::npos ? header.size() : end + 1;
    if (!fields.empty() && is_blank(header[at])) {
      const char* start = fields.back().data();
      fields.back() = std::string_view(start, header.data() + next - start);
    } else {
      fields.push_back(header.substr(at, next - at));
    }
    at = next;
  }
  return fields;
}

// The value of the first field called name, unfolded; nullopt without one.
std::optional<std::string> field_value(std::string_view header, std::string_view name) {
  for (std::string_view field : header_fields(header)) {
    if (!names_field(field, name)) continue;
    std::string value;
    for (char c : field.substr(name.size() + 1))
      if (c != '\r' && c != '\n') value += c;
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
  }
  return std::nullopt;
}

// The header with its Content-Transfer-Encoding fields replaced by one saying
// encoding (none when encoding is empty), and a MIME-Version added when asked.
std::string with_encoding(const Entity& e, const char* encoding, bool add_mime_version) {
  std::string out;
  bool has_version = false;
  for (std::string_view field : header_fields(e.header)) {
    if (names_field(field, "Content-Transfer-Encoding")) continue;
    has_version = has_version || names_field(field, "MIME-Version");
    out += field;
  }
  if (add_mime_version && !has_version) out += std::string("MIME-Version: 1.0") += e.eol;
  if (*encoding) out += std::string("Content-Transfer-Encoding: ") + encoding + std::string(e.eol);
  return out;
}

// Type, subtype and boundary as the library reads a Content-Type.
struct ContentType {
  uint16_t type = TYPE_TEXT;
  std::string subtype = "PLAIN";
  std::string boundary;
  uint16_t encoding = ENC_7BIT;
  bool declared = false;     // the header has a Content-Type field
  bool has_charset = false;  // and it names a charset
};

ContentType content_type(std::string_view header) {
  ContentType t;
  BODY* body = mail_body_create();
  if (std::optional<std::string> v = field_value(header, "Content-Type")) {
    rfc822_parse_mime_header(body, "TYPE", v->c_str());
    t.declared = true;
  }
  if (std::optional<std::string> v = field_value(header, "Content-Transfer-Encoding"))
    rfc822_parse_mime_header(body, "TRANSFER-ENCODING", v->c_str());
  t.type = body->type;
  if (body->subtype) t.subtype = body->subtype;
  for (const PARAMETER* p = body->parameter; p; p = p->next)
    if (p->attribute && p->value && std::strcmp(p->attribute, "BOUNDARY") == 0) t.boundary = p->value;
    else if (p->attribute && std::strcmp(p->attribute, "CHARSET") == 0) t.has_charset = true;
  t.encoding = body->encoding;
  mail_body_release(&body);
  return t;
}

// 8-bit text that named no charset was read by whatever its reader guessed;
// once encoded it would declare US-ASCII. It gets the charset it is in.
std::string with_charset(std::string header, const Entity& e, const ContentType& t) {
  if (t.type != TYPE_TEXT || t.has_charset || !has_eight_bit(e.body)) return header;
  const std::string charset = utf8_is_valid(e.body) ? "UTF-8" : rfc822_default_charset;
  if (!t.declared) return header + "Content-Type: text/plain; charset=" + charset + std::string(e.eol);
  std::string out;
  for (std::string_view field : header_fields(header)) {
    if (!names_field(field, "Content-Type")) {
      out += field;
      continue;
    }
    size_t end = field.size();
    while (end > 0 && (field[end - 1] == '\r' || field[end - 1] == '\n')) --end;
    out += field.substr(0, end);
    out += "; charset=" + charset;
    out += field.substr(end);
  }
  return out;
}

std::string base64_lines(std::string_view data, std::string_view eol) {
  const std::string flat = rfc822_base64_encode_string(data);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += base64_line) {
    for (char c : flat.substr(i, base64_line))
      if (c != '\r' && c != '\n') out += c;
    out += eol;
  }
  return out;
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::optional<std::string> fit_entity(std::string_view text, bool seven_bit, int depth, bool top);

// The body of a multipart with each part fitted; a preamble or epilogue that
// does not fit is left out (readers ignore both).
std::optional<std::string> fit_multipart(std::string_view body, const std::string& boundary, bool seven_bit,
                                         int depth) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // Where each delimiter line starts (with the line end before it) and ends.
  struct Cut {
    size_t from, to;
    bool last;
  };
  std::vector<Cut> cuts;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    const size_t next = end == std::string_view::npos ? body.size() : end + 1;
    std::string_view line = body.substr(at, next - at);
    if (line.substr(0, delimiter.size()) == delimiter) {
      std::string_view rest = line.substr(delimiter.size());
      const bool last = rest.substr(0, 2) == "--";
      if (last) rest.remove_prefix(2);
      bool only_blanks = true;
      for (char c : rest) only_blanks = only_blanks && (is_blank(c) || c == '\r' || c == '\n');
      if (only_blanks) {
        size_t from = at;
        if (from >= 1 && body[from - 1] == '\n') --from;
        if (from >= 1 && from < at && body[from - 1] == '\r') --from;
        cuts.push_back({from, next, last});
        if (last) break;
      }
    }
    at = next;
  }
  if (cuts.empty()) return std::nullopt;
  std::string out;
  std::string_view preamble = body.substr(0, cuts[0].from);
  if (fits(preamble, seven_bit)) out += preamble;
  for (size_t i = 0; i < cuts.size(); ++i) {
    out += body.substr(cuts[i].from, cuts[i].to - cuts[i].from);
    if (cuts[i].last) break;
    const size_t end = i + 1 < cuts.size() ? cuts[i + 1].from : body.size();
    std::optional<std::string> part = fit_entity(body.substr(cuts[i].to, end - cuts[i].to), seven_bit, depth + 1, false);
    if (!part) return std::nullopt;
    out += *part;
  }
  if (cuts.back().last) {
    std::string_view epilogue = body.substr(cuts.back().to);
    if (fits(epilogue, seven_bit)) out += epilogue;
  }
  return out;
}

std::optional<std::string> fit_entity(std::string_view text, bool seven_bit, int depth, bool top) {
  if (fits(text, seven_bit)) return std::string(text);
  if (depth > RFC822_MAX_NESTING) return std::nullopt;
  const Entity e = split_entity(text);
  // A header line cannot be encoded here: such a message cannot be fitted.
  if (!fits(e.header, seven_bit)) return std::nullopt;
  const ContentType t = content_type(e.header);
  const auto whole = [&](const std::string& body, const char* encoding) {
    return with_encoding(e, encoding, top) + std::string(e.eol) + body;
  };

  if (t.type == TYPE_MULTIPART || (t.type == TYPE_MESSAGE && t.subtype == "RFC822")) {
    // A container carries what its parts carry: only its label can change.
    if (t.encoding > ENC_BINARY) return std::nullopt;
    std::optional<std::string> body = t.type == TYPE_MULTIPART ? fit_multipart(e.body, t.boundary, seven_bit, depth)
                                                               : fit_entity(e.body, seven_bit, depth + 1, true);
    if (!body) return std::nullopt;
    return whole(*body, has_eight_bit(*body) ? "8bit" : "");
  }
  if (t.type == TYPE_MESSAGE && t.subtype != "GLOBAL") return std::nullopt;  // 7bit by definition

  switch (t.encoding) {
    case ENC_BASE64: {
      std::string data;
      if (!rfc822_base64_decode_string(without_blanks(e.body), data)) return std::nullopt;
      return whole(base64_lines(data, e.eol), "base64");
    }
    case ENC_QUOTED_PRINTABLE: {
      std::string data;
      if (!rfc822_qprint_decode_string(e.body, data)) return std::nullopt;
      return whole(rfc822_qprint_encode_string(data), "quoted-printable");
    }
    case ENC_7BIT:
    case ENC_8BIT:
    case ENC_BINARY:
      // Text stays readable as quoted-printable; anything else goes base64.
      if (t.type == TYPE_TEXT && e.eol == "\r\n" && std::memchr(e.body.data(), 0, e.body.size()) == nullptr)
        return with_charset(with_encoding(e, "quoted-printable", top), e, t) + std::string(e.eol) +
               rfc822_qprint_encode_string(e.body);
      return with_charset(with_encoding(e, "base64", top), e, t) + std::string(e.eol) + base64_lines(e.body, e.eol);
    default:
      return std::nullopt;  // an encoding this program cannot undo
  }
}

}  // namespace

bool rfc822_text_fits_transport(const char* text, size_t length, bool seven_bit) {
  return fits(std::string_view(text ? text : "", text ? length : 0), seven_bit);
}

bool rfc822_fit_inner_message(std::string& message, bool seven_bit) {
  if (fits(message, seven_bit)) return true;
  std::optional<std::string> fitted = fit_entity(message, seven_bit, 0, true);
  if (!fitted || !fits(*fitted, seven_bit)) return false;
  message = std::move(*fitted);
  return true;
}
