/*
 * Lookup tables for the X-Oxa attachment format and the functions that search them. Each lookup
 * scans its table from the top and returns the first matching row, or null when none fits. Data
 * types link an X-Oxa name, a BODY type and a MIME type/subtype. Charset rows carry a bit mask
 * telling which lookup direction may use them. Parameter attributes and header-line prefixes are
 * parallel arrays indexed by OXA_PARAMETER_KIND.
 */
#include "mailaccess/attachfmt/oxa_tables.h"

#include <strings.h>

#include <cstring>

#include "mailaccess/core/mail.h"

// Row order matters because lookups take the first match. "default" appears twice, so
// oxa_find_data_type("default") gives Application/X-oxa-default, while a subtype search for
// octet-stream still reaches the second row and answers "default". "tiff" comes before
// "tiff-file", so Image/X-oxa-tiff-file maps back to "tiff".
const OXA_DATA_TYPE oxa_data_types[] = {
    {"text", TYPE_TEXT, "Text/plain"},
    {"troff", TYPE_TEXT, "Text/X-oxa-troff"},
    {"nroff", TYPE_TEXT, "Text/X-oxa-nroff"},
    {"h-file", TYPE_TEXT, "Text/X-oxa-h-file"},
    {"c-file", TYPE_TEXT, "Text/X-oxa-c-file"},
    {"makefile", TYPE_TEXT, "Text/X-oxa-makefile"},
    {"dirvue-prog", TYPE_TEXT, "Text/X-oxa-dirvue-prog"},
    {"richtext", TYPE_TEXT, "Text/richtext"},
    {"mail-file", TYPE_TEXT, "Text/X-oxa-mail-file"},
    {"audio-file", TYPE_AUDIO, "Audio/basic"},
    {"default", TYPE_APPLICATION, "Application/X-oxa-default"},
    {"default", TYPE_APPLICATION, "Application/octet-stream"},
    {"oda", TYPE_APPLICATION, "Application/oda"},
    {"oxawrite-document", TYPE_APPLICATION, "Application/X-oxa-oxawrite-document"},
    {"reelkite-prog", TYPE_APPLICATION, "Application/X-oxa-reelkite-prog"},
    {"scrivlet-prog", TYPE_APPLICATION, "Application/X-oxa-scrivlet-prog"},
    {"postscript-file", TYPE_APPLICATION, "Application/PostScript"},
    {"shell-script", TYPE_APPLICATION, "Application/X-oxa-shell-script"},
    {"oxa-raster", TYPE_IMAGE, "Image/X-oxa-raster"},
    {"jpeg", TYPE_IMAGE, "Image/jpeg"},
    {"g3fax", TYPE_IMAGE, "Image/X-oxa-g3fax"},
    {"g3-file", TYPE_IMAGE, "Image/X-oxa-g3-file"},
    {"gif-file", TYPE_IMAGE, "Image/gif"},
    {"pbm", TYPE_IMAGE, "Image/X-oxa-pbm"},
    {"pgm", TYPE_IMAGE, "Image/X-oxa-pgm"},
    {"ppm", TYPE_IMAGE, "Image/X-oxa-ppm"},
    {"xpm-file", TYPE_IMAGE, "Image/X-oxa-xpm-file"},
    {"tiff", TYPE_IMAGE, "Image/X-oxa-tiff-file"},
    {"tiff-file", TYPE_IMAGE, "Image/X-oxa-tiff-file"},
    {"message", TYPE_MESSAGE, "Message/rfc822"},
};
const std::size_t oxa_data_type_count = sizeof oxa_data_types / sizeof oxa_data_types[0];

// Relies on every row's mime containing a slash; the result points just past it, into the row's
// own static string.
const char* oxa_data_type_subtype(const OXA_DATA_TYPE& row) { return std::strchr(row.mime, '/') + 1; }

const OXA_DATA_TYPE* oxa_find_data_type(const std::string& data_type) {
  for (const OXA_DATA_TYPE& row : oxa_data_types)
    if (data_type == row.data_type) return &row;
  return nullptr;
}

const OXA_DATA_TYPE* oxa_find_subtype(uint16_t type, const char* subtype) {
  if (!subtype) return nullptr;
  for (const OXA_DATA_TYPE& row : oxa_data_types)
    if (row.type == type && ::strcasecmp(oxa_data_type_subtype(row), subtype) == 0) return &row;
  return nullptr;
}

const char* oxa_default_data_type(uint16_t type) {
  switch (type) {
    case TYPE_TEXT: return "text";
    case TYPE_MESSAGE: return "mail-message";
    case TYPE_AUDIO: return "audio-file";
    case TYPE_VIDEO: return "video-file";
    default: return "default";
  }
}

namespace {

// mime and oxa name the same charset on each side; uses is a mask of OXA_CHARSET_USE bits saying
// which lookups may return the row.
struct CharsetRow {
  const char* mime;
  const char* oxa;
  uint8_t uses;
};

constexpr uint8_t all_uses = OXA_CHARSET_WRITE | OXA_CHARSET_TEXT_TYPE | OXA_CHARSET_PART;

// Two rows share "us-ascii". Only the first is marked for writing, so writing gives "ascii", while
// reading a text type accepts both "ascii" and "us_ascii". Rows marked only OXA_CHARSET_PART, such
// as "latin-1", are matched only for X-Oxa-Charset.
const CharsetRow charsets[] = {
    {"us-ascii", "ascii", all_uses},
    {"us-ascii", "us_ascii", OXA_CHARSET_TEXT_TYPE},
    {"iso-2022-jp", "iso-2022-jp", OXA_CHARSET_WRITE | OXA_CHARSET_TEXT_TYPE},
    {"X-latin-1", "latin-1", OXA_CHARSET_PART},
    {"X-iso-2022-JPN-7", "iso-2022-JPN-7", OXA_CHARSET_PART},
    {"X-iso-2022-KOR-7", "iso-2022-KOR-7", OXA_CHARSET_PART},
    {"X-iso-2022-TWN-7", "iso-2022-TWN-7", OXA_CHARSET_PART},
    {"X-iso-2022-CHN-7", "iso-2022-CHN-7", OXA_CHARSET_PART},
    {"iso-8859-1", "X-iso-8859-1", all_uses},
    {"iso-8859-2", "X-iso-8859-2", all_uses},
    {"iso-8859-3", "X-iso-8859-3", all_uses},
    {"iso-8859-4", "X-iso-8859-4", all_uses},
    {"iso-8859-5", "X-iso-8859-5", all_uses},
    {"iso-8859-6", "X-iso-8859-6", all_uses},
    {"iso-8859-7", "X-iso-8859-7", all_uses},
    {"iso-8859-8", "X-iso-8859-8", all_uses},
    {"iso-8859-9", "X-iso-8859-9", all_uses},
};

struct ConversionRow {
  const char* value;
  const char* parameter;  // null: none
};

// A null parameter marks a plain transfer encoding that carries no conversion.
const ConversionRow conversions[] = {
    {"compress", "X-compress"},
    {"uuencode", "X-uuencode"},
    {"compress,uuencode", "X-compress, X-uuencode"},
    {"default-compress,uuencode", "X-compress, X-uuencode"},
    {"adpcm-compress,uuencode", "X-adpcm-compress, X-uuencode"},
    {"base64", nullptr},
    {"quoted-printable", nullptr},
    {"8bit", nullptr},
    {"7bit", nullptr},
    {"binary", nullptr},
};

// parameter_attributes covers kinds 0 to 3, while parameter_lines has a fifth entry for
// OXA_PARAM_DESCRIPTION, which no attribute maps to.
const char* const parameter_attributes[] = {"name", "conversions", "type", "charset"};
const char* const parameter_lines[] = {"X-Oxa-Data-Name: ", "X-Oxa-Encoding-Info: ", "X-Oxa-Data-Type: ",
                                       "X-Oxa-Charset: ", "X-Oxa-Data-Description: "};

}  // namespace

const char* oxa_charset_to_oxa(const char* mime_name) {
  if (!mime_name) return nullptr;
  for (const CharsetRow& row : charsets)
    if ((row.uses & OXA_CHARSET_WRITE) && ::strcasecmp(row.mime, mime_name) == 0) return row.oxa;
  return nullptr;
}

const char* oxa_charset_to_mime(const std::string& oxa_name, OXA_CHARSET_USE use) {
  for (const CharsetRow& row : charsets)
    if ((row.uses & use) && ::strcasecmp(row.oxa, oxa_name.c_str()) == 0) return row.mime;
  return nullptr;
}

// *found separates an unknown value from a row whose parameter is null. "base64" sets it true and
// returns null; an unknown value sets it false and also returns null. found must not be null.
const char* oxa_conversion_of(const std::string& value, bool* found) {
  for (const ConversionRow& row : conversions)
    if (value == row.value) {
      *found = true;
      return row.parameter;
    }
  *found = false;
  return nullptr;
}

bool oxa_transfer_encoding_word(const std::string& word) {
  return word == "base64" || word == "quoted-printable" || word == "8bit" || word == "7bit" || word == "binary";
}

int oxa_parameter_kind(const char* attribute) {
  if (!attribute) return -1;
  // The bound 4 is the size of parameter_attributes, so OXA_PARAM_DESCRIPTION is never returned.
  for (int kind = 0; kind < 4; ++kind)
    if (::strcasecmp(attribute, parameter_attributes[kind]) == 0) return kind;
  return -1;
}

// There is no range check, so kind must be 0 to 4.
const char* oxa_parameter_line(int kind) { return parameter_lines[kind]; }
