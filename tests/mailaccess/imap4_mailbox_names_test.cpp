// Mailbox names beyond ASCII through the imap4 driver: UTF-8 in the program,
// modified UTF-7 on the wire. Against the private Dovecot, with Python's
// imaplib (and an encoder of its own) as the second client that makes and
// reads the names; a scripted server gives the malformed names a real server
// will not list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"
#include "tests/support/second_client.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::ScriptedServer;

struct Name {
  const char* what;
  const char* utf8;
  const char* wire;  // as the server keeps it
};

const Name kNames[] = {
    {"Latin-1 range", "Entw\xC3\xBC" "rfe", "Entw&APw-rfe"},
    {"Latin-1 and an ampersand", "Gr\xC3\xB6\xC3\x9F" "e & Ma\xC3\x9F" "e", "Gr&APYA3w-e &- Ma&AN8-e"},
    {"CJK", "\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},
    {"Hebrew", "\xD7\x90\xD7\xA8\xD7\x9B\xD7\x99\xD7\x95\xD7\x9F", "&BdAF6AXbBdkF1QXf-"},
    {"an ampersand", "A&B", "A&-B"},
    {"beyond the basic plane", "Fun \xF0\x9F\x98\x80", "Fun &2D3eAA-"},
};

const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: Jo <jo@example.org>\nSubject: first\n\nPlain body.\n\n";

class MailboxNames : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    start(options);
  }
  std::string other(const std::string& commands) {
    auto r = mivo_test::run_names_client(peer_->port(), peer_->user(), peer_->password(), commands);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  std::vector<std::string> listed(bool subscribed = false) {
    cb_.clear();
    login();
    if (subscribed)
      imap4_lsub(nullptr, "", name("*").c_str());
    else
      imap4_list(nullptr, "", name("*").c_str());
    std::vector<std::string> names;
    for (const auto& e : cb_.of(subscribed ? "subscribed" : "folder")) names.push_back(e.text);
    return names;
  }
  bool has(const std::vector<std::string>& names, const std::string& n) {
    for (const auto& x : names)
      if (x == n) return true;
    return false;
  }
};

// Every name the program makes reaches the server in modified UTF-7, and every
// command on it (select, status, append, copy, rename, subscriptions, delete)
// names the same mailbox.
TEST_F(MailboxNames, NamesTheProgramMakesAreModifiedUtf7OnTheServer) {
  for (const Name& n : kNames) {
    login();
    ASSERT_EQ(imap4_create(nullptr, name(n.utf8).c_str()), 1) << n.what;
  }
  const std::string list = other("list\n");
  for (const Name& n : kNames)
    EXPECT_NE(list.find(std::string(n.wire) + "\t" + n.utf8 + "\n"), std::string::npos) << n.what << "\n" << list;

  ASSERT_NE(open("INBOX", 0), nullptr);
  for (const Name& n : kNames) {
    EXPECT_EQ(imap4_copy(stream_, "1", name(n.utf8).c_str(), 0), 1) << n.what;
    const char* message = "From: me@example.org\r\nSubject: appended\r\n\r\nHello\r\n";
    TEXT_SOURCE source;
    mail_text_source_init(&source, message, static_cast<uint32_t>(std::strlen(message)));
    EXPECT_EQ(imap4_append(stream_, name(n.utf8).c_str(), nullptr, nullptr, &source), 1) << n.what;
    EXPECT_EQ(other(std::string("subjects\t") + n.utf8 + "\n"), "appended first\n") << n.what;

    cb_.clear();
    EXPECT_EQ(imap4_status(stream_, name(n.utf8).c_str(), SA_MESSAGES, nullptr), 1) << n.what;
    ASSERT_EQ(cb_.count("folderstatus"), 1u) << n.what;
    EXPECT_EQ(cb_.of("folderstatus")[0].text, "{127.0.0.1}" + std::string(n.utf8));
    EXPECT_EQ(cb_.of("folderstatus")[0].status.messages, 2u);
  }
  mail_close_stream(stream_, 0);
  stream_ = nullptr;

  for (const Name& n : kNames) {
    login();
    MAIL_STREAM* s = mail_open(nullptr, name(n.utf8).c_str(), 0, nullptr);
    ASSERT_NE(s, nullptr) << n.what;
    EXPECT_FALSE(stream_flag(s, STREAM_HALF_OPEN)) << n.what;
    EXPECT_EQ(s->nmsgs, 2u) << n.what;
    EXPECT_EQ(std::string(s->mailbox), name(n.utf8)) << n.what;
    mail_close_stream(s, 0);
  }

  login();
  ASSERT_EQ(imap4_subscribe(nullptr, name(kNames[3].utf8).c_str()), 1);
  EXPECT_EQ(listed(true), std::vector<std::string>{name(kNames[3].utf8)});
  login();
  ASSERT_EQ(imap4_unsubscribe(nullptr, name(kNames[3].utf8).c_str()), 1);

  const std::string renamed = std::string(kNames[0].utf8) + " \xC3\xA4lter";  // "Entwürfe älter"
  login();
  ASSERT_EQ(imap4_rename(nullptr, name(kNames[0].utf8).c_str(), name(renamed).c_str()), 1);
  EXPECT_NE(other("list\n").find("Entw&APw-rfe &AOQ-lter\t"), std::string::npos);
  for (const Name& n : kNames) {
    login();
    EXPECT_EQ(imap4_delete(nullptr, name(&n == &kNames[0] ? renamed : std::string(n.utf8)).c_str()), 1) << n.what;
  }
  EXPECT_EQ(other("list\n"), "INBOX\tINBOX\n");
}

// Names another client made are listed in UTF-8, however they nest.
TEST_F(MailboxNames, NamesAnotherClientMadeAreListedInUtf8) {
  std::string commands;
  for (const Name& n : kNames) commands += std::string("create\t") + n.utf8 + "\n";
  commands += "create\t\xE6\x97\xA5\xE6\x9C\xAC/Entw\xC3\xBC" "rfe\n";
  other(commands);
  const std::vector<std::string> names = listed();
  for (const Name& n : kNames) EXPECT_TRUE(has(names, name(n.utf8))) << n.what;
  EXPECT_TRUE(has(names, name("\xE6\x97\xA5\xE6\x9C\xAC/Entw\xC3\xBC" "rfe")));
  for (const auto& e : cb_.of("folder")) EXPECT_EQ(e.extra & MAILBOX_NAME_UNREADABLE, 0) << e.text;

  // A pattern beyond ASCII is put into the server's form too.
  cb_.clear();
  login();
  imap4_list(nullptr, "", name("\xE6\x97\xA5\xE6\x9C\xAC/%").c_str());
  ASSERT_EQ(cb_.count("folder"), 1u);
  EXPECT_EQ(cb_.of("folder")[0].text, name("\xE6\x97\xA5\xE6\x9C\xAC/Entw\xC3\xBC" "rfe"));
}

// A name that is not UTF-8 (bytes of another character set, from a file or a typed
// argument) is refused with the reason, and nothing of it goes to the server.
TEST_F(MailboxNames, ANameThatIsNotUtf8IsRefusedAndNeverSent) {
  const std::string latin1 = name("Entw\xFCrfe");
  login();
  EXPECT_EQ(imap4_create(nullptr, latin1.c_str()), 0);
  EXPECT_TRUE(cb_.reported("Mailbox name is not valid UTF-8, so it was not sent to the server: Entw\xEF\xBF\xBDrfe",
                           MM_ERROR));
  ASSERT_NE(open("INBOX", OP_DEBUG), nullptr);
  cb_.clear();
  EXPECT_EQ(imap4_copy(stream_, "1", latin1.c_str(), 0), 0);
  EXPECT_EQ(imap4_rename(stream_, name("INBOX").c_str(), latin1.c_str()), 0);
  EXPECT_EQ(imap4_status(stream_, latin1.c_str(), SA_MESSAGES, nullptr), 0);
  imap4_list(stream_, "", latin1.c_str());
  EXPECT_EQ(traced_containing("Entw"), 0u);
  EXPECT_EQ(cb_.count("folder"), 0u);

  login();
  MAIL_STREAM* s = mail_open(nullptr, latin1.c_str(), OP_DEBUG, nullptr);
  if (s) {
    EXPECT_TRUE(stream_flag(s, STREAM_HALF_OPEN));
    mail_close_stream(s, 0);
  }
  EXPECT_EQ(traced_containing("Entw"), 0u);
  EXPECT_EQ(other("list\n"), "INBOX\tINBOX\n");
}

// Names a server lists that are not modified UTF-7 come marked, as the server sent
// them, so that they are told of and never used; good names beside them decode.
TEST(MailboxNamesScripted, NamesThatAreNotModifiedUtf7AreMarked) {
  mail_library_reset();
  imap4_reset();
  mail_register_driver(&imap4_driver);
  {
    mivo_test::RecordingCallbacks cb;
    cb.logins.push_back({"user", "secret"});
    ScriptedServer server({"S: * OK ready",
                           "C: A00000 CAPABILITY",
                           "S: * CAPABILITY IMAP4rev1",
                           "S: A00000 OK done",
                           "C: A00001 OXAVERSION MIME NO",
                           "S: A00001 BAD unknown",
                           "C: A00002 LOGIN user secret",
                           "S: A00002 OK in",
                           "C: A00003 LIST \"\" Entw&APw-*",
                           "S: * LIST () \"/\" Entw&APw-rfe",
                           "S: * LIST () \"/\" \"Entw&APw-rfe&-Co\"",
                           "S: * LIST () \"/\" Entw&APw",
                           "RAW: * LIST () \"/\" Entw\\xfcrfe\\r\\n",
                           "S: * LIST () \"/\" \"Entw&AGU-rfe\"",
                           "S: A00003 OK listed",
                           "C: A00004 LOGOUT",
                           "S: A00004 OK bye",
                           "EOF"});
    const std::string host = "{127.0.0.1:" + std::to_string(server.port()) + "}";
    imap4_list(nullptr, "", (host + "Entw\xC3\xBC*").c_str());
    EXPECT_TRUE(server.finish()) << server.report();
    const std::vector<mivo_test::CallbackEvent> folders = cb.of("folder");
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[0].text, host + "Entw\xC3\xBC" "rfe");
    EXPECT_EQ(folders[0].extra & MAILBOX_NAME_UNREADABLE, 0);
    EXPECT_EQ(folders[1].text, host + "Entw\xC3\xBC" "rfe&Co");
    EXPECT_EQ(folders[1].extra & MAILBOX_NAME_UNREADABLE, 0);
    for (size_t i = 2; i < folders.size(); ++i) EXPECT_NE(folders[i].extra & MAILBOX_NAME_UNREADABLE, 0) << i;
    EXPECT_EQ(folders[2].text, host + "Entw&APw");
    EXPECT_EQ(folders[3].text, host + "Entw\xFCrfe");
    EXPECT_EQ(folders[4].text, host + "Entw&AGU-rfe");
  }
  mail_library_reset();
  imap4_reset();
  rfc822_reset_name_tables();
}

}  // namespace
