// Messages joined into one mail file for a mail-file attachment: read back as
// a mailbox, the file holds the same messages, a body line "From " included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {
namespace {

// open_box expects the open to succeed but returns the session either way, so the caller's later
// asserts show any failure.
class Concatenate : public SessionLibraryTest {
 protected:
  std::unique_ptr<MailSession> open_box(const std::string& path) {
    auto s = std::make_unique<MailSession>(&window, path.c_str());
    EXPECT_TRUE(s->open(false, false, true));
    return s;
  }
  TempDir dir{"mivo-concat"};
  RecordingSessionWindow window;
};

TEST_F(Concatenate, JoinedMessagesReadBackAsTheSameMessages) {
  // Three messages. Two body lines begin with ">From", and one of them carries a whole separator
  // line after the '>'; that line must survive the join and the re-split.
  write_file(dir.file("box"),
             "From a@example.org Tue Dec 15 10:00:00 2026\nFrom: a@example.org\nSubject: one\n\n"
             "first body\n>From quoted already\n\n"
             "From b@example.org Tue Dec 15 10:01:00 2026\nFrom: b@example.org\nSubject: two\n\n"
             "second body\n>From b@example.org Tue Dec 15 10:01:00 2026 looks like a separator\nend\n\n"
             "From c@example.org Tue Dec 15 10:02:00 2026\nFrom: c@example.org\nSubject: three\n\nthird\n\n");
  auto source = open_box(dir.file("box"));
  ASSERT_EQ(source->stream->nmsgs, 3u);
  const long numbers[] = {1, 2, 3};
  size_t length = 0;
  // With false as the last argument, the result starts with a "From " separator line, as the
  // prefix check below confirms.
  std::optional<std::string> joined = source->concatenate_messages(numbers, 3, &length, false);
  ASSERT_TRUE(joined);
  // The length given back through the pointer matches the returned text.
  EXPECT_EQ(length, joined->size());
  EXPECT_EQ(joined->rfind("From a@example.org ", 0), 0u) << *joined;
  // A depth of zero means every busy state the join entered was left again.
  EXPECT_EQ(window.busy_depth, 0);
  source->close();

  // Round trip: the joined text, written as a new mailbox, must open as three messages with the
  // same subjects.
  write_file(dir.file("joined"), *joined);
  auto copy = open_box(dir.file("joined"));
  ASSERT_EQ(copy->stream->nmsgs, 3u) << *joined;
  for (long n = 1; n <= 3; ++n) {
    ENVELOPE* env = copy->fetch_structure(n, nullptr);
    ASSERT_NE(env, nullptr);
    EXPECT_STREQ(env->subject, n == 1 ? "one" : n == 2 ? "two" : "three");
  }
  const char* second = copy->fetch_text(2);
  ASSERT_NE(second, nullptr);
  // The quoted separator stays inside the second message's text instead of starting a fourth
  // message.
  EXPECT_NE(std::string(second).find("looks like a separator"), std::string::npos);
  copy->close();
}

TEST_F(Concatenate, OneMessageWithoutFromLinesIsTheMessageItself) {
  write_file(dir.file("box"), "From a@example.org Tue Dec 15 10:00:00 2026\nFrom: a@example.org\nSubject: one\n\nbody\n\n");
  auto source = open_box(dir.file("box"));
  const long numbers[] = {1};
  size_t length = 0;
  // With true, a single message comes back starting at its header, with no separator line in
  // front.
  std::optional<std::string> joined = source->concatenate_messages(numbers, 1, &length, true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->rfind("From: a@example.org", 0), 0u) << *joined;
  EXPECT_NE(joined->find("body"), std::string::npos);
  const long missing[] = {9};
  // A number beyond the three messages gives no result.
  EXPECT_FALSE(source->concatenate_messages(missing, 1, &length, true));
  source->close();
}

}  // namespace
}  // namespace mivo_test
