// The attachment record's fixed mappings: MIME type to data type and back, MIME
// main-type names, and the binary-data test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/record/attachment.h"

namespace {

// One table row: main body type, subtype (null for none) and attachment file name, since the name
// can pick the data type.
struct DataTypeCase {
  uint16_t type;
  const char* subtype;
  const char* name;
  // Null means data_type_from_mime must return an empty optional, not the string "default".
  const char* expected;  // null: no data type
};

// The rows pin down which subtypes and names give which data types. Case is ignored for the fixed
// subtypes; an "x-oxa-" prefix is stripped and the rest lower-cased, so "x-oxa-Foo" gives "foo".
// application/octet-stream depends on the file name: "Mail-File" gives "mail-file", "report.bin"
// gives "default". A missing subtype, or main type 9, which is outside the named types, is also
// covered.
TEST(AttachmentDataType, FromMimeTypeFollowsTheTable) {
  const DataTypeCase cases[] = {
      {TYPE_TEXT, "x-oxa-Foo", "a", "foo"},
      {TYPE_TEXT, "X-Troff", "a", "troff"},
      {TYPE_TEXT, "PLAIN", "a", "default"},
      {TYPE_TEXT, nullptr, "a", "default"},
      {TYPE_MULTIPART, "DIGEST", "a", "mail-file"},
      {TYPE_MULTIPART, "MIXED", "a", "default"},
      {TYPE_MESSAGE, "RFC822", "a", "mail-message"},
      {TYPE_MESSAGE, "EXTERNAL-BODY", "a", "mail-message"},
      {TYPE_MESSAGE, "X-OXA-NOTE", "a", "note"},
      {TYPE_MESSAGE, "PARTIAL", "a", "default"},
      {TYPE_APPLICATION, "X-OXA-COMPRESS", "a.Z", nullptr},
      {TYPE_APPLICATION, "OCTET-STREAM", "Mail-File", "mail-file"},
      {TYPE_APPLICATION, "OCTET-STREAM", "report.bin", "default"},
      {TYPE_APPLICATION, "ODA", "a", "default"},
      {TYPE_APPLICATION, "POSTSCRIPT", "a", "postscript-file"},
      {TYPE_APPLICATION, "X-OXA-Sheet", "a", "sheet"},
      {TYPE_APPLICATION, "X-MSWIN-WRITE", "a", "write"},
      {TYPE_APPLICATION, "X-TAR", "a", "tar"},
      {TYPE_APPLICATION, "PDF", "a", "default"},
      {TYPE_AUDIO, "BASIC", "a", "audio-file"},
      {TYPE_IMAGE, "JPEG", "a", "jpeg-file"},
      {TYPE_IMAGE, "GIF", "a", "gif-file"},
      {TYPE_IMAGE, "X-OXA-RASTER", "a", "oxa-raster"},
      {TYPE_IMAGE, "X-OXA-G3", "a", "g3"},
      {TYPE_IMAGE, "X-XBITMAP", "a", "xbitmap"},
      {TYPE_IMAGE, "PNG", "a", "default"},
      {TYPE_VIDEO, "MPEG", "a", "default"},
      // Only a lower-case "x-" counts for the other types.
      {TYPE_OTHER, "x-abc", "a", "abc"},
      {TYPE_OTHER, "X-abc", "a", "default"},
      {9, "anything", "a", nullptr},
  };
  for (const DataTypeCase& c : cases) {
    const std::optional<std::string> got = Attachment::data_type_from_mime(c.type, c.subtype, c.name);
    // Labels a failure with the row's type and subtype, because several rows share a type.
    SCOPED_TRACE(std::to_string(c.type) + "/" + (c.subtype ? c.subtype : "(none)"));
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
    } else {
      // ASSERT rather than EXPECT, so a missing value stops this row before the dereference below.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

struct MimeTypeCase {
  const char* data_type;
  uint16_t type;
  const char* subtype;
};

// The data-type lookup ignores case ("Text", "HTML"), while the built subtypes keep the data
// type's spelling ("G3-File" gives "X-oxa-G3-File"). Unmatched names, including one that looks
// like a MIME type, give application/octet-stream.
TEST(AttachmentDataType, MimeTypeFromDataTypeKeepsTheDataTypesCase) {
  const MimeTypeCase cases[] = {
      {"Text", TYPE_TEXT, "plain"},
      {"richtext", TYPE_TEXT, "richtext"},
      {"htmlfile", TYPE_TEXT, "html"},
      {"HTML", TYPE_TEXT, "html"},
      {"audio-file", TYPE_AUDIO, "basic"},
      {"default", TYPE_TEXT, "plain"},
      {"oda", TYPE_APPLICATION, "oda"},
      {"postscript-file", TYPE_APPLICATION, "PostScript"},
      {"Oxa-Raster", TYPE_IMAGE, "X-Oxa-Raster"},
      {"jpeg-file", TYPE_IMAGE, "jpeg"},
      {"G3-File", TYPE_IMAGE, "X-oxa-G3-File"},
      {"gif-file", TYPE_IMAGE, "gif"},
      {"tiff-file", TYPE_IMAGE, "X-oxa-tiff-file"},
      {"Makefile", TYPE_TEXT, "X-oxa-Makefile"},
      {"mail-message", TYPE_TEXT, "X-oxa-mail-message"},
      {"text/plain", TYPE_APPLICATION, "octet-stream"},
      {"unknown", TYPE_APPLICATION, "octet-stream"},
  };
  for (const MimeTypeCase& c : cases) {
    SCOPED_TRACE(c.data_type);
    // Each row starts from an attachment of the other type; the subtype is cleared so that
    // mime_type_from_data_type has to fill in both the body type and the subtype.
    Attachment a("x", TYPE_OTHER, nullptr, true, 0, "1", false, false, nullptr, nullptr);
    a.subtype.reset();
    a.data_type = c.data_type;
    a.mime_type_from_data_type();
    EXPECT_EQ(a.body_type, c.type);
    // value_or turns an unset subtype into "(none)", so a row that left it empty fails with a
    // readable value.
    EXPECT_EQ(a.subtype.value_or("(none)"), c.subtype);
  }
}

// A subtype that is already set wins: neither body type nor subtype is touched, even for a data
// type that matches nothing.
TEST(AttachmentDataType, AnAttachmentWithASubtypeKeepsIt) {
  Attachment a("x", TYPE_IMAGE, "PNG", true, 0, "1", false, false, nullptr, nullptr);
  a.data_type = "no-such-type";
  a.mime_type_from_data_type();
  EXPECT_EQ(a.body_type, TYPE_IMAGE);
  EXPECT_EQ(a.subtype, "PNG");
}

TEST(AttachmentDataType, MainTypeNames) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"application", TYPE_APPLICATION}, {"AUDIO", TYPE_AUDIO}, {"Image", TYPE_IMAGE}, {"message", TYPE_MESSAGE},
      {"text", TYPE_TEXT},               {"video", TYPE_VIDEO}, {"multipart", TYPE_OTHER}, {"", TYPE_OTHER},
  };
  // Matching ignores case; "multipart" and the empty name both fall to TYPE_OTHER.
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_body_type(name), type) << name;
}

TEST(AttachmentDataType, BinaryDataIsAnyByteNeitherPrintableNorWhite) {
  // Tab, CR, LF, form feed and vertical tab count as white space. NUL, BEL, DEL and any byte from
  // 0x80 up count as binary, so Latin-1 text is binary too. Empty data is not binary.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"plain text\r\n\tand a form feed \f and \v", false},
      {std::string("nul \0 inside", 12), true},
      {"bell \a", true},
      {"del \x7f", true},
      {"latin \xe9", true},
      {"\x80", true},
  };
  for (const auto& [data, binary] : cases) EXPECT_EQ(is_binary_data(data.data(), data.size()), binary) << data;
}

}  // namespace
