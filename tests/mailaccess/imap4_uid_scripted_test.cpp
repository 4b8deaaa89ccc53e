// By-UID fetches against a scripted server that does not speak IMAP4: such a
// server has no UIDs, so the number asked for is the message's own.
#include <gtest/gtest.h>

#include <string>

#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::ScriptedServer;

using Imap4UidScripted = mivo_test::Imap4Test;

// The server offers only IMAP2BIS, so although both fetch calls below pass the by-UID flag, the
// script expects plain FETCH commands carrying the same numbers, 2 and 3.
TEST_F(Imap4UidScripted, AnOlderServerIsAskedByMessageNumber) {
  // The login the callbacks hand back when asked; the script expects it sent as LOGIN user secret
  // under A00002.
  cb_.logins.push_back({"user", "secret"});
  // The script fixes every command and tag the client must send: CAPABILITY, the dialect handshake
  // refused with BAD, LOGIN, SELECT, the two fetches and LOGOUT.
  ScriptedServer server({"S: * OK ready",
                         "C: A00000 CAPABILITY",
                         "S: * CAPABILITY IMAP2BIS",
                         "S: A00000 OK done",
                         "C: A00001 OXAVERSION MIME NO",
                         "S: A00001 BAD unknown command",
                         "C: A00002 LOGIN user secret",
                         "S: A00002 OK in",
                         "C: A00003 SELECT INBOX",
                         "S: * 3 EXISTS",
                         "S: A00003 OK [READ-WRITE] selected",
                         "C: A00004 FETCH 2 RFC822.HEADER",
                         "S: * 2 FETCH (RFC822.HEADER \"Subject: two\")",
                         "S: A00004 OK done",
                         "C: A00005 FETCH 3 RFC822.TEXT",
                         "S: * 3 FETCH (RFC822.TEXT \"third\")",
                         "S: A00005 OK done",
                         "C: A00006 LOGOUT",
                         "S: A00006 OK out",
                         "EOF"});
  std::string name = "{127.0.0.1:" + std::to_string(server.port()) + "}INBOX";
  MAIL_STREAM* stream = stream_ = mail_open(nullptr, name.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr) << server.report();
  uint32_t length = 0;
  EXPECT_STREQ(imap4_fetchheader(stream, 2, nullptr, &length, 1), "Subject: two");
  EXPECT_STREQ(imap4_fetchtext(stream, 3, &length, 1 | 2), "third");
  // Lacking UIDs, the server's message 3 is given UID 3.
  EXPECT_EQ(imap4_uid(stream, 3), 3u);
  mail_close_stream(stream, 0);
  stream_ = nullptr;
  // finish() tells whether the whole script was played through to EOF.
  EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
