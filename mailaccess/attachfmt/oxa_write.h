// The writer of the X-Oxa attachment format: an outgoing message as one plain
// text ("Content-Type: text") or as parts separated by lines of ten hyphens,
// each with its own "X-Oxa-" header lines ("Content-Type: X-oxa-attachment").
// Line ends are CR LF; every length of the format counts characters other than CR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mailaccess/rfc822/mime.h"

struct BODY;
struct ENVELOPE;
struct PARAMETER;

// One part of the message body as it will be written.
struct OXA_OUT_PART {
  uint32_t length = 0;  // of the data, CR not counted
  std::string data_type, content_length, encoding_info, data_name, description, charset;  // whole lines
  std::vector<const char*> data;  // the texts of the data in order (not owned)
};

// What the writer knows of one message.
struct OXA_WRITER_STATE {
  uint32_t total = 0;  // body length, CR not counted
  bool attachment_mode = false;
  bool plain_text = false;
  std::vector<OXA_OUT_PART> parts;
};

// Writes the message: the header (built in header) through output once, then
// each part's header block and data texts → 1 when every output call succeeded.
// 8BIT parts of body become quoted-printable and BINARY parts uuencoded text,
// and they stay so.
int oxa_write_message(std::string& header, ENVELOPE* env, BODY* body, rfc822_output_t output, void* context,
                      bool return_receipt);

void oxa_encode_parts(ENVELOPE* env, BODY* body);
void oxa_part_headers(BODY* body, OXA_WRITER_STATE* state);
void oxa_message_headers(std::string& buffer, ENVELOPE* env, BODY* body, OXA_WRITER_STATE* state,
                         bool return_receipt);
void oxa_top_headers(std::string& buffer, BODY* body, OXA_WRITER_STATE* state);
int oxa_write_parts(OXA_WRITER_STATE* state, rfc822_output_t output, void* context);
void oxa_write_part(std::string& buffer, const OXA_OUT_PART& part);
OXA_OUT_PART& oxa_part_add(OXA_WRITER_STATE* state);
void oxa_parts_init(OXA_WRITER_STATE* state);
void oxa_parts_release(OXA_WRITER_STATE* state);

// "begin 600 name", the bytes in lines of 45, a line for zero bytes and "end",
// every line ending in CR LF → a new text (os_free), its length in *count.
char* oxa_uuencode(const unsigned char* bytes, uint32_t n, uint32_t* count, const char* name);
// One line of at most 45 bytes.
void oxa_uuencode_line(std::string& out, const unsigned char* bytes, uint32_t n);
// The "name" parameter's value, or "uuencoded." and five random digits → a new text (os_free).
char* oxa_uuencode_name(const PARAMETER* parameters);

// Characters other than CR.
uint32_t oxa_count_without_cr(const char* text, std::size_t n);
uint32_t oxa_count_text(const char* text);
// The texts of the leaves of a multipart, in order, and their length without CR.
uint32_t oxa_nested_length(const BODY* body, std::vector<const char*>& texts);
