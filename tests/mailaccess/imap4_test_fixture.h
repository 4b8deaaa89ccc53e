// Fixtures for tests of the imap4 driver: the library's globals put back
// before and after each test, a recording callback handler, the stream under
// test closed at the end; and, for real-peer tests, a private Dovecot.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/support/peers.h"
#include "tests/support/recording_callbacks.h"

namespace mivo_test {

class Imap4Test : public ::testing::Test {
 protected:
  Imap4Test() { reset(); }
  ~Imap4Test() override { reset(); }
  // Drivers are registered here, so a test can put others before this one.
  void SetUp() override { mail_register_driver(&imap4_driver); }
  // Closed while a peer is still there to hear the LOGOUT.
  void TearDown() override {
    if (stream_) mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }

  static void reset() {
    mail_library_reset();
    tls_reset();
    imap4_reset();
    record_reset();
    rfc822_reset_name_tables();
  }

  RecordingCallbacks cb_;
  MAIL_STREAM* stream_ = nullptr;
};

class Imap4DovecotTest : public Imap4Test {
 protected:
  void start(DovecotOptions options = {}) {
    peer_ = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer_->start()) << peer_->error();
  }
  std::string name(const std::string& mailbox) const {
    return "{127.0.0.1:" + std::to_string(peer_->port()) + "}" + mailbox;
  }
  // The next login prompt answers with the peer's user and password.
  void login() { cb_.logins.push_back({peer_->user(), peer_->password()}); }
  MAIL_STREAM* open(const std::string& mailbox, long options = OP_DEBUG) {
    login();
    stream_ = mail_open(nullptr, name(mailbox).c_str(), options, nullptr);
    return stream_;
  }
  // Counts the traced lines that contain part.
  size_t traced_containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& e : cb_.of("trace")) n += e.text.find(part) != std::string::npos;
    return n;
  }

  std::unique_ptr<DovecotPeer> peer_;
};

}  // namespace mivo_test
