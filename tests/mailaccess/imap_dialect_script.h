// Scripts for a scripted IMAP server speaking the extension dialect: the
// client's commands with their tags counted, the server's answers, and a
// fixture that opens the imap4 driver on such a server.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"

namespace mivo_test {

class DialectScript {
 public:
  // The greeting, capabilities, handshake, login and SELECT of a mailbox with count messages,
  // and on an IMAP4 server the UID map's fetch.
  DialectScript(const std::string& capabilities, const std::string& handshake, const std::string& answer,
                uint32_t count) {
    lines.push_back("S: * OK ready");
    exchange("CAPABILITY", {"* CAPABILITY " + capabilities}, "OK done");
    exchange(handshake, {}, answer);
    exchange("LOGIN user secret", {}, "OK in");
    exchange("SELECT INBOX", {"* " + std::to_string(count) + " EXISTS"}, "OK [READ-WRITE] selected");
    // The UID map of a new stream's mailbox (taken at once by open), which this server does not give.
    if (count > 0 && capabilities.find("IMAP4") != std::string::npos)
      exchange("UID SEARCH ALL", {}, "OK done");
  }

  // One command of the client and the server's untagged lines and completion.
  DialectScript& exchange(const std::string& command, const std::vector<std::string>& untagged,
                          const std::string& completion) {
    std::string tag = next_tag();
    lines.push_back("C: " + tag + " " + command);
    for (const std::string& u : untagged) lines.push_back(u.rfind("RAW: ", 0) == 0 ? u : "S: " + u);
    lines.push_back("S: " + tag + " " + completion);
    return *this;
  }
  // Any other step of the scripted server, as it is.
  DialectScript& step(const std::string& line) {
    lines.push_back(line);
    return *this;
  }
  // The tag the next command will carry.
  std::string next_tag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "A%05d", tags_++);
    return tag;
  }
  DialectScript& logout() {
    exchange("LOGOUT", {"* BYE bye"}, "OK out");
    lines.push_back("EOF");
    return *this;
  }

  std::vector<std::string> lines;

 private:
  int tags_ = 0;
};

class DialectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail_library_reset();
    imap4_reset();
    mail_register_driver(&imap4_driver);
    cb_.logins.push_back({"user", "secret"});
  }
  void TearDown() override {
    close();
    mail_library_reset();
    imap4_reset();
    rfc822_reset_name_tables();
  }
  MAIL_STREAM* open(const DialectScript& script, long options = 0) {
    server_ = std::make_unique<ScriptedServer>(script.lines);
    std::string name = "{127.0.0.1:" + std::to_string(server_->port()) + "}INBOX";
    stream_ = mail_open(nullptr, name.c_str(), options, nullptr);
    // The map the open left owed, taken as the window takes it once the first screen is drawn.
    if (stream_) mail_uid_map_take(stream_);
    return stream_;
  }
  // Closes the stream (also a disconnected one) and checks the whole script was played.
  void finish() {
    close();
    if (server_) {
      EXPECT_TRUE(server_->finish()) << server_->report();
    }
  }
  void close() {
    if (!stream_) return;
    mail_clear_checkpointed(stream_);
    mail_close_stream(stream_, 0);
    stream_ = nullptr;
  }
  // Gives messages of the open stream these UIDs, from message 1 on (0 leaves one unknown).
  void set_uids(const std::vector<uint32_t>& uids) {
    for (std::size_t i = 0; i < uids.size(); ++i) mail_elt(stream_, uint32_t(i + 1))->uid = uids[i];
  }

  RecordingCallbacks cb_;
  std::unique_ptr<ScriptedServer> server_;
  MAIL_STREAM* stream_ = nullptr;
};

}  // namespace mivo_test
