// The field tables of the X-Oxa attachment format, shared by its writer and
// its reader: data types, charset names and the conversions of a part.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One data type and the MIME type/subtype it stands for.
struct OXA_DATA_TYPE {
  const char* data_type;
  uint16_t type;  // BODY_TYPE
  const char* mime;  // "Text/plain"
};
extern const OXA_DATA_TYPE oxa_data_types[];
extern const std::size_t oxa_data_type_count;

// The MIME subtype of a row ("plain" of "Text/plain").
const char* oxa_data_type_subtype(const OXA_DATA_TYPE& row);
// The first row of a data type (compared exactly), or null.
const OXA_DATA_TYPE* oxa_find_data_type(const std::string& data_type);
// The first row of a BODY type whose subtype equals subtype without regard to case, or null.
const OXA_DATA_TYPE* oxa_find_subtype(uint16_t type, const char* subtype);
// The data type written when no row fits a BODY type.
const char* oxa_default_data_type(uint16_t type);

// Directions of the charset tables.
enum OXA_CHARSET_USE : uint8_t {
  OXA_CHARSET_WRITE = 0x1,      // MIME name → X-Oxa name
  OXA_CHARSET_TEXT_TYPE = 0x2,  // reading "X-Oxa-Text-Type"
  OXA_CHARSET_PART = 0x4,       // reading "X-Oxa-Charset"
};
// The X-Oxa name of a MIME charset (writer), or null.
const char* oxa_charset_to_oxa(const char* mime_name);
// The MIME name of an X-Oxa name in one reading direction, or null.
const char* oxa_charset_to_mime(const std::string& oxa_name, OXA_CHARSET_USE use);

// The conversions parameter text of an "X-Oxa-Encoding-Info" value in the
// table (lower case, blanks removed): *found tells whether the row exists; the
// answer is null for a row without a parameter.
const char* oxa_conversion_of(const std::string& value, bool* found);

// Whether word is one of the MIME transfer-encoding words.
bool oxa_transfer_encoding_word(const std::string& word);

// Kinds of the parameter table.
enum OXA_PARAMETER_KIND : int {
  OXA_PARAM_NAME = 0,
  OXA_PARAM_CONVERSIONS = 1,
  OXA_PARAM_TYPE = 2,
  OXA_PARAM_CHARSET = 3,
  OXA_PARAM_DESCRIPTION = 4,
};
// The kind of a BODY parameter attribute (any case), or -1.
int oxa_parameter_kind(const char* attribute);
// The header line a kind becomes ("X-Oxa-Data-Name: ").
const char* oxa_parameter_line(int kind);
