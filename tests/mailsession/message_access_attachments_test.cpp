// The attachment records a session builds for a message's parts, the prefetches
// of parts and the cached test, against the private Dovecot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/mailsession/message_access_peer.h"

namespace {

using mivo_test::MessageAccessDovecot;

struct Expected {
  const char* section;
  const char* display_name;
  uint16_t body_type;
  int32_t state;
};

// Asserts the count first so that the loop's at(i) never reads past the list, then checks every
// record in order; SCOPED_TRACE puts the section in each failure message, so a mismatch names the
// part it belongs to.
void expect_records(const AttachmentList& list, const std::vector<Expected>& expected) {
  ASSERT_EQ(list.count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].section);
    const Attachment& a = list.at(i);
    EXPECT_EQ(a.section, expected[i].section);
    EXPECT_EQ(a.display_name, expected[i].display_name);
    EXPECT_EQ(a.body_type, expected[i].body_type);
    EXPECT_EQ(a.state, expected[i].state);
  }
}

// An empty subclass reuses the Dovecot fixture's open_session, msgno_of and go_offline unchanged
// and gives these tests their own suite name.
class MessageAccessAttachments : public MessageAccessDovecot {};

TEST_F(MessageAccessAttachments, OneRecordPerPartNumberedAsTheServerNumbersThem) {
  auto session = open_session();
  std::optional<AttachmentList> image_first = session->attachment_list(msgno_of("image-first"));
  ASSERT_TRUE(image_first.has_value());
  // Every part of image-first is a record, the text at 2 included; with no name parameter it is
  // named by its subtype, "PLAIN".
  expect_records(*image_first, {{"1", "pic.gif", TYPE_IMAGE, ATTACH_ON_SERVER}, {"2", "PLAIN", TYPE_TEXT, ATTACH_ON_SERVER}});

  // A text first part is the message's own text.
  std::optional<AttachmentList> two = session->attachment_list(msgno_of("text-and-two"));
  ASSERT_TRUE(two.has_value());
  // Part 1 is the text the viewer shows, so the list starts at section 2: the sections are the
  // server's part numbers, not positions in the list.
  expect_records(*two, {{"2", "report.bin", TYPE_APPLICATION, ATTACH_ON_SERVER},
                        {"3", "data.qp", TYPE_APPLICATION, ATTACH_ON_SERVER}});
  EXPECT_EQ(two->at(0).size, 94u);  // the encoded size the server reports
  // With no Content-Description the description is the subtype, here "OCTET-STREAM".
  EXPECT_EQ(two->at(0).description, "OCTET-STREAM");

  // A single part that is not text is its own record.
  std::optional<AttachmentList> single = session->attachment_list(msgno_of("fixture:03-base64-attachment.eml"));
  ASSERT_TRUE(single.has_value());
  expect_records(*single, {{"1", "logo.png", TYPE_IMAGE, ATTACH_ON_SERVER}});

  // A plain message has none.
  std::optional<AttachmentList> plain = session->attachment_list(msgno_of("fixture:01-plain.eml"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->empty());
}

TEST_F(MessageAccessAttachments, NamesComeFromTheNameTheDescriptionOrTheType) {
  auto session = open_session();
  const long msgno = msgno_of("odd-names");
  std::optional<AttachmentList> list = session->attachment_list(msgno);
  ASSERT_TRUE(list.has_value());
  // Names trace as follows: the path in the name parameter is dropped ("C:\temp\..\evil.exe" gives
  // "evil.exe"), the description is cut at ";" ("Quarterly figures; draft" gives "Quarterly
  // figures"), and with neither the type and subtype stand in ("X-OXA-SPREADSHEET").
  expect_records(*list, {{"2", "evil.exe", TYPE_APPLICATION, ATTACH_ON_SERVER},
                         {"3", "Quarterly figures", TYPE_APPLICATION, ATTACH_ON_SERVER},
                         {"4", "X-OXA-SPREADSHEET", TYPE_APPLICATION, ATTACH_ON_SERVER},
                         {"5", "u.bin", TYPE_APPLICATION, ATTACH_ON_SERVER},
                         {"6", "a.tar", TYPE_APPLICATION, ATTACH_ON_SERVER}});
  EXPECT_EQ(list->at(1).description, "Quarterly figures; draft");
  EXPECT_EQ(list->at(2).description, "SPREADSHEET");
  EXPECT_EQ(list->at(2).mime_data_type, "spreadsheet");
  EXPECT_TRUE(list->at(4).compressed);
  EXPECT_FALSE(list->at(4).mime_data_type.has_value());
  // Only the display name is reduced; name_parameter keeps the raw value, path and all.
  EXPECT_EQ(list->at(0).name_parameter, "C:\\temp\\..\\evil.exe");
  // The description was cut on a copy: the cached structure keeps it whole.
  BODY* part = session->find_part(msgno, "3");
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part->description, "Quarterly figures; draft");
}

TEST_F(MessageAccessAttachments, AnExternalBodyIsNamedByItsAccessType) {
  auto session = open_session();
  std::optional<AttachmentList> list = session->attachment_list(msgno_of("external"));
  ASSERT_TRUE(list.has_value());
  // The name is "EXTERNAL/" plus the access-type parameter; site, directory and name come from the
  // part's parameters.
  expect_records(*list, {{"2", "EXTERNAL/anon-ftp", TYPE_MESSAGE, ATTACH_ON_SERVER}});
  const Attachment& a = list->at(0);
  EXPECT_EQ(a.external, 1);
  EXPECT_EQ(a.access_code, ACCESS_ANON_FTP);
  EXPECT_EQ(a.site, "ftp.example.org");
  EXPECT_EQ(a.directory, "pub");
  EXPECT_EQ(a.name_parameter, "file.tar");
  EXPECT_EQ(a.mime_data_type, "mail-message");
  // Fetched or not, an external body has no contents of its own.
  ASSERT_TRUE(session->fetch_all_parts(msgno_of("external")));
  std::optional<AttachmentList> again = session->attachment_list(msgno_of("external"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->at(0).state, ATTACH_ON_SERVER);
}

TEST_F(MessageAccessAttachments, ANestedMultipartIsOneRecordWithItsPartsBelow) {
  auto session = open_session();
  const long msgno = msgno_of("nested");
  std::optional<AttachmentList> list = session->attachment_list(msgno);
  ASSERT_TRUE(list.has_value());
  // The multipart's record size is the sum of its leaf parts' bytes, not the size the server gives
  // the multipart.
  expect_records(*list, {{"2", "Multipart", TYPE_MULTIPART, ATTACH_ON_SERVER}, {"3", "c.gif", TYPE_IMAGE, ATTACH_ON_SERVER}});
  BODY* inner = session->find_part(msgno, "2");
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->type, TYPE_MULTIPART);
  const long leaves = MailSession::leaf_size_sum(inner);
  EXPECT_EQ(list->at(0).size, static_cast<uint32_t>(leaves));
  EXPECT_GT(leaves, 0);

  // The prefix "2" makes the records below it number 2.1 and 2.2, as the server does.
  AttachmentList below = session->attachment_list_of_part(inner->contents.part, "2");
  expect_records(below, {{"2.1", "a.txt", TYPE_TEXT, ATTACH_ON_SERVER}, {"2.2", "b.txt", TYPE_TEXT, ATTACH_ON_SERVER}});

  long sum = 0;
  int status = -1;
  // fetch_subparts adds the leaf sizes it fetched into sum; afterwards the same records show
  // ATTACH_AT_SESSION.
  ASSERT_TRUE(session->fetch_subparts(msgno, "2", sum, status));
  EXPECT_EQ(sum, leaves);
  AttachmentList fetched = session->attachment_list_of_part(inner->contents.part, "2");
  EXPECT_EQ(fetched.at(0).state, ATTACH_AT_SESSION);
  EXPECT_EQ(fetched.at(1).state, ATTACH_AT_SESSION);

  // A section that names no multipart has nothing below it.
  status = -1;
  EXPECT_FALSE(session->fetch_subparts(msgno, "3", sum, status));
  // Status 2 is what the session reports when a section names a part that is not a multipart.
  EXPECT_EQ(status, 2);
}

TEST_F(MessageAccessAttachments, TheCachedTestFollowsWhatWasFetched) {
  auto session = open_session();
  // Each step gives the expected is_message_cached result before any text fetch, after the
  // viewer's text, and after every part.
  struct Step {
    const char* message;
    bool before;
    bool after_text;
    bool after_all;
  } steps[] = {
      {"base64-text", false, true, true},
      // The viewer's text is all a multipart with a text first part needs.
      {"text-and-two", false, true, true},
      // Without a text first part every leaf part counts.
      {"image-first", false, false, true},
      {"nested", false, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.message);
    const long msgno = msgno_of(s.message);
    BODY* body = nullptr;
    // The structure is fetched first, so the "before" check sees a known structure with no texts,
    // not an unknown message.
    ASSERT_NE(session->fetch_structure(msgno, &body), nullptr);
    EXPECT_EQ(session->is_message_cached(msgno), s.before);
    ASSERT_TRUE(session->message_text(msgno, nullptr).has_value());
    EXPECT_EQ(session->is_message_cached(msgno), s.after_text);
    ASSERT_TRUE(session->prefetch_text(msgno));
    ASSERT_TRUE(session->fetch_all_parts(msgno));
    EXPECT_EQ(session->is_message_cached(msgno), s.after_all);
  }
}

TEST_F(MessageAccessAttachments, OfflinePartsNotFetchedAreNotHere) {
  auto session = open_session();
  const long msgno = msgno_of("text-and-two");
  // This call caches the short info and structure that the offline list below is built from.
  ASSERT_TRUE(session->attachment_list(msgno).has_value());  // short info and structure now cached
  uint32_t length = 0;
  bool compressed = false, uuencoded = false, decoded = false;
  int status = -1;
  // Only part 2 is fetched, so that offline the two parts of one message end in different states.
  ASSERT_TRUE(session->fetch_attachment(msgno, "2", length, compressed, uuencoded, decoded, status).has_value());
  go_offline(*session);
  std::optional<AttachmentList> list = session->attachment_list(msgno);
  ASSERT_TRUE(list.has_value());
  // The fetched part is ATTACH_AT_SESSION; the one never fetched is ATTACH_NOT_HERE rather than
  // ATTACH_ON_SERVER, since offline the server cannot supply it.
  expect_records(*list, {{"2", "report.bin", TYPE_APPLICATION, ATTACH_AT_SESSION},
                         {"3", "data.qp", TYPE_APPLICATION, ATTACH_NOT_HERE}});

  // A message the session never looked at has no records offline.
  std::optional<AttachmentList> unknown = session->attachment_list(msgno_of("nested"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
  EXPECT_TRUE(app.boxes.empty());
}

}  // namespace
