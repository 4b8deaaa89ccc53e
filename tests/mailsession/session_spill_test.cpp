// A session asked to spill a big message once a window holds its text: the cache's
// copies go to the program's cache directory, and the viewer's text, a save or
// forward of the message and the raw text read back the same.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/spill.h"
#include "mailsession/mail_session.h"
#include "platform/app_directory.h"
#include "platform/clock.h"
#include "tests/support/peers.h"
#include "tests/support/process_memory.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

std::string big_mbox() {
  std::string box =
      "From big@example.org Mon Jan  5 10:00:00 2026\nFrom: Big <big@example.org>\nTo: testuser@example.org\n"
      "Subject: the big one\nDate: Mon, 5 Jan 2026 10:00:00 +0000\n\n";
  for (int n = 1; box.size() < 2u * 1000 * 1000; ++n)
    box += "Line " + std::to_string(n) + " of the big one\n";
  return box +
         "\nFrom small@example.org Mon Jan  5 11:00:00 2026\nFrom: small@example.org\nSubject: small\n\n"
         "Small.\n\n";
}

class SessionSpill : public SessionLibraryTest {
 protected:
  void SetUp() override {
    // A save's From line carries the clock's second: two saves of one message are compared.
    time_set_fixed(1767607200);
    use_home(home.path());
    DovecotOptions options;
    options.files.push_back({"", "inbox", big_mbox()});
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  void TearDown() override { time_set_fixed(0); }
  std::string saved(MailSession& session, long msgno) {
    size_t length = 0;
    std::optional<std::string> text = session.concatenate_messages(&msgno, 1, &length, false);
    return text ? *text : "(none)";
  }

  TempDir home{"mivo-session-spill"};
  std::unique_ptr<DovecotPeer> peer;
  LoginAnswers answers;
  RecordingSessionWindow window;
};

TEST_F(SessionSpill, ASpilledMessageReadsBackTheSameForTheViewerASaveAndTheRawText) {
  answers.ok(peer->user(), peer->password());
  auto session = std::make_unique<MailSession>(
      &window, ("{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX").c_str());
  ASSERT_TRUE(session->open(false, false, true));
  ASSERT_EQ(session->message_count, 2);
  const std::optional<std::string> text = session->message_text(1, nullptr);
  ASSERT_TRUE(text.has_value());
  ASSERT_GT(text->size(), MAIL_SPILL_MIN_BYTES);
  const std::string save = saved(*session, 1);
  uint32_t length = 0;
  const char* raw = session->fetch_text(1, &length);
  ASSERT_NE(raw, nullptr);
  const std::string raw_text(raw, length);

  const std::string cache = app_directory() + "/CACHE";
  EXPECT_EQ(session->spill_message_text(2), 0) << "a small message stays";
  EXPECT_EQ(session->spill_message_text(1), 2);
  EXPECT_EQ(mapped_in(cache), 2);

  // Compared whole, not through a diff of megabytes of text.
  EXPECT_TRUE(session->message_text(1, nullptr) == text);
  EXPECT_TRUE(saved(*session, 1) == save);
  raw = session->fetch_text(1, &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(std::string(raw, length) == raw_text);
  EXPECT_TRUE(mail_text_spilled(raw));

  session.reset();
  EXPECT_EQ(mapped_in(cache), 0);
}

}  // namespace
