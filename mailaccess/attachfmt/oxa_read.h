// The reader of the X-Oxa attachment format: a stored message (header, empty
// line, body; LF line ends, CR LF accepted) in that format is rewritten as
// MIME, so that the rest of the program only ever sees MIME. Ordinary mail is
// never touched: only a bare "Content-Type: text" or an X-Oxa-Text-Type line
// makes a plain text of the format, and any Mime-Version line ends the scan.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr std::size_t OXA_NONE = std::string::npos;

// The header lines of a part the reader knows, in the order of its keyword table.
enum OXA_FIELD : int {
  OXA_FIELD_DATA_TYPE = 0,
  OXA_FIELD_TEXT_TYPE,
  OXA_FIELD_DESCRIPTION,
  OXA_FIELD_DATA_NAME,
  OXA_FIELD_ENCODING_INFO,
  OXA_FIELD_CHARSET,
  OXA_FIELD_COUNT
};

// Where one header line of a part stands in the message text.
struct OXA_FIELD_AT {
  bool present = false;
  std::size_t value = 0;       // the value as written, after its keyword
  std::size_t value_size = 0;  // up to the line end
  std::size_t line_size = 0;   // the whole line with its line end
};

// One part of an attachment message.
struct OXA_PART {
  std::size_t start = 0;      // the separator line
  std::size_t data = 0;       // the data, after the part's empty line
  std::size_t data_size = 0;  // bytes of the data in the text
  OXA_FIELD_AT field[OXA_FIELD_COUNT];
  bool has_length = false;
  uint32_t length = 0;  // X-Oxa-Content-Length: characters other than CR
  bool has_lines = false;
  uint32_t lines = 0;  // X-Oxa-Content-Lines
  bool bad_header = false;  // a header line that is no keyword ended the header
  std::size_t bad_at = 0, bad_size = 0;
  std::string mime_header;  // built for the part, its delimiter line included
};

// What the header scan found in a message.
enum OXA_KIND : uint8_t { OXA_KIND_NONE = 0, OXA_KIND_TEXT, OXA_KIND_ATTACHMENT };

// A message handed to the reader and what the reader learns about it.
struct OXA_RECORD {
  std::string text;  // header, empty line, body
  std::size_t length_at = OXA_NONE, length_size = 0;  // the Content-Length line (with folded lines)
  int64_t length_value = -1;
  std::size_t type_at = OXA_NONE, type_size = 0;  // the Content-Type line
  OXA_KIND kind = OXA_KIND_NONE;
  bool bare_text = false;  // the Content-Type value is the writer's bare "text"
  std::size_t text_type_at = OXA_NONE, text_type_size = 0;  // the X-Oxa-Text-Type line
  std::string charset;  // the MIME name of the X-Oxa-Text-Type value
  std::size_t body_at = OXA_NONE;  // after the empty line that ends the header
  std::vector<OXA_PART> parts;
  // The converted message when the stored one is kept as it is, else null.
  std::unique_ptr<OXA_RECORD> replacement;
};

// Scans the header and converts a message of the format → 1 converted, 0
// left as it is. With replace the record's text becomes the MIME message;
// without it an attachment message keeps its text and gets the conversion as
// its replacement (a plain text is always replaced). *length follows the text.
int oxa_scan_header(std::unique_ptr<OXA_RECORD>* record, std::size_t* length, int replace);
// False when the header (up to its first empty line) holds no line beginning
// "Content-Type:": such a message is never of the format, so a reader can pass
// it by without copying it for oxa_scan_header.
bool oxa_header_may_convert(const char* text, std::size_t size);
// Rewrites a plain text of the format: its Content-Type and X-Oxa-Text-Type
// lines give way to "Mime-Version: 1.0" and a text/plain Content-Type.
int oxa_text_to_mime(std::unique_ptr<OXA_RECORD>* record, std::size_t* length);
// Finds the parts of an attachment message → 1 when at least one was found, 0
// for a malformed body (a separator at the end, a part header that runs into
// the end, a part without a length or with one that runs past the text).
int oxa_parse_parts(OXA_RECORD* record);
// Builds the Multipart/Mixed message from the parts (see oxa_scan_header for replace).
int oxa_write_mime_header(std::unique_ptr<OXA_RECORD>* record, std::size_t* length, int replace);
// Builds each part's MIME header after the boundary → the length of all part
// headers and all part data.
std::size_t oxa_write_mime_part(OXA_RECORD* record, const std::string& boundary);
// The conversions parameter of an unlisted "X-Oxa-Encoding-Info" value, added to buffer.
void oxa_conversions(const std::string& value, std::string& buffer);
// Adds text to a growing buffer whose first capacity is 256.
void oxa_append_text(std::string& buffer, const std::string& text);
// Whether the line (size bytes) begins with prefix, letters in any case → the
// position after the prefix, or OXA_NONE.
std::size_t oxa_match_prefix(const char* line, std::size_t size, const char* prefix);
void oxa_part_clear(OXA_PART* part);
void oxa_parts_free(std::vector<OXA_PART>& parts);

// The MIME form of a stored message into *mime → 1 converted, 0 left as it is.
int oxa_convert_text(const std::string& text, std::string* mime);
