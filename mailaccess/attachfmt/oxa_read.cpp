// The X-Oxa reader's header scan: recognising the format in a stored header,
// and the rewrite of a plain text of the format.
#include "mailaccess/attachfmt/oxa_read.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/attachfmt/oxa_tables.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// One header line: where it begins, its text without the line end, and where
// the field ends (after any folded lines).
struct HeaderLine {
  std::size_t at, next, field_end;
  std::string bare;
};

std::size_t next_line(const std::string& text, std::size_t pos) {
  std::size_t end = text.find('\n', pos);
  return end == std::string::npos ? text.size() : end + 1;
}

HeaderLine header_line(const std::string& text, std::size_t pos) {
  HeaderLine line{pos, next_line(text, pos), 0, {}};
  line.bare = text.substr(pos, line.next - pos);
  while (!line.bare.empty() && (line.bare.back() == '\n' || line.bare.back() == '\r')) line.bare.pop_back();
  line.field_end = line.next;
  while (line.field_end < text.size() && (text[line.field_end] == ' ' || text[line.field_end] == '\t'))
    line.field_end = next_line(text, line.field_end);
  return line;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value after "name:" (name in any case, the colon right after it), blanks
// skipped, or false. With capital_first the name's first letter must be a capital.
bool field_value(const std::string& line, const char* name, bool capital_first, std::string* value) {
  std::size_t n = std::char_traits<char>::length(name);
  if (line.size() <= n || line[n] != ':' || !rfc822_starts_with_nocase(line, name)) return false;
  if (capital_first && line[0] != name[0]) return false;
  std::size_t v = n + 1;
  while (v < line.size() && blank(line[v])) ++v;
  *value = line.substr(v);
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A value with its trailing blanks and any folded lines taken in.
std::string whole_value(const std::string& text, const HeaderLine& line, std::string value) {
  value += text.substr(line.next, line.field_end - line.next);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

// The position after the empty line that ends the header at or after pos, or OXA_NONE.
std::size_t header_end(const std::string& text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = next_line(text, pos);
    std::size_t n = next - pos;
    if ((n == 1 && text[pos] == '\n') || (n == 2 && text[pos] == '\r' && text[pos + 1] == '\n')) return next;
    pos = next;
  }
  return OXA_NONE;
}

// The MIME charset of an X-Oxa-Text-Type value.
std::string text_type_charset(const std::string& value) {
  if (const char* mime = oxa_charset_to_mime(value, OXA_CHARSET_TEXT_TYPE)) return mime;
  return rfc822_starts_with_nocase(value, "x-") ? value : "X-" + value;
}

// Walks the header: answers false as soon as a Mime-Version line shows the message is MIME.
bool scan_lines(OXA_RECORD* r) {
  const std::string& text = r->text;
  bool length_seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    HeaderLine line = header_line(text, pos);
    if (line.bare.empty()) {
      r->body_at = line.next;
      return true;
    }
    std::string value;
    // Any case: "mime-version:" written by another program marks MIME as well.
    if (field_value(line.bare, "Mime-Version", false, &value)) return false;
    bool stop = false;
    if (field_value(line.bare, "Content-Length", false, &value)) {
      r->length_at = pos;
      r->length_size = line.field_end - pos;
      r->length_value = -1;
      std::string digits = whole_value(text, line, value);
      if (!digits.empty() && digits.size() <= 10 &&
          digits.find_first_not_of("0123456789") == std::string::npos)
        r->length_value = std::stoll(digits);
      length_seen = true;
    } else if (field_value(line.bare, "Content-Type", false, &value)) {
      std::string v = upper(value);
      OXA_KIND kind = OXA_KIND_NONE;
      if (v.compare(0, 4, "TEXT") == 0 && line.next > line.at && text[line.next - 1] == '\n')
        kind = OXA_KIND_TEXT;
      else if (v == "X-OXA-ATTACHMENT")
        kind = OXA_KIND_ATTACHMENT;
      if (kind != OXA_KIND_NONE) {
        r->kind = kind;
        r->bare_text = kind == OXA_KIND_TEXT && upper(whole_value(text, line, value)) == "TEXT";
        r->type_at = pos;
        r->type_size = line.field_end - pos;
      }
    } else if (field_value(line.bare, "X-Oxa-Text-Type", true, &value)) {
      r->charset = text_type_charset(whole_value(text, line, value));
      r->text_type_at = pos;
      r->text_type_size = line.field_end - pos;
      stop = r->kind == OXA_KIND_TEXT;
    }
    if (r->kind == OXA_KIND_ATTACHMENT && length_seen) stop = true;
    if (stop) {
      r->body_at = header_end(text, line.field_end);
      return true;
    }
    pos = line.field_end;
  }
  return true;
}

}  // namespace

std::size_t oxa_match_prefix(const char* line, std::size_t size, const char* prefix) {
  std::size_t n = std::char_traits<char>::length(prefix);
  if (size < n) return OXA_NONE;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return OXA_NONE;
  return n;
}

bool oxa_header_may_convert(const char* text, std::size_t size) {
  // The same lines scan_lines walks: up to the first one that is empty without its line end.
  for (std::size_t pos = 0; pos < size;) {
    const void* nl = std::memchr(text + pos, '\n', size - pos);
    const std::size_t next = nl ? std::size_t(static_cast<const char*>(nl) - text) + 1 : size;
    std::size_t i = pos;
    while (i < next && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i == next) return false;
    if (oxa_match_prefix(text + pos, next - pos, "content-type:") != OXA_NONE) return true;
    pos = next;
  }
  return false;
}

int oxa_text_to_mime(std::unique_ptr<OXA_RECORD>* record, std::size_t* length) {
  OXA_RECORD* old = record->get();
  struct Cut {
    std::size_t at, size;
  };
  std::vector<Cut> cuts;
  if (old->type_at != OXA_NONE) cuts.push_back({old->type_at, old->type_size});
  if (old->text_type_at != OXA_NONE) cuts.push_back({old->text_type_at, old->text_type_size});
  if (cuts.size() == 2 && cuts[0].at > cuts[1].at) std::swap(cuts[0], cuts[1]);
  std::string insert = "Mime-Version: 1.0\nContent-Type: text/plain; charset=" +
                       (old->text_type_at == OXA_NONE ? std::string("us-ascii") : old->charset) + "\n";
  auto fresh = std::make_unique<OXA_RECORD>();
  std::string& out = fresh->text;
  std::size_t from = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    out.append(old->text, from, cuts[i].at - from);
    if (i + 1 == cuts.size()) out += insert;
    from = cuts[i].at + cuts[i].size;
  }
  out.append(old->text, from, std::string::npos);
  *record = std::move(fresh);
  *length = (*record)->text.size();
  return 1;
}

int oxa_scan_header(std::unique_ptr<OXA_RECORD>* record, std::size_t* length, int replace) {
  OXA_RECORD* r = record->get();
  if (!scan_lines(r)) return 0;
  if (r->kind == OXA_KIND_TEXT) {
    // text/plain, text/html and the like are ordinary mail unless the format's own line says otherwise.
    if (!r->bare_text && r->text_type_at == OXA_NONE) return 0;
    return oxa_text_to_mime(record, length);
  }
  if (r->kind == OXA_KIND_ATTACHMENT && oxa_parse_parts(r)) return oxa_write_mime_header(record, length, replace);
  return 0;
}

int oxa_convert_text(const std::string& text, std::string* mime) {
  auto record = std::make_unique<OXA_RECORD>();
  record->text = text;
  std::size_t length = text.size();
  if (!oxa_scan_header(&record, &length, 1)) return 0;
  *mime = std::move(record->text);
  return 1;
}
