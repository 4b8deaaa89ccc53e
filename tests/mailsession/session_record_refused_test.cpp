// A session that cannot start recording when it disconnects from the private
// Dovecot (it has no settings file, so no recording file can be named): the
// stream stays on the network driver, disconnected with its cache, and closing
// the session still frees it (LeakSanitizer reports it otherwise).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;

class SessionRecordRefused : public mivo_test::SessionLibraryTest {
 protected:
  SessionRecordRefused() { mivo_test::use_home(home.path()); }
  ~SessionRecordRefused() override { session_forget_login(); }

  void start() {
    DovecotOptions options;
    options.files = {{"", "inbox",
                      "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m1\n\nbody\n\n"}};
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }

  // Online with its one message in the cache, then disconnected without a
  // checkpoint file; recording cannot start.
  std::unique_ptr<MailSession> disconnected() {
    answers.ok(peer->user(), peer->password());
    const std::string name = "{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX";
    auto s = std::make_unique<MailSession>(&window, name.c_str());
    EXPECT_TRUE(s->open(false, false, true));
    if (!s->stream) return s;
    s->fetch_header(1, false);
    EXPECT_FALSE(s->disconnect(false));
    EXPECT_EQ(s->stream->driver, &imap4_driver);
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(app.boxes.size(), 1u);  // the serious-error box
    EXPECT_NE(mail_elt(s->stream, 1)->header, nullptr);  // the cache is kept
    return s;
  }

  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}};
  mivo_test::TempDir home{"mivo-record-refused"};
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::LoginAnswers answers;
  mivo_test::RecordingSessionWindow window;
};

TEST_F(SessionRecordRefused, TheStreamIsFreedWhenTheSessionGoes) {
  start();
  if (HasFatalFailure()) return;
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "MailSession::close" : "the session destroyed");
    app.boxes.clear();
    std::unique_ptr<MailSession> s = disconnected();
    ASSERT_NE(s->stream, nullptr);
    if (by_close) {
      s->close();
      EXPECT_EQ(s->stream, nullptr);
    }
    s.reset();
  }
}

}  // namespace
