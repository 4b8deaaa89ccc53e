// Body contents: sizes, text defaults, multipart splitting at boundary lines and
// nested messages.
#include <string>
#include <string_view>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/header_lines.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Raised and lowered by NestingGuard around each parse_contents call, so it holds the current
// depth of recursion across nested parts and messages.
int nesting = 0;  // bodies being parsed, outermost included

// Keeps the nesting count right on every way out of a parse.
struct NestingGuard {
  // The destructor runs on every return, early ones included, so the count cannot drift.
  NestingGuard() { nesting++; }
  ~NestingGuard() { nesting--; }
};

uint32_t count_lines(std::string_view text) {
  uint32_t lines = 0;
  for (char c : text)
    if (c == '\n') lines++;
  return lines;
}

// A multipart or message whose own body is base64, quoted-printable or of an unknown encoding
// cannot be split without decoding, so its callers report and skip it.
bool nested_encoding(const BODY* body) {
  return body->encoding == ENC_BASE64 || body->encoding == ENC_QUOTED_PRINTABLE || body->encoding == ENC_OTHER;
}

// Without a BOUNDARY parameter, "-" is used, making the delimiter "---".
const char* boundary_of(const BODY* body) {
  for (const PARAMETER* p = body->parameter; p; p = p->next)
    if (p->attribute && std::string_view(p->attribute) == "BOUNDARY" && p->value) return p->value;
  return "-";
}

void parse_contents(BODY* body, std::string_view text, const char* default_host);

// Length of the line break at text[i] (LF, CR LF or a lone CR), 0 when none is there.
std::size_t break_at(std::string_view text, std::size_t i) {
  // Examples: "\r\n" gives 2, a CR as the last byte gives 1, and any other byte gives 0.
  if (i >= text.size()) return 0;
  if (text[i] == '\n') return 1;
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  return 0;
}

// Length of the line break that ends at text[i - 1], 0 when none does.
std::size_t break_before(std::string_view text, std::size_t i) {
  // For "a\r\nb" at i = 3 this gives 2; a lone CR before i gives 1.
  if (i == 0) return 0;
  if (text[i - 1] == '\r') return 1;
  if (text[i - 1] != '\n') return 0;
  return i >= 2 && text[i - 2] == '\r' ? 2 : 1;
}

// One part found by the splitter: where it starts and how long it is.
struct PartSpan {
  std::size_t start;
  std::size_t size;
};

// A line that is "--boundary", optional blanks and a line break closes the open part and opens one
// after it; "--boundary--" closes the open part and ends the search. Text before the first
// delimiter belongs to no part, and text after the closing one is ignored.
std::vector<PartSpan> split_parts(std::string_view text, std::string_view boundary) {
  std::vector<PartSpan> parts;
  std::string delimiter = "--" + std::string(boundary);
  bool open = false;
  std::size_t part_start = 0;
  auto close_part = [&](std::size_t line_start) {
    if (!open) return;
    std::size_t end = line_start - break_before(text, line_start);
    // The line break before the delimiter belongs to the delimiter: a part at 10 with a delimiter
    // line at 25 after "\r\n" gets size 13, and a delimiter right after the opening gives size 0.
    parts.push_back({part_start, end > part_start ? end - part_start : 0});
    open = false;
  };
  std::size_t pos = 0;
  // Stops once no more than boundary-length bytes remain, since the delimiter is two bytes longer;
  // next never passes the end, so the subtraction cannot wrap.
  while (text.size() - pos > boundary.size()) {
    std::size_t line_start = pos;
    std::size_t eol = line_start;
    while (eol < text.size() && text[eol] != '\n' && text[eol] != '\r') eol++;
    std::size_t next = eol + break_at(text, eol);
    std::string_view line = text.substr(line_start, eol - line_start);
    if (line.starts_with(delimiter)) {
      std::string_view rest = line.substr(delimiter.size());
      // Transport padding: blanks and tabs may follow a boundary.
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
      // An opening delimiter must end in a line break: one at the very end of the text opens
      // nothing.
      if (rest.empty() && next > eol) {
        close_part(line_start);
        open = true;
        part_start = next;
      } else if (rest == "--") {
        close_part(line_start);
        return parts;
      }
    }
    pos = next;
  }
  // Without a closing delimiter, the last open part runs to the end of the text.
  if (open) parts.push_back({part_start, text.size() - part_start});
  return parts;
}

// Each part gets its Content- fields, then its offset from the start of this multipart's text to
// the start of its body, then a recursive parse of that body.
void parse_multipart(BODY* body, std::string_view text, const char* default_host) {
  if (nested_encoding(body)) {
    rfc822_report("Nested encoding of multipart contents", MM_PARSE);
    return;
  }
  PART** tail = &body->contents.part;
  std::string line, name, value;
  // A digest's parts are messages unless they say otherwise.
  const bool digest = body->subtype && std::string_view(body->subtype) == "DIGEST";
  for (const PartSpan& span : split_parts(text, boundary_of(body))) {
    PART* part = mail_part_create();
    *tail = part;
    tail = &part->next;
    std::string_view part_text = text.substr(span.start, span.size);
    std::size_t position = 0;
    bool typed = false;
    while (rfc822_next_header_line(part_text, &position, line)) {
      if (rfc822_split_field(line, true, name, value) && name.starts_with("CONTENT-")) {
        if (name == "CONTENT-TYPE") typed = true;
        // Skipping the 8 characters of "CONTENT-" hands over names such as "TYPE".
        rfc822_parse_mime_header(&part->body, name.c_str() + 8, value.c_str());
      }
    }
    // A digest part with no Content-Type of its own becomes message/rfc822 instead of the text
    // default.
    if (digest && !typed) {
      part->body.type = TYPE_MESSAGE;
      part->body.subtype = text_copy("RFC822");
    }
    rfc822_skip_empty_line(part_text, &position);
    part->offset = static_cast<uint32_t>(span.start + position);
    parse_contents(&part->body, part_text.substr(position), default_host);
  }
}

// Only RFC822 is parsed into an envelope and body; the header lines are read only to find where
// the header ends, and that header is copied into its own string. Lines are counted for every
// message type.
void parse_message(BODY* body, std::string_view text, const char* default_host) {
  BODY_MESSAGE& msg = body->contents.msg;
  if (body->subtype && std::string_view(body->subtype) == "RFC822") {
    if (nested_encoding(body)) {
      rfc822_report("Nested encoding of message contents", MM_PARSE);
    } else {
      std::size_t position = 0;
      std::string line;
      // The empty body is on purpose: each call only moves position past one header line.
      while (rfc822_next_header_line(text, &position, line)) {
      }
      rfc822_skip_empty_line(text, &position);
      std::string header(text.substr(0, position));
      std::string_view rest = text.substr(position);
      TEXT_SOURCE source;
      mail_text_source_init(&source, rest.data(), static_cast<uint32_t>(rest.size()));
      rfc822_parse_message(&msg.env, &msg.body, header.data(), static_cast<uint32_t>(header.size()), &source,
                           default_host);
      msg.header_size = static_cast<uint32_t>(position);
      msg.offset = static_cast<uint32_t>(position);
    }
  }
  body->lines = count_lines(text);
}

void parse_contents(BODY* body, std::string_view text, const char* default_host) {
  NestingGuard guard;
  // Sizes are set before the depth check, so a body that is nested too deeply still has its byte
  // count.
  body->bytes = body->stored_size = static_cast<uint32_t>(text.size());
  if (nesting > RFC822_MAX_NESTING) {
    rfc822_report("Message parts nested too deeply", MM_PARSE);
    return;
  }
  switch (body->type) {
    case TYPE_TEXT:
      if (!body->subtype) body->subtype = text_copy("PLAIN");
      // US-ASCII is added only when the part has no parameters at all; a text part with other
      // parameters but no charset gets none.
      if (!body->parameter) {
        body->parameter = mail_parameter_create();
        body->parameter->attribute = text_copy("CHARSET");
        body->parameter->value = text_copy("US-ASCII");
      }
      body->lines = count_lines(text);
      break;
    case TYPE_MULTIPART:
      parse_multipart(body, text, default_host);
      break;
    case TYPE_MESSAGE:
      parse_message(body, text, default_host);
      break;
    default:
      break;
  }
}

}  // namespace

void rfc822_parse_body_contents(BODY* body, TEXT_SOURCE* source, const char* default_host) {
  std::string_view text;
  // A null source or position leaves text empty, so the body gets zero sizes and no nested parts.
  if (source && source->curpos) text = std::string_view(source->curpos, os_text_source_length(source));
  parse_contents(body, text, default_host);
}
