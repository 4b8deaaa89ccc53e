// How an attachment finds its data type, open command and icon: the desktop's
// association (a fake hook here), then the MIME table by extension or by type.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/part_attributes.h"
#include "msgwindows/attach/record/attachment.h"

namespace {

// Installs a fixed association table and a MIME table for one test.
class AttachmentLookup : public ::testing::Test {
 protected:
  // The hook records each extension it is asked for and answers from the associations map. The
  // hook it replaces is kept so the destructor can put it back.
  AttachmentLookup() {
    previous_ = install_file_association_lookup([this](const std::string& extension) -> std::optional<FileAssociation> {
      asked.push_back(extension);
      auto found = associations.find(extension);
      if (found == associations.end()) return std::nullopt;
      return found->second;
    });
    // The table is installed by address, so a test may assign new rows to it after construction
    // and the lookup sees them.
    install_mime_table(&table);
  }
  ~AttachmentLookup() override {
    // Puts back the earlier hook and unsets the table, because the table dies with this fixture.
    install_file_association_lookup(previous_);
    install_mime_table(nullptr);
  }

  // A part record: not available, 10 bytes, section "2", online, uncompressed, with no parameters.
  static std::unique_ptr<Attachment> part(const char* name, uint16_t type, const char* subtype,
                                          const char* description = nullptr) {
    return std::make_unique<Attachment>(name, type, subtype, false, 10, "2", false, false, description, nullptr);
  }
  // A record like one made from a file: no subtype and no MIME data type yet.
  static std::unique_ptr<Attachment> file_like(const char* name) {
    // Clearing subtype and MIME data type makes the record look like one built by from_file, which
    // leaves both unset.
    auto a = part(name, TYPE_TEXT, nullptr);
    a->subtype.reset();
    a->mime_data_type.reset();
    return a;
  }

  // Keyed by extension without its dot.
  std::map<std::string, FileAssociation> associations;
  // Every extension passed to the hook, in order, which lets tests show when the desktop is never
  // asked.
  std::vector<std::string> asked;
  MimeTable table;

 private:
  FileAssociationLookup previous_;
};

TEST_F(AttachmentLookup, ByExtensionTakesTheDesktopsClassAndCommand) {
  // A FileAssociation holds a class and an optional command; without a command the open command
  // stays "unknown".
  associations["txt"] = {"text/plain", std::string("viewer --text %1")};
  associations["cls"] = {"application/x-class-only", std::nullopt};
  struct Case {
    const char* name;
    const char* data_type;
    const char* command;
  } cases[] = {
      {"report.txt", "text/plain", "viewer --text %1"},
      {"thing.cls", "application/x-class-only", "unknown"},
      {"archive.qqz", "unknown", "unknown"},
      {"README", "unknown", "unknown"},
      {"trailing.", "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = file_like(c.name);
    a->lookup_open_method();
    EXPECT_EQ(a->data_type, c.data_type);
    EXPECT_EQ(a->open_command, c.command);
    EXPECT_EQ(a->large_icon_id, file_data_icon_id);
    EXPECT_EQ(a->small_icon_id, file_data_icon_id);
    // The description defaults to the data type; a missing MIME type follows from it.
    EXPECT_EQ(a->description, c.data_type);
    // With an empty MIME table every case falls back to application/octet-stream, whatever class
    // the desktop gave.
    EXPECT_EQ(a->body_type, TYPE_APPLICATION);
    EXPECT_EQ(a->subtype, "octet-stream");
  }
  // Names without an extension never reach the desktop.
  EXPECT_EQ(asked, (std::vector<std::string>{"txt", "cls", "qqz"}));
}

TEST_F(AttachmentLookup, ByExtensionTheFirstMimeEntryContainingTheExtensionDecides) {
  associations["gif"] = {"image/gif", std::string("desktop-viewer %1")};
  associations["jpg"] = {"image/jpeg", std::string("desktop-viewer %1")};
  // Rows are {type, subtype, extensions, command}. Each extension field is searched as plain text,
  // in row order.
  table = {
      {"image", "gif", "gif jpg", "unknown"},
      {"image", "jpeg", "jpg jpeg", "jpegview %1"},
      {"text", "plain", "txt if j", "editor %1"},
  };
  struct Case {
    const char* name;
    const char* subtype;
    const char* command;
  } cases[] = {
      // The entry says "unknown": the desktop's command stays.
      {"photo.gif", "gif", "desktop-viewer %1"},
      {"photo.jpg", "gif", "desktop-viewer %1"},
      // Extensions are found as substrings of the field.
      {"x.if", "gif", "unknown"},
      {"x.j", "gif", "unknown"},
      {"x.jpeg", "jpeg", "jpegview %1"},
      {"x.txt", "plain", "editor %1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = file_like(c.name);
    a->lookup_open_method();
    EXPECT_EQ(a->data_type, c.subtype);
    EXPECT_EQ(a->subtype, c.subtype);
    EXPECT_EQ(a->open_command, c.command);
  }
  auto text = file_like("x.txt");
  text->lookup_open_method();
  // The matching row's type sets the body type: text gives TYPE_TEXT, image gives TYPE_IMAGE.
  EXPECT_EQ(text->body_type, TYPE_TEXT);
  auto image = file_like("x.jpeg");
  image->lookup_open_method();
  EXPECT_EQ(image->body_type, TYPE_IMAGE);
}

// All three records take the mail path. The hook is never asked, even though "eml" is registered
// and "forward.eml" has that extension.
TEST_F(AttachmentLookup, MailDataTypesOpenWithNotepadAndTheMailIcon) {
  associations["eml"] = {"message/rfc822", std::string("mailer %1")};
  std::vector<std::unique_ptr<Attachment>> mail;
  mail.push_back(part("forward.eml", TYPE_MESSAGE, "RFC822"));
  mail.push_back(part("digest", TYPE_MULTIPART, "DIGEST"));
  mail.push_back(part("mail-file", TYPE_APPLICATION, "OCTET-STREAM"));
  for (const auto& a : mail) {
    SCOPED_TRACE(a->display_name);
    a->lookup_open_method();
    EXPECT_EQ(a->open_command, "notepad");
    EXPECT_EQ(a->large_icon_id, mail_data_icon_id);
    EXPECT_EQ(a->small_icon_id, mail_data_icon_id);
    EXPECT_EQ(a->data_type, a->mime_data_type);
  }
  EXPECT_TRUE(asked.empty());
}

// The record's own type application/PostScript matches the POSTSCRIPT row without regard to case.
// That row beats the first row, which matches by extension.
TEST_F(AttachmentLookup, ByTypeAMatchOfTheMimeTypeWinsOverTheExtension) {
  associations["ps"] = {"application/postscript", std::string("gv %1")};
  table = {
      {"application", "x-by-extension", "ps", "by-extension %1"},
      {"application", "POSTSCRIPT", "eps", "by-type %1"},
  };
  auto a = part("drawing.ps", TYPE_APPLICATION, "PostScript");
  // The MIME data type is derived when the record is built, before any lookup.
  ASSERT_EQ(a->mime_data_type, "postscript-file");
  a->lookup_open_method();
  EXPECT_EQ(a->data_type, "POSTSCRIPT");
  EXPECT_EQ(a->open_command, "by-type %1");
  // The part's own MIME type stays.
  EXPECT_EQ(a->body_type, TYPE_APPLICATION);
  EXPECT_EQ(a->subtype, "PostScript");

  // Without a type match, the extension's entry; with an "unknown" entry, the desktop.
  table.pop_back();
  auto b = part("drawing.ps", TYPE_APPLICATION, "PostScript");
  b->lookup_open_method();
  EXPECT_EQ(b->data_type, "x-by-extension");
  EXPECT_EQ(b->open_command, "by-extension %1");
  // An empty extension field with an "unknown" command: the type still matches, giving data type
  // "postscript", and the command comes from the desktop.
  table = {{"application", "postscript", "", "unknown"}};
  auto c = part("drawing.ps", TYPE_APPLICATION, "PostScript");
  c->lookup_open_method();
  EXPECT_EQ(c->data_type, "postscript");
  EXPECT_EQ(c->open_command, "gv %1");
}

TEST_F(AttachmentLookup, ACompressedOxaPartIsLookedUpByTheExtensionOfItsName) {
  associations["tar"] = {"application/x-tar", std::string("archiver %1")};
  table = {{"application", "x-tar", "tar", "unknown"}};
  // The compressed flag trims ".Z" from the display name, so the lookup asks for "tar" rather than
  // "Z".
  auto a = std::make_unique<Attachment>("backup.tar.Z", TYPE_APPLICATION, "X-OXA-COMPRESS", false, 10, "2", false,
                                        true, nullptr, nullptr);
  EXPECT_FALSE(a->mime_data_type.has_value());
  EXPECT_EQ(a->display_name, "backup.tar");
  a->lookup_open_method();
  EXPECT_EQ(asked, std::vector<std::string>{"tar"});
  EXPECT_EQ(a->data_type, "x-tar");
  EXPECT_EQ(a->open_command, "archiver %1");
  // The extension's entry gives the MIME type.
  EXPECT_EQ(a->subtype, "x-tar");
}

TEST_F(AttachmentLookup, TextPlainHasTheDefaultDataType) {
  // A described text/plain part: with no table row and no extension, its data type stays "unknown"
  // while its given description and subtype are kept.
  auto a = part("notes", TYPE_TEXT, "PLAIN", "My notes");
  EXPECT_EQ(a->mime_data_type, "default");
  a->lookup_open_method();
  EXPECT_EQ(a->data_type, "unknown");
  EXPECT_EQ(a->description, "My notes");
  EXPECT_EQ(a->subtype, "PLAIN");
}

TEST_F(AttachmentLookup, CreatingTheIconLooksUpAndNamesTheNameless) {
  int made = 0;
  bool placed_at_origin = false;
  // The factory counts the icons it makes and records the flag: create_icon passes true and
  // create_icon_in_place passes false.
  AttachmentIconFactory previous = install_attachment_icon_factory([&](Attachment&, bool at_origin) {
    ++made;
    placed_at_origin = at_origin;
    return std::make_unique<AttachmentIconBase>();
  });
  auto named = file_like("");
  named->create_icon();
  // A record with an empty name is named after its data type.
  EXPECT_EQ(named->display_name, "unknown");  // the data type
  EXPECT_TRUE(placed_at_origin);
  ASSERT_NE(named->icon, nullptr);
  auto in_place = part("x.txt", TYPE_TEXT, "PLAIN");
  in_place->create_icon_in_place();
  EXPECT_FALSE(placed_at_origin);
  EXPECT_EQ(made, 2);
  install_attachment_icon_factory(previous);

  // No factory installed: no icon, and the lookup still ran.
  auto quiet = file_like("y.txt");
  // Without a factory no icon is made, yet open_command shows that the lookup ran.
  quiet->create_icon();
  EXPECT_EQ(quiet->icon, nullptr);
  EXPECT_EQ(quiet->open_command, "unknown");
  EXPECT_STREQ(quiet->class_name(), "Attachment");
}

TEST_F(AttachmentLookup, WithoutAHookNothingIsAssociated) {
  // A null hook replaces the fixture's; the destructor still restores the saved one.
  install_file_association_lookup(nullptr);
  auto a = file_like("report.txt");
  a->lookup_open_method();
  EXPECT_EQ(a->data_type, "unknown");
  EXPECT_EQ(a->open_command, "unknown");
}

TEST_F(AttachmentLookup, ContentsThatBeginCompressedMarkTheRecordAndTrimTheName) {
  PartAttributes attributes;
  attributes.name = "data.Z";
  auto a = std::make_unique<Attachment>("data.Z", TYPE_APPLICATION, "OCTET-STREAM", true, 4, "2", false, false,
                                        nullptr, &attributes);
  // Contents starting with these bytes mark the record compressed, and ".Z" is dropped from the
  // name parameter: "data.Z" becomes "data".
  a->contents = std::string("\x1f\x9d\x90\x00", 4);
  a->check_compressed();
  EXPECT_TRUE(a->compressed);
  EXPECT_EQ(a->name_parameter, "data");

  attributes.name = ".Z";
  auto b = std::make_unique<Attachment>("x", TYPE_APPLICATION, "OCTET-STREAM", true, 4, "2", false, false, nullptr,
                                        &attributes);
  b->check_compressed();  // no contents: nothing
  EXPECT_FALSE(b->compressed);
  b->contents = std::string("plain");
  b->check_compressed();
  EXPECT_FALSE(b->compressed);
  // Neither an absent body nor "plain" marks b compressed. Its name parameter ".Z" keeps its two
  // characters.
  EXPECT_EQ(b->name_parameter, ".Z");  // too short to lose its ".Z"
}

}  // namespace
