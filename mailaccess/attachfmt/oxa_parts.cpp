// The X-Oxa reader's part list: the parts of an attachment message between
// their ten-hyphen separators, each with its keyword lines and its data.
#include <cctype>
#include <string>

#include "mailaccess/attachfmt/oxa_read.h"

namespace {

const char* const keywords[OXA_FIELD_COUNT] = {"x-oxa-data-type: ",     "x-oxa-text-type: ",
                                               "x-oxa-data-description: ", "x-oxa-data-name: ",
                                               "x-oxa-encoding-info: ", "x-oxa-charset: "};
constexpr const char* length_keyword = "x-oxa-content-length: ";
constexpr const char* lines_keyword = "x-oxa-content-lines: ";

struct Line {
  std::size_t at, next, bare_size;  // bare_size: without the line end
};

Line line_at(const std::string& text, std::size_t pos) {
  std::size_t end = text.find('\n', pos);
  Line line{pos, end == std::string::npos ? text.size() : end + 1, 0};
  std::size_t e = line.next;
  while (e > pos && (text[e - 1] == '\n' || text[e - 1] == '\r')) --e;
  line.bare_size = e - pos;
  return line;
}

// A decimal count that fits the format's 32-bit fields.
bool read_count(const std::string& text, std::size_t at, std::size_t size, uint32_t* out) {
  if (size == 0 || size > 10) return false;
  uint64_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > 0xFFFFFFFFu) return false;
  *out = uint32_t(n);
  return true;
}

// One header line of a part → false when it is a length line whose value is no count.
bool read_keyword(const std::string& text, const Line& line, OXA_PART* part) {
  const char* p = text.data() + line.at;
  for (int k = 0; k < OXA_FIELD_COUNT; ++k) {
    std::size_t after = oxa_match_prefix(p, line.bare_size, keywords[k]);
    if (after == OXA_NONE) continue;
    part->field[k] = {true, line.at + after, line.bare_size - after, line.next - line.at};
    return true;
  }
  for (bool is_length : {true, false}) {
    std::size_t after = oxa_match_prefix(p, line.bare_size, is_length ? length_keyword : lines_keyword);
    if (after == OXA_NONE) continue;
    bool& has = is_length ? part->has_length : part->has_lines;
    has = read_count(text, line.at + after, line.bare_size - after, is_length ? &part->length : &part->lines);
    return has;
  }
  if (!part->bad_header) {
    part->bad_header = true;
    part->bad_at = line.at;
    part->bad_size = line.next - line.at;
  }
  return true;
}

// The end of count characters other than CR from at, or OXA_NONE when the text ends first.
std::size_t skip_characters(const std::string& text, std::size_t at, uint32_t count) {
  for (uint32_t seen = 0; seen < count; ++at) {
    if (at >= text.size()) return OXA_NONE;
    if (text[at] != '\r') ++seen;
  }
  return at;
}

// The end of count lines from at, or OXA_NONE.
std::size_t skip_lines(const std::string& text, std::size_t at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return OXA_NONE;
    at = end + 1;
  }
  return at;
}

}  // namespace

void oxa_part_clear(OXA_PART* part) { *part = OXA_PART{}; }

void oxa_parts_free(std::vector<OXA_PART>& parts) { std::vector<OXA_PART>().swap(parts); }

int oxa_parse_parts(OXA_RECORD* record) {
  const std::string& text = record->text;
  if (record->body_at == OXA_NONE) return 0;
  std::size_t pos = record->body_at;
  while (pos < text.size()) {
    Line separator = line_at(text, pos);
    if (separator.bare_size != 10 || text.compare(pos, 10, "----------") != 0) {
      pos = separator.next;
      continue;
    }
    if (separator.next >= text.size()) {
      oxa_parts_free(record->parts);
      return 0;
    }
    OXA_PART part;
    oxa_part_clear(&part);
    part.start = pos;
    pos = separator.next;
    for (;;) {
      if (pos >= text.size() || text.find('\n', pos) == std::string::npos) {
        oxa_parts_free(record->parts);
        return 0;
      }
      Line line = line_at(text, pos);
      pos = line.next;
      if (line.bare_size == 0) break;
      // After the first unknown line the rest of the part's header is not read.
      if (!part.bad_header && !read_keyword(text, line, &part)) {
        oxa_parts_free(record->parts);
        return 0;
      }
    }
    std::size_t end = OXA_NONE;
    if (part.has_length)
      end = skip_characters(text, pos, part.length);
    else if (part.has_lines)
      end = skip_lines(text, pos, part.lines);
    if (end == OXA_NONE) {
      oxa_parts_free(record->parts);
      return 0;
    }
    part.data = pos;
    part.data_size = end - pos;
    record->parts.push_back(std::move(part));
    pos = end;
  }
  return record->parts.empty() ? 0 : 1;
}
