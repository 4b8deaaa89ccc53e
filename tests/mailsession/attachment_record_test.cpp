// The attachment record's constructors, its display name, deep copies and the
// list that owns records.
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/part_attributes.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::TempDir;
using mivo_test::write_file;

// Available contents give ATTACH_AT_SESSION whether offline or not. Missing contents give
// ATTACH_ON_SERVER when online and ATTACH_NOT_HERE when offline.
TEST(AttachmentRecord, APartsStateFollowsWhereItsContentsAre) {
  struct Case {
    bool available, offline;
    int32_t state;
  } cases[] = {{true, false, ATTACH_AT_SESSION}, {true, true, ATTACH_AT_SESSION}, {false, false, ATTACH_ON_SERVER},
               {false, true, ATTACH_NOT_HERE}};
  for (const Case& c : cases) {
    Attachment a("x", TYPE_IMAGE, "GIF", c.available, 5, "2", c.offline, false, nullptr, nullptr);
    EXPECT_EQ(a.state, c.state) << c.available << c.offline;
  }
}

TEST(AttachmentRecord, APartCopiesItsTextsAndParameters) {
  PartAttributes attributes;
  attributes.access_type = "anon-ftp";
  attributes.site = "ftp.example.org";
  attributes.directory = "pub";
  attributes.name = "file.tar";
  attributes.mode = "image";
  attributes.conversions = "X-UUENCODE";
  // A lower-case "external-body" subtype still counts as external. The display name becomes
  // "EXTERNAL/" followed by the access type.
  Attachment a("file.tar", TYPE_MESSAGE, "external-body", false, 0, "1.2", false, false, nullptr, &attributes);
  EXPECT_EQ(a.external, 1);
  EXPECT_EQ(a.access_code, ACCESS_ANON_FTP);
  EXPECT_EQ(a.display_name, "EXTERNAL/anon-ftp");
  EXPECT_EQ(a.site, "ftp.example.org");
  EXPECT_EQ(a.directory, "pub");
  EXPECT_EQ(a.mode, "image");
  EXPECT_EQ(a.name_parameter, "file.tar");
  // No server was given in the attributes, so server stays unset rather than empty.
  EXPECT_FALSE(a.server.has_value());
  EXPECT_EQ(a.section, "1.2");
  EXPECT_EQ(a.description, "");
  EXPECT_EQ(a.mime_data_type, "mail-message");
  EXPECT_FALSE(a.contents.has_value());
  EXPECT_EQ(a.children, nullptr);

  // A null subtype is stored as an empty string. Without attributes the access type is unset and
  // the code is ACCESS_OTHER.
  Attachment plain("x", TYPE_TEXT, nullptr, true, 1, "1", false, false, "", nullptr);
  EXPECT_EQ(plain.subtype, "");
  EXPECT_EQ(plain.external, 0);
  EXPECT_FALSE(plain.access_type.has_value());
  EXPECT_EQ(plain.access_code, ACCESS_OTHER);
}

TEST(AttachmentRecord, AccessTypesAsCodes) {
  // Matching ignores case. Only anon-ftp (1) and mail-server (2) get their own codes; every other
  // access type maps to 0.
  const std::pair<const char*, int32_t> cases[] = {{"ANON-FTP", 1}, {"Mail-Server", 2}, {"FTP", 0},
                                                   {"TFTP", 0},     {"AFS", 0},         {"LOCAL_FILE", 0},
                                                   {"x-other", 0}};
  for (const auto& [access, code] : cases) {
    PartAttributes attributes;
    attributes.access_type = access;
    Attachment a("x", TYPE_MESSAGE, "EXTERNAL-BODY", false, 0, "2", false, false, nullptr, &attributes);
    EXPECT_EQ(a.access_code, code) << access;
  }
}

TEST(AttachmentRecord, TheDisplayNameIsTheFileNameASenderCannotSteer) {
  struct Case {
    const char* name;
    bool compressed;
    const char* shown;
  } cases[] = {
      {"C:\\Users\\me\\report.doc", false, "report.doc"},
      {"../../etc/passwd", false, "passwd"},
      {"dir/sub\\mixed.txt", false, "mixed.txt"},
      {"archive.tar.Z", true, "archive.tar"},
      {"archive.tar.Z", false, "archive.tar.Z"},
      {"line\r\nbreak.txt", false, "line__break.txt"},
      {"..", false, ""},
      {"/", false, ""},
  };
  // Everything up to the last '/' or '\\' is dropped, and CR and LF become '_'. ".Z" goes only
  // when the record is compressed. ".." and "/" leave an empty name.
  for (const Case& c : cases) {
    Attachment a(c.name, TYPE_APPLICATION, "OCTET-STREAM", true, 1, "2", false, c.compressed, nullptr, nullptr);
    EXPECT_EQ(a.display_name, c.shown) << c.name;
  }
  // An external body without an access type keeps its name.
  Attachment external("doc", TYPE_MESSAGE, "EXTERNAL-BODY", false, 0, "2", false, false, nullptr, nullptr);
  EXPECT_EQ(external.display_name, "doc");
}

TEST(AttachmentRecord, AFileIsReadWhole) {
  TempDir dir;
  const std::string text = dir.file("notes.txt");
  write_file(text, "line one\nline two\n");
  const std::string binary = dir.file("picture.bin");
  write_file(binary, std::string("GIF\x80\x00\x01", 6));
  const std::string empty = dir.file("empty");
  write_file(empty, "");

  auto a = Attachment::from_file(text);
  ASSERT_NE(a, nullptr);
  // size counts bytes: the two 9-byte lines give 18.
  EXPECT_EQ(a->size, 18u);
  EXPECT_EQ(a->contents, "line one\nline two\n");
  EXPECT_FALSE(a->binary);
  EXPECT_EQ(a->state, ATTACH_HERE);
  EXPECT_EQ(a->display_name, "notes.txt");
  // name_parameter keeps the full path; only the display name is cut to the base name.
  EXPECT_EQ(a->name_parameter, text);
  EXPECT_EQ(a->body_type, TYPE_TEXT);
  EXPECT_FALSE(a->subtype.has_value());
  EXPECT_FALSE(a->section.has_value());
  EXPECT_FALSE(a->mime_data_type.has_value());
  EXPECT_EQ(a->external, 0);

  auto b = Attachment::from_file(binary);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 6u);
  EXPECT_EQ(b->contents->size(), 6u);
  EXPECT_TRUE(b->binary);

  auto e = Attachment::from_file(empty);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 0u);
  // An empty file still yields contents, holding the empty string, rather than none.
  EXPECT_EQ(e->contents, "");
  EXPECT_FALSE(e->binary);

  // A missing file and a directory both yield null rather than a record.
  EXPECT_EQ(Attachment::from_file(dir.file("missing")), nullptr);
  EXPECT_EQ(Attachment::from_file(dir.path()), nullptr);
}

TEST(AttachmentRecord, ADeepCopyIsIndependentOfItsOriginal) {
  PartAttributes attributes;
  attributes.access_type = "mail-server";
  attributes.server = "archive@example.org";
  Attachment original("Multipart", TYPE_MULTIPART, "MIXED", false, 300, "2", false, false, "Two files", &attributes);
  original.children = std::make_unique<AttachmentList>();
  original.children->append(std::make_unique<Attachment>("a.txt", TYPE_TEXT, "PLAIN", true, 3, "2.1", false, false,
                                                         nullptr, nullptr));
  original.children->at(0).contents = std::string("abc");
  original.children->append(std::make_unique<Attachment>("b.gif", TYPE_IMAGE, "GIF", false, 40000, "2.2", false,
                                                         false, nullptr, nullptr));
  original.large_icon_id = original.small_icon_id = file_data_icon_id;
  original.icon = std::make_unique<AttachmentIconBase>();
  original.attachment_window = std::make_unique<AttachmentWindowBase>();
  original.data_type = "default";

  // A made-up pane address; the test checks only that the copy passes it on.
  auto* pane = reinterpret_cast<ViewAttachArea*>(0x1000);
  // The pane-taking copy leaves icon, window and icon ids unset. It copies texts, parameters and
  // data type, and copies the children recursively, giving each child the new pane.
  Attachment copy(original, pane);
  EXPECT_EQ(copy.pane, pane);
  EXPECT_EQ(copy.icon, nullptr);
  EXPECT_EQ(copy.attachment_window, nullptr);
  EXPECT_EQ(copy.large_icon_id, 0);
  EXPECT_EQ(copy.small_icon_id, 0);
  EXPECT_EQ(copy.description, "Two files");
  EXPECT_EQ(copy.server, "archive@example.org");
  EXPECT_EQ(copy.access_code, ACCESS_MAIL_SERVER);
  EXPECT_EQ(copy.size, 300u);
  EXPECT_EQ(copy.data_type, "default");
  ASSERT_NE(copy.children, nullptr);
  ASSERT_EQ(copy.children->count(), 2u);
  EXPECT_EQ(copy.children->at(0).contents, "abc");
  EXPECT_EQ(copy.children->at(0).pane, pane);
  // A child without contents is copied without them, whatever its size says.
  EXPECT_FALSE(copy.children->at(1).contents.has_value());
  EXPECT_EQ(copy.children->at(1).size, 40000u);
  EXPECT_EQ(copy.children->at(1).state, ATTACH_ON_SERVER);

  // Changing and freeing the original afterwards must leave the copy's texts and children intact.
  original.children->at(0).contents->assign("changed");
  original.description = "gone";
  original.children.reset();
  EXPECT_EQ(copy.children->at(0).contents, "abc");
  EXPECT_EQ(copy.description, "Two files");
}

TEST(AttachmentRecord, TheListOwnsAndGrows) {
  AttachmentList list;
  EXPECT_TRUE(list.empty());
  // 130 appends give the list room to grow well past any small starting size.
  for (int i = 0; i < 130; ++i)
    list.append(std::make_unique<Attachment>(std::to_string(i).c_str(), TYPE_TEXT, "PLAIN", true, 1,
                                             std::to_string(i + 1).c_str(), false, false, nullptr, nullptr));
  list.append(nullptr);  // nothing to keep
  ASSERT_EQ(list.count(), 130u);
  EXPECT_EQ(list[129].display_name, "129");
  // take_at hands back ownership and closes the gap, so index 5 then holds "6".
  std::unique_ptr<Attachment> taken = list.take_at(5);
  EXPECT_EQ(taken->display_name, "5");
  EXPECT_EQ(list.count(), 129u);
  EXPECT_EQ(list[5].display_name, "6");

  AttachmentList moved = std::move(list);
  EXPECT_EQ(moved.count(), 129u);
}

TEST(AttachmentRecordDeathTest, AnIndexOutOfRangeIsFatal) {
  // The threadsafe style runs the death test in a freshly started process rather than a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AttachmentList list;
  list.append(std::make_unique<Attachment>("a", TYPE_TEXT, "PLAIN", true, 1, "1", false, false, nullptr, nullptr));
  // An out-of-range index exits with code 1 and this message; the parentheses are escaped because
  // the pattern is a regex.
  EXPECT_EXIT(list.at(1), ::testing::ExitedWithCode(1), "Illegal Index \\(1\\) for collection with 1 elements");
}

}  // namespace
