// The two fixed mappings between MIME types and data types, and the small
// classifiers of names and contents.
#include <strings.h>

#include <cstring>

#include "msgwindows/attach/record/attachment.h"

namespace {

// Case-insensitive, so "GIF" and "gif" match the same rule.
bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The subtype after prefix (compared without regard to case), or null.
const char* after_prefix(const char* sub, const char* prefix) {
  // With prefix "x-" and subtype "X-troff", this answers "troff"; a subtype shorter than the
  // prefix does not match.
  const size_t n = std::strlen(prefix);
  return strncasecmp(sub, prefix, n) == 0 ? sub + n : nullptr;
}

std::optional<std::string> text_data_type(const char* sub) {
  // "x-oxa-" is tested before "x-" so that "x-oxa-troff" gives "troff" and not "oxa-troff".
  if (const char* rest = after_prefix(sub, "x-oxa-")) return rest;
  if (const char* rest = after_prefix(sub, "x-")) return rest;
  return "default";
}

std::optional<std::string> message_data_type(const char* sub) {
  // "rfc822" and "external-body" both become "mail-message", but the prefix rules run first, so
  // "x-external-body" gives "external-body".
  if (same(sub, "rfc822")) return "mail-message";
  if (const char* rest = after_prefix(sub, "x-oxa-")) return rest;
  if (const char* rest = after_prefix(sub, "x-")) return rest;
  if (same(sub, "external-body")) return "mail-message";
  return "default";
}

std::optional<std::string> application_data_type(const char* sub, const char* name) {
  // This subtype is the only case that yields no data type at all.
  if (same(sub, "x-oxa-compress")) return std::nullopt;
  // octet-stream is "mail-file" only when the part's name is exactly "mail-file", ignoring case;
  // any other name, or no name, gives "default".
  if (same(sub, "octet-stream")) return name && same(name, "mail-file") ? "mail-file" : "default";
  if (same(sub, "oda")) return "default";
  if (same(sub, "postscript")) return "postscript-file";
  if (const char* rest = after_prefix(sub, "x-oxa-")) return rest;
  if (const char* rest = after_prefix(sub, "x-mswin-")) return rest;
  if (const char* rest = after_prefix(sub, "x-")) return rest;
  return "default";
}

std::optional<std::string> image_data_type(const char* sub) {
  if (same(sub, "jpeg")) return "jpeg-file";
  if (same(sub, "gif")) return "gif-file";
  // Keeps the "oxa-" part on purpose: "x-oxa-raster" gives "oxa-raster", which the table below
  // maps back to "X-oxa-raster". Any subtype that merely begins with "x-oxa-raster" also keeps all
  // of its text after the first two characters.
  if (after_prefix(sub, "x-oxa-raster")) return sub + 2;
  if (const char* rest = after_prefix(sub, "x-oxa-")) return rest;
  if (const char* rest = after_prefix(sub, "x-")) return rest;
  return "default";
}

// Lowers ASCII letters only; bytes of 128 or more are left as they are.
void lower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// One row of the reverse mapping, from a data type to a MIME body type and subtype.
struct MimeTypeRow {
  const char* data_type;
  uint16_t body_type;
  const char* subtype;  // "%s" takes the data type as it is
};

// The first row whose data type matches, ignoring case, wins. Example: "tiff-file" gives
// TYPE_IMAGE with subtype "X-oxa-tiff-file".
constexpr MimeTypeRow mime_type_rows[] = {
    {"text", TYPE_TEXT, "plain"},
    {"richtext", TYPE_TEXT, "richtext"},
    {"html", TYPE_TEXT, "html"},
    {"htmlfile", TYPE_TEXT, "html"},
    {"audio-file", TYPE_AUDIO, "basic"},
    {"default", TYPE_TEXT, "plain"},
    {"oda", TYPE_APPLICATION, "oda"},
    {"postscript-file", TYPE_APPLICATION, "PostScript"},
    {"oxa-raster", TYPE_IMAGE, "X-%s"},
    {"jpeg-file", TYPE_IMAGE, "jpeg"},
    {"g3-file", TYPE_IMAGE, "X-oxa-%s"},
    {"gif-file", TYPE_IMAGE, "gif"},
    {"pbm-file", TYPE_IMAGE, "X-oxa-%s"},
    {"pgm-file", TYPE_IMAGE, "X-oxa-%s"},
    {"ppm-file", TYPE_IMAGE, "X-oxa-%s"},
    {"xpm-file", TYPE_IMAGE, "X-oxa-%s"},
    {"tiff-file", TYPE_IMAGE, "X-oxa-%s"},
    {"troff", TYPE_TEXT, "X-oxa-%s"},
    {"nroff", TYPE_TEXT, "X-oxa-%s"},
    {"h-file", TYPE_TEXT, "X-oxa-%s"},
    {"c-file", TYPE_TEXT, "X-oxa-%s"},
    {"makefile", TYPE_TEXT, "X-oxa-%s"},
    {"mail-file", TYPE_TEXT, "X-oxa-%s"},
    {"mail-message", TYPE_TEXT, "X-oxa-%s"},
};

// Only the first "%s" is replaced; a pattern without one, such as "plain", is returned unchanged.
std::string fill_subtype(const char* pattern, const std::string& data_type) {
  std::string text(pattern);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, data_type);
  return text;
}

}  // namespace

std::optional<std::string> Attachment::data_type_from_mime(uint16_t type, const char* sub, const char* name) {
  // A missing subtype is treated like one that matches no rule, so the type's default branch
  // decides.
  if (!sub) sub = "";
  std::optional<std::string> result;
  switch (type) {
    case TYPE_TEXT: result = text_data_type(sub); break;
    // Only "Digest", in any case, gives "mail-file"; every other multipart subtype gives
    // "default".
    case TYPE_MULTIPART: result = same(sub, "Digest") ? "mail-file" : "default"; break;
    case TYPE_MESSAGE: result = message_data_type(sub); break;
    case TYPE_APPLICATION: result = application_data_type(sub, name); break;
    case TYPE_AUDIO: result = "audio-file"; break;
    case TYPE_IMAGE: result = image_data_type(sub); break;
    case TYPE_VIDEO: result = "default"; break;
    // Unlike the other types, this prefix test is case-sensitive.
    case TYPE_OTHER: result = std::strncmp(sub, "x-", 2) == 0 ? std::string(sub + 2) : "default"; break;
    // A type code not listed here leaves result unset, so the caller gets nullopt.
    default: break;
  }
  // Lower-cases the result, so "x-Foo" gives "foo".
  if (result) lower(*result);
  return result;
}

void Attachment::mime_type_from_data_type() {
  // An existing subtype is never overwritten, so only attachments with no MIME type yet take one
  // from their data type.
  if (subtype) return;
  const std::string type = data_type.value_or("");
  for (const MimeTypeRow& row : mime_type_rows) {
    if (!same(type.c_str(), row.data_type)) continue;
    body_type = row.body_type;
    subtype = fill_subtype(row.subtype, type);
    return;
  }
  // A data type that matches no row is sent as application/octet-stream.
  body_type = TYPE_APPLICATION;
  subtype = "octet-stream";
}

// Case-insensitive. A null name, or any name not in this list, gives TYPE_OTHER.
uint16_t mime_body_type(const char* type_name) {
  if (!type_name) return TYPE_OTHER;
  if (same(type_name, "application")) return TYPE_APPLICATION;
  if (same(type_name, "audio")) return TYPE_AUDIO;
  if (same(type_name, "image")) return TYPE_IMAGE;
  if (same(type_name, "message")) return TYPE_MESSAGE;
  if (same(type_name, "text")) return TYPE_TEXT;
  if (same(type_name, "video")) return TYPE_VIDEO;
  return TYPE_OTHER;
}

// A null buffer, or a length of zero, counts as text.
bool is_binary_data(const char* data, size_t length) {
  if (!data) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // Any byte of 128 or more fails both tests, so text that is not ASCII counts as binary.
    const bool printable = c >= 0x20 && c <= 0x7E;
    const bool white = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    if (!printable && !white) return true;
  }
  return false;
}
