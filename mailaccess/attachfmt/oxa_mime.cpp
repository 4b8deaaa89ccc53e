// The X-Oxa reader's MIME output: a MIME header for every part and the
// Multipart/Mixed message that holds them.
#include <cctype>
#include <string>

#include "mailaccess/attachfmt/oxa_read.h"
#include "mailaccess/attachfmt/oxa_tables.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Each byte goes to tolower as unsigned char, so bytes above 127 are never passed as negative
// values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cuts the value from the record's text at the offsets the part parser stored; an absent line
// gives an empty string, so callers that must tell absent from empty test present themselves.
std::string value_of(const OXA_RECORD* record, const OXA_PART& part, OXA_FIELD field) {
  const OXA_FIELD_AT& at = part.field[field];
  return at.present ? record->text.substr(at.value, at.value_size) : std::string();
}

// A parameter value between double quotes: a quote or backslash in it would end or break it.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    // For example, a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The encoding-info value as the tables know it: lower case, blanks removed.
std::string encoding_key(const std::string& value) {
  // For example, " Base64 " gives the key "base64".
  std::string key;
  for (char c : lower(value))
    if (c != ' ' && c != '\t') key += c;
  return key;
}

// Replaces part.mime_header with the delimiter line, Content-Type and its parameters, the
// description and the transfer encoding, ending in an empty line; every part but the first starts
// with a line end so its delimiter begins on a fresh line after the previous part's data.
void build_part_header(const OXA_RECORD* record, OXA_PART& part, const std::string& boundary, bool first) {
  std::string& out = part.mime_header;
  out.clear();
  oxa_append_text(out, (first ? "--" : "\n--") + boundary + "\n");
  std::string data_type = lower(value_of(record, part, OXA_FIELD_DATA_TYPE));
  const OXA_DATA_TYPE* row = oxa_find_data_type(data_type);
  // A type missing from the table keeps its lower-case name, so "Foo" gives
  // "Application/X-oxa-foo".
  oxa_append_text(out, "Content-Type: " + (row ? std::string(row->mime) : "Application/X-oxa-" + data_type));
  if (part.field[OXA_FIELD_CHARSET].present) {
    std::string charset = value_of(record, part, OXA_FIELD_CHARSET);
    const char* mime = oxa_charset_to_mime(charset, OXA_CHARSET_PART);
    std::string name = lower(charset);
    // An unlisted "X-Foo" becomes "X-foo" rather than "X-x-foo".
    if (name.compare(0, 2, "x-") == 0) name.erase(0, 2);
    oxa_append_text(out, ";\n\tcharset=" + (mime ? std::string(mime) : "X-" + name));
  }
  std::string encoding;
  if (part.field[OXA_FIELD_ENCODING_INFO].present) {
    encoding = encoding_key(value_of(record, part, OXA_FIELD_ENCODING_INFO));
    bool found = false;
    // A listed key with a parameter adds it, a listed key without one adds nothing, and only an
    // unlisted key has a parameter built by oxa_conversions.
    const char* parameter = oxa_conversion_of(encoding, &found);
    if (parameter)
      oxa_append_text(out, std::string(";\n\tconversions=\"") + parameter + "\"");
    else if (!found)
      oxa_conversions(encoding, out);
  }
  // Read even when absent, since it also serves as the description fallback.
  std::string name = value_of(record, part, OXA_FIELD_DATA_NAME);
  if (part.field[OXA_FIELD_DATA_NAME].present) oxa_append_text(out, ";\n\tname=" + quoted(name));
  if (part.field[OXA_FIELD_DESCRIPTION].present)
    oxa_append_text(out, "\nContent-Description: " + value_of(record, part, OXA_FIELD_DESCRIPTION));
  else if (part.field[OXA_FIELD_DATA_NAME].present)
    oxa_append_text(out, "\nContent-Description: " + name);
  // The same normalised key is written as the transfer encoding, only when the table accepts it as
  // an encoding word.
  if (part.field[OXA_FIELD_ENCODING_INFO].present && oxa_transfer_encoding_word(encoding))
    oxa_append_text(out, "\nContent-Transfer-Encoding: " + encoding);
  oxa_append_text(out, "\n\n");
}

// A boundary whose delimiter occurs nowhere in the message, so no part can end early.
std::string fresh_boundary(const std::string& text) {
  // The loop ends only once the delimiter is absent; after eight tries an eight-digit hex suffix
  // widens the choice beyond four digits.
  for (int tries = 0;; ++tries) {
    std::string boundary =
        rfc822_format("58-vey-KD+21-vey-tromal+QP+%04d", static_cast<int>(os_random() % 10000));
    if (tries >= 8) boundary += rfc822_format("+%08x", static_cast<unsigned>(os_random()));
    if (text.find("--" + boundary) == std::string::npos) return boundary;
  }
}

}  // namespace

void oxa_append_text(std::string& buffer, const std::string& text) {
  // The first append reserves 256 bytes; an append past the capacity reserves twice the needed
  // size, so repeated appends do not reallocate each time.
  if (buffer.capacity() < 256) buffer.reserve(256);
  std::size_t need = buffer.size() + text.size();
  if (need > buffer.capacity()) buffer.reserve(need * 2);
  buffer += text;
}

void oxa_conversions(const std::string& value, std::string& buffer) {
  // The whole parameter, its closing quote included, stays within 254 characters.
  constexpr std::size_t limit = 254;
  std::string p = ";\n\tconversions=\"X-";
  // A leading "x-" is dropped because the prefix already writes "X-", so "x-foo,x-bar" gives
  // conversions="X-foo, X-bar".
  std::size_t i = value.compare(0, 2, "x-") == 0 ? 2 : 0;
  bool fits = true;
  for (; i < value.size(); ++i) {
    std::string piece(1, value[i]);
    if (value[i] == ',') {
      piece = ", X-";
      if (value.compare(i + 1, 2, "x-") == 0) i += 2;
    } else if (value[i] == '"' || value[i] == '\\') {
      piece = std::string("\\") + value[i];
    }
    // The +1 keeps room for the closing quote; once a piece would pass the limit the rest is
    // dropped, reported, and the shortened value still closed.
    if (p.size() + piece.size() + 1 > limit) {
      fits = false;
      break;
    }
    p += piece;
  }
  if (!fits) mm_report("Illegal Oxa conversion encountered!", MM_ERROR);
  oxa_append_text(buffer, p + "\"");
}

// Leaves out the closing delimiter, which the caller adds to the total.
std::size_t oxa_write_mime_part(OXA_RECORD* record, const std::string& boundary) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < record->parts.size(); ++i) {
    OXA_PART& part = record->parts[i];
    build_part_header(record, part, boundary, i == 0);
    total += part.mime_header.size() + part.data_size;
  }
  return total;
}

int oxa_write_mime_header(std::unique_ptr<OXA_RECORD>* record, std::size_t* length, int replace) {
  OXA_RECORD* old = record->get();
  const std::string& text = old->text;
  // The boundary is tested against the whole old message, header included.
  std::string boundary = fresh_boundary(text);
  std::string closing = "\n--" + boundary + "--\n";
  std::size_t total = oxa_write_mime_part(old, boundary) + closing.size();

  // The new header lines take the place of the earlier of the old Content-Length
  // and Content-Type lines; a message without a Content-Length has only the latter.
  std::size_t a = old->type_at, a_size = old->type_size, b = OXA_NONE, b_size = 0;
  // With both lines present, a becomes the earlier and b the later; both are dropped and the text
  // between them is kept.
  if (old->length_at != OXA_NONE) {
    b = old->length_at;
    b_size = old->length_size;
    if (b < a) {
      std::swap(a, b);
      std::swap(a_size, b_size);
    }
  }
  std::size_t later_end = b == OXA_NONE ? a + a_size : b + b_size;
  std::size_t first = old->parts.front().start;
  // The length covers all that follows the header, what stood before the first part too.
  std::size_t preamble = first - old->body_at;
  auto fresh = std::make_unique<OXA_RECORD>();
  std::string& out = fresh->text;
  out.reserve(text.size() + total);
  out.append(text, 0, a);
  out += rfc822_format("Content-Length: %zu\nMIME-Version: 1.0\nContent-Type: Multipart/Mixed;\n\tboundary=",
                       total + preamble);
  out += boundary + "\n";
  if (b != OXA_NONE) out.append(text, a + a_size, b - (a + a_size));
  // Copies the rest of the header, its empty line and the preamble; each separator and part header
  // is then replaced by the part's mime_header, since only the data from part.data is copied.
  out.append(text, later_end, first - later_end);
  for (const OXA_PART& part : old->parts) {
    out += part.mime_header;
    out.append(text, part.data, part.data_size);
  }
  out += closing;
  // The old text stays; the part offsets are no longer needed.
  oxa_parts_free(old->parts);
  // With replace the old record is destroyed and *length follows the new text; otherwise the old
  // one keeps its text and holds the conversion.
  if (replace) {
    *record = std::move(fresh);
    *length = (*record)->text.size();
  } else {
    old->replacement = std::move(fresh);
  }
  return 1;
}
