// The reader of the X-Oxa attachment format: a stored message (header, empty
// line, body; LF line ends) in that format is rewritten as MIME, so that the
// rest of the program only ever sees MIME. Ordinary mail is never touched.
#pragma once
#include <cstdint>
#include <string>

// The facts the header scan found.
struct OXA_HEADER_SCAN {
  bool plain_text = false;  // "Content-Type: text" or an X-Oxa-Text-Type line
  bool attachment = false;  // "Content-Type: X-oxa-attachment"
  std::size_t length_at = std::string::npos, length_size = 0;  // the Content-Length line
  std::size_t type_at = std::string::npos, type_size = 0;      // the Content-Type line
  std::size_t text_type_at = std::string::npos, text_type_size = 0;
  std::string charset;  // MIME charset of X-Oxa-Text-Type
  std::size_t header_end = 0;  // just after the empty line that ends the header
};

// Scans the header of text → whether it is a message of the format.
bool oxa_scan_text(const std::string& text, OXA_HEADER_SCAN* scan);
// The MIME form of text into *mime → 1 converted, 0 left as it is (ordinary
// mail, or a malformed attachment body).
int oxa_convert_text(const std::string& text, std::string* mime);
// The conversions parameter of an unlisted "X-Oxa-Encoding-Info" value.
void oxa_conversions(const std::string& value, std::string& buffer);
