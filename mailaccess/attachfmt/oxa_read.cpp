// The X-Oxa reader: recognising the format in a stored header and building
// the MIME message from its parts.
#include "mailaccess/attachfmt/oxa_read.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailaccess/attachfmt/oxa_tables.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_left(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The value of a "Name: value" line when its name is name (any case), else false.
bool field(const std::string& line, const char* name, std::string* value) {
  std::size_t n = std::char_traits<char>::length(name);
  if (line.size() <= n || line[n] != ':' || !rfc822_starts_with_nocase(line, name)) return false;
  *value = trim_left(line.substr(n + 1));
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return true;
}

// One part: its header values (as written) and where its data lies.
struct ReadPart {
  std::string data_type, text_type, description, data_name, encoding_info, charset;
  bool has[6] = {};
  std::size_t data = 0, length = 0;
};

const char* const keywords[] = {"x-oxa-data-type: ", "x-oxa-text-type: ", "x-oxa-data-description: ",
                                "x-oxa-data-name: ", "x-oxa-encoding-info: ", "x-oxa-charset: "};

bool parse_number(const std::string& text, long long* out) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *out = std::atoll(text.c_str());
  return true;
}

// The parts of the body from at → false for a malformed body.
bool parse_parts(const std::string& text, std::size_t at, std::vector<ReadPart>& parts, std::size_t* first) {
  std::size_t pos = at;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line != "----------") {
      pos = next;
      continue;
    }
    if (parts.empty()) *first = pos;
    if (next >= text.size()) return false;
    ReadPart part;
    long long length = -1, lines = -1;
    bool bad = false;
    pos = next;
    for (;;) {
      if (pos >= text.size()) return false;
      end = text.find('\n', pos);
      if (end == std::string::npos) return false;
      std::string h = text.substr(pos, end - pos);
      pos = end + 1;
      if (!h.empty() && h.back() == '\r') h.pop_back();
      if (h.empty()) break;
      if (bad) continue;
      std::string l = lower(h);
      bool known = false;
      for (int k = 0; k < 6; ++k) {
        std::size_t n = std::char_traits<char>::length(keywords[k]);
        if (l.compare(0, n, keywords[k]) == 0) {
          std::string* slots[] = {&part.data_type, &part.text_type, &part.description,
                                  &part.data_name, &part.encoding_info, &part.charset};
          *slots[k] = h.substr(n);
          part.has[k] = known = true;
        }
      }
      if (l.compare(0, 22, "x-oxa-content-length: ") == 0) known = parse_number(h.substr(22), &length);
      else if (l.compare(0, 21, "x-oxa-content-lines: ") == 0) known = parse_number(h.substr(21), &lines);
      if (!known) bad = true;
    }
    part.data = pos;
    std::size_t left = text.size() - pos;
    if (length >= 0) {
      // A length from the message must lie inside it.
      if (static_cast<unsigned long long>(length) > left) return false;
      part.length = static_cast<std::size_t>(length);
    } else if (lines >= 0) {
      std::size_t p = pos;
      for (long long i = 0; i < lines; ++i) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) return false;
        p = e + 1;
      }
      part.length = p - pos;
    } else {
      return false;
    }
    pos = part.data + part.length;
    parts.push_back(part);
  }
  return !parts.empty();
}

std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string part_header(const ReadPart& part) {
  std::string out = "Content-Type: ";
  const OXA_DATA_TYPE* row = oxa_find_data_type(lower(part.data_type));
  out += row ? std::string(row->mime) : "Application/X-oxa-" + lower(part.data_type);
  if (part.has[5]) {
    const char* mime = oxa_charset_to_mime(part.charset, OXA_CHARSET_PART);
    std::string name = lower(part.charset);
    if (name.compare(0, 2, "x-") == 0) name.erase(0, 2);
    out += ";\n\tcharset=" + (mime ? std::string(mime) : "X-" + name);
  }
  std::string encoding;
  if (part.has[4]) {
    for (char c : lower(part.encoding_info))
      if (c != ' ' && c != '\t') encoding += c;
    bool found = false;
    const char* parameter = oxa_conversion_of(encoding, &found);
    if (parameter) out += std::string(";\n\tconversions=\"") + parameter + "\"";
    else if (!found) oxa_conversions(encoding, out);
  }
  if (part.has[3]) out += ";\n\tname=" + quoted(part.data_name);
  if (part.has[2] || part.has[3]) out += "\nContent-Description: " + (part.has[2] ? part.description : part.data_name);
  if (part.has[4] && oxa_transfer_encoding_word(encoding)) out += "\nContent-Transfer-Encoding: " + encoding;
  return out + "\n\n";
}

}  // namespace

void oxa_conversions(const std::string& value, std::string& buffer) {
  std::string p = ";\n\tconversions=\"X-";
  std::string v = value;
  if (v.compare(0, 2, "x-") == 0) v.erase(0, 2);
  bool fits = true;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string piece(1, v[i]);
    if (v[i] == ',') {
      piece = ", X-";
      if (v.compare(i + 1, 2, "x-") == 0) i += 2;
    }
    if (p.size() + piece.size() > 253) {
      fits = false;
      break;
    }
    p += piece;
  }
  if (!fits) mm_report("Illegal Oxa conversion encountered!", MM_ERROR);
  buffer += p + "\"";
}

bool oxa_scan_text(const std::string& text, OXA_HEADER_SCAN* scan) {
  std::size_t pos = 0;
  bool length_seen = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) {
      scan->header_end = next;
      break;
    }
    std::string value;
    if (field(line, "Mime-Version", &value)) return false;
    if (field(line, "Content-Length", &value)) {
      scan->length_at = pos;
      scan->length_size = next - pos;
      length_seen = true;
    } else if (field(line, "Content-Type", &value)) {
      // Only the format's own bare "text" is taken for its plain text: text/plain
      // and every other MIME type are ordinary mail.
      std::string v = lower(value);
      if (v == "text" || v == "x-oxa-attachment") {
        (v == "text" ? scan->plain_text : scan->attachment) = true;
        scan->type_at = pos;
        scan->type_size = next - pos;
      }
    } else if (field(line, "X-Oxa-Text-Type", &value)) {
      const char* mime = oxa_charset_to_mime(value, OXA_CHARSET_TEXT_TYPE);
      scan->charset = mime ? std::string(mime)
                           : (rfc822_starts_with_nocase(value, "x-") ? value : "X-" + value);
      scan->text_type_at = pos;
      scan->text_type_size = next - pos;
      if (!scan->attachment) scan->plain_text = true;
      if (scan->type_at != std::string::npos) {
        scan->header_end = std::string::npos;
        break;
      }
    }
    if (scan->attachment && length_seen) {
      scan->header_end = std::string::npos;
      break;
    }
    pos = next;
  }
  if (scan->header_end == std::string::npos || scan->header_end == 0) {
    std::size_t blank = text.find("\n\n");
    std::size_t crlf = text.find("\n\r\n");
    if (blank == std::string::npos && crlf == std::string::npos) return false;
    scan->header_end = std::min(blank == std::string::npos ? text.size() : blank + 2,
                                crlf == std::string::npos ? text.size() : crlf + 3);
  }
  if (scan->attachment) scan->plain_text = false;
  return scan->plain_text || scan->attachment;
}

int oxa_convert_text(const std::string& text, std::string* mime) {
  OXA_HEADER_SCAN scan;
  if (!oxa_scan_text(text, &scan)) return 0;
  struct Cut {
    std::size_t at, size;
  };
  if (scan.plain_text) {
    std::vector<Cut> cuts;
    if (scan.type_at != std::string::npos) cuts.push_back({scan.type_at, scan.type_size});
    if (scan.text_type_at != std::string::npos) cuts.push_back({scan.text_type_at, scan.text_type_size});
    if (cuts.size() == 2 && cuts[0].at > cuts[1].at) std::swap(cuts[0], cuts[1]);
    std::string insert = "Mime-Version: 1.0\nContent-Type: text/plain; charset=" +
                         (scan.charset.empty() ? std::string("us-ascii") : scan.charset) + "\n";
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      out += text.substr(from, cuts[i].at - from);
      if (i + 1 == cuts.size()) out += insert;
      from = cuts[i].at + cuts[i].size;
    }
    out += text.substr(from);
    *mime = out;
    return 1;
  }
  if (scan.length_at == std::string::npos) return 0;
  std::vector<ReadPart> parts;
  std::size_t first = 0;
  if (!parse_parts(text, scan.header_end, parts, &first)) return 0;
  std::vector<std::string> headers;
  for (const ReadPart& part : parts) headers.push_back(part_header(part));

  // A boundary that occurs in none of the parts.
  std::string boundary;
  for (int tries = 0;; ++tries) {
    boundary = rfc822_format("58-vey-KD+21-vey-tromal+QP+%04d", static_cast<int>(os_random() % 10000));
    if (tries > 8) boundary += rfc822_format("+%d", static_cast<int>(os_random()));
    bool clash = text.find("--" + boundary) != std::string::npos;
    if (!clash) break;
  }
  std::string body;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    body += (i ? "\n--" : "--") + boundary + "\n" + headers[i];
    body += text.substr(parts[i].data, parts[i].length);
  }
  body += "\n--" + boundary + "--\n";

  std::size_t a = std::min(scan.length_at, scan.type_at), b = std::max(scan.length_at, scan.type_at);
  std::size_t a_size = a == scan.length_at ? scan.length_size : scan.type_size;
  std::size_t b_size = b == scan.length_at ? scan.length_size : scan.type_size;
  std::string preamble = text.substr(b + b_size, first - (b + b_size));
  std::size_t header_rest = scan.header_end - (b + b_size);  // the rest of the header and its empty line
  // The length covers everything after the header: what stood before the first part too.
  std::size_t covered = body.size() + (preamble.size() - header_rest);
  std::string out = text.substr(0, a);
  out += rfc822_format("Content-Length: %zu\nMIME-Version: 1.0\nContent-Type: Multipart/Mixed;\n\tboundary=",
                       covered) +
         boundary + "\n";
  out += text.substr(a + a_size, b - (a + a_size));
  out += preamble + body;
  *mime = out;
  return 1;
}
