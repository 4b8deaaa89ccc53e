// A connection that Dovecot drops ("kick") under the imap4 driver, between
// commands and in the middle of a large literal: the fetch fails cleanly,
// the loss is reported, what was cached stays and answers without the server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tests/mailaccess/imap4_test_fixture.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingCallbacks;

std::string message(const std::string& subject, const std::string& body) {
  return "From jo@example.org Mon Jan  1 10:00:00 2024\n"
         "From: Jo <jo@example.org>\n"
         "Subject: " + subject + "\n"
         "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
         "\n" + body + "\n\n";
}

// Larger than every socket buffer on the way, so the server is still
// writing it when it is told to drop the session.
std::string huge_body() {
  std::string line(70, 'x');
  line += '\n';
  std::string body;
  body.reserve(32u << 20);
  while (body.size() < (32u << 20)) body += line;
  return body;
}

// Runs a step once the connection has carried `after` more bytes than when it was armed.
class KickingCallbacks : public RecordingCallbacks {
 public:
  void arm(long after, std::function<void()> step) {
    threshold_ = last_ + after;
    step_ = std::move(step);
  }
  void netwait(MAIL_STREAM* stream, long value, int kind) override {
    RecordingCallbacks::netwait(stream, value, kind);
    if (kind != NETWAIT_PROGRESS) return;
    last_ = value;
    if (step_ && value >= threshold_) std::exchange(step_, nullptr)();
  }

 private:
  long last_ = 0;
  long threshold_ = 0;
  std::function<void()> step_;
};

class Imap4LostConnection : public mivo_test::Imap4Test {
 protected:
  void SetUp() override {
    Imap4Test::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", message("one", "small body") + message("two", huge_body()) +
                                       message("three", "last body")}};
    peer_ = std::make_unique<DovecotPeer>(options);
    ASSERT_TRUE(peer_->start()) << peer_->error();
    calls_.logins.push_back({peer_->user(), peer_->password()});
    std::string name = "{127.0.0.1:" + std::to_string(peer_->port()) + "}INBOX";
    stream_ = mail_open(nullptr, name.c_str(), OP_DEBUG, nullptr);
    ASSERT_NE(stream_, nullptr);
    ASSERT_EQ(stream_->nmsgs, 3u);
    // Cache the structures of all three and the text of the first.
    BODY* body = nullptr;
    ASSERT_NE(imap4_fetchstructure(stream_, 1, &body, 0), nullptr);
    uint32_t length = 0;
    ASSERT_STREQ(imap4_fetchtext(stream_, 1, &length, 0), "small body\r\n");
  }

  bool loss_reported() const {
    bool lost = false;
    for (const auto& e : calls_.of("netwait")) lost |= e.extra == NETWAIT_LOST;
    return lost;
  }
  // What the cache held before the loss is still answered, without a command.
  void expect_cache_intact() {
    EXPECT_EQ(stream_->nmsgs, 3u);
    size_t traces = calls_.count("trace");
    BODY* body = nullptr;
    for (uint32_t n = 1; n <= 3; ++n) {
      ENVELOPE* env = imap4_fetchstructure(stream_, n, &body, 0);
      ASSERT_NE(env, nullptr) << n;
      EXPECT_NE(body, nullptr) << n;
    }
    EXPECT_STREQ(imap4_fetchstructure(stream_, 2, nullptr, 0)->subject, "two");
    uint32_t length = 0;
    EXPECT_STREQ(imap4_fetchtext(stream_, 1, &length, 0), "small body\r\n");
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(calls_.count("trace"), traces);
  }
  // A later command finds the connection gone and sends nothing.
  void expect_dead_stream() {
    calls_.clear();
    EXPECT_EQ(imap4_ping(stream_), 0);
    uint32_t length = 7;
    EXPECT_STREQ(imap4_fetchtext(stream_, 3, &length, 0), "");
    EXPECT_EQ(length, 0u);
    for (const auto& e : calls_.of("trace")) EXPECT_EQ(e.text, "* NO [CLOSED] No-op dead stream");  // made up here
    EXPECT_TRUE(calls_.reported("No-op dead stream"));
  }

  // Installed over the fixture's handler, so every callback of the test comes here.
  KickingCallbacks calls_;
  std::unique_ptr<DovecotPeer> peer_;
};

TEST_F(Imap4LostConnection, AKickBeforeAFetchFailsItCleanly) {
  ASSERT_TRUE(peer_->kick());
  calls_.clear();
  uint32_t length = 7;
  EXPECT_STREQ(imap4_fetchtext(stream_, 3, &length, 0), "");
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(loss_reported());
  EXPECT_NE(imap_local(stream_), nullptr);  // the record stays until close
  EXPECT_EQ(imap_local(stream_)->connection, nullptr);
  EXPECT_EQ(mail_elt(stream_, 3)->body_text, nullptr);
  expect_cache_intact();
  expect_dead_stream();
}

TEST_F(Imap4LostConnection, AKickInTheMiddleOfALiteralFailsTheFetchCleanly) {
  calls_.clear();
  bool kicked = false;
  calls_.arm(256 * 1024, [&] { kicked = peer_->kick(); });
  uint32_t length = 7;
  EXPECT_STREQ(imap4_fetchtext(stream_, 2, &length, 0), "");
  ASSERT_TRUE(kicked);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(loss_reported());
  EXPECT_TRUE(calls_.reported("IMAP connection broken (server response)"));
  EXPECT_EQ(mail_elt(stream_, 2)->body_text, nullptr);  // no part of the cut text is kept
  expect_cache_intact();
  expect_dead_stream();
}

}  // namespace
