// The command writer and reply reader against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mailaccess/drivers/imap4/imap_connection.h"
#include "tests/mailaccess/imap_wire_fixture.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/scripted_server.h"

namespace {

using mivo_test::astring;
using mivo_test::atom;
using mivo_test::ImapWire;
using mivo_test::RecordingCallbacks;
using mivo_test::ScriptedServer;

// One encoding case: its arguments and the exchange expected; the loop appends the tagged OK.
struct EncodeCase {
  const char* name;
  std::vector<COMMAND_ARG> args;
  std::vector<std::string> script;  // after the greeting-less start
};

// The number is carried in the pointer value itself, not through a pointer to it.
COMMAND_ARG number(uintptr_t n) { return {ARG_NUMBER, reinterpret_cast<void*>(n)}; }
COMMAND_ARG pattern(const char* t) { return {ARG_LIST_PATTERN, const_cast<char*>(t)}; }
COMMAND_ARG flags(const char* t) { return {ARG_FLAGS, const_cast<char*>(t)}; }

// Safe text goes bare; empty text, blanks, control and 8-bit bytes go quoted; DEL stays bare; a
// quote or CR LF forces a literal, sent after the "+" continuation.
TEST(ImapSend, WritesEachArgumentKindInItsForm) {
  const std::vector<EncodeCase> cases = {
      {"bare", {astring("INBOX")}, {"C: A00000 X INBOX"}},
      {"empty", {astring("")}, {"C: A00000 X \"\""}},
      {"blank", {astring("my box")}, {"C: A00000 X \"my box\""}},
      {"control", {astring("a\tb")}, {"C: A00000 X \"a\tb\""}},
      {"eight bit", {astring("caf\xc3\xa9")}, {"C: A00000 X \"caf\xc3\xa9\""}},
      {"del stays bare", {astring("a\x7f")}, {"C: A00000 X a\x7f"}},
      {"pattern bare", {pattern("%"), pattern("*")}, {"C: A00000 X % *"}},
      {"star astring quoted", {astring("*")}, {"C: A00000 X \"*\""}},
      {"pattern with blank", {pattern("a b%")}, {"C: A00000 X \"a b%\""}},
      {"flags", {flags("\\Seen"), flags("(\\Deleted)")}, {"C: A00000 X (\\Seen) (\\Deleted)"}},
      {"number", {number(4294967295u)}, {"C: A00000 X 4294967295"}},
      {"atom", {atom("1:5"), atom("(FLAGS UID)")}, {"C: A00000 X 1:5 (FLAGS UID)"}},
      {"sections", {{ARG_BODY_TEXT, const_cast<char*>("1.2")}, {ARG_BODY_PEEK, const_cast<char*>("TEXT")}},
       {"C: A00000 X BODY[1.2] BODY.PEEK[TEXT]"}},
      {"quote goes literal",
       {astring("a\"b"), atom("END")},
       {"C: A00000 X {3}", "S: + go ahead", "LITERAL: 3", "C:  END"}},
      {"crlf goes literal", {astring("a\r\nb")}, {"C: A00000 X {4}", "S: + ok", "LITERAL: 4", "C: "}},
  };
  // Each case gets its own server and connection, so every command is tagged A00000.
  for (const auto& c : cases) {
    std::vector<std::string> script = c.script;
    script.push_back("S: A00000 OK done");
    ScriptedServer server(script);
    RecordingCallbacks cb;
    ImapWire wire(server.port());
    IMAP_REPLY* reply = wire.send("X", c.args);
    EXPECT_EQ(ImapWire::line_of(reply), "A00000 OK done") << c.name;
    EXPECT_TRUE(server.finish()) << c.name << "\n" << server.report();
    // One command per connection leaves the tag counter at 1.
    EXPECT_EQ(wire.stream()->tag_counter, 1u);
  }
}

TEST(ImapSend, ALineBreakInABareArgumentNeverReachesTheServer) {
  // A set or flag text from a recording or a view must not smuggle a second command.
  const std::vector<COMMAND_ARG> cases = {
      atom("1:5\r\nA1 DELETE INBOX"), flags("(\\Seen)\nA1 LOGOUT"),
      {ARG_BODY_TEXT, const_cast<char*>("1\r\nA1 EXPUNGE")}, {ARG_BODY_PEEK, const_cast<char*>("TEXT\n")}};
  // After each refusal the same connection must still work: the NOOP goes out as A00001, so the
  // refused command used up a tag but sent no bytes.
  for (const COMMAND_ARG& arg : cases) {
    ScriptedServer server({"C: A00001 NOOP", "S: A00001 OK still here"});
    RecordingCallbacks cb;
    ImapWire wire(server.port());
    IMAP_REPLY* refused = wire.send("STORE", {arg});
    // Refused on the client side with BAD.
    EXPECT_EQ(std::string(refused->key), "BAD") << static_cast<const char*>(arg.text);
    IMAP_REPLY* next = wire.send("NOOP", {});
    EXPECT_EQ(ImapWire::line_of(next), "A00001 OK still here");
    EXPECT_TRUE(server.finish()) << server.report();
  }
}

// The list goes out in parentheses with each member quoted as needed, and the source is sent as a
// literal of its size.
TEST(ImapSend, StringListsAndLiteralsFromASource) {
  STRING_LIST* list = mail_stringlist_create();
  list->text = text_copy("FROM");
  list->size = 4;
  list->next = mail_stringlist_create();
  list->next->text = text_copy("X Y");
  list->next->size = 3;
  const char data[] = "Subject: hi\r\n\r\nbody\r\n";
  TEXT_SOURCE source;
  // sizeof minus 1 leaves out the terminating NUL: 21 bytes.
  mail_text_source_init(&source, data, sizeof data - 1);
  ScriptedServer server({"C: A00000 APPEND (FROM \"X Y\") {21}", "S: + Ready", "LITERAL: 21", "C: ",
                         "S: A00000 OK appended"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("APPEND", {{ARG_LIST, list}, {ARG_LITERAL, &source}});
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 OK appended");
  ASSERT_TRUE(server.finish()) << server.report();
  // Entry 1 of what the server received is the literal's bytes.
  EXPECT_EQ(server.received()[1].text, data);
  mail_stringlist_release(&list);
}

// The server answers the literal's size with a tagged NO instead of "+", so neither the literal
// nor TAIL is sent, and that NO becomes the reply.
TEST(ImapSend, ARefusedLiteralEndsTheCommandWithTheServersAnswer) {
  ScriptedServer server({"C: A00000 CREATE {3}", "S: A00000 NO [CANNOT] not here", "EOF"});
  RecordingCallbacks cb;
  {
    ImapWire wire(server.port());
    // "a\\b" is three bytes, a backslash b, which makes the name go out as a literal of 3.
    IMAP_REPLY* reply = wire.send("CREATE", {astring("a\\b"), atom("TAIL")});
    EXPECT_EQ(ImapWire::line_of(reply), "A00000 NO [CANNOT] not here");
    EXPECT_EQ(imap_reply_ok(wire.stream(), reply), 0);
    // The stream lock is released even though the command stopped halfway.
    EXPECT_FALSE(stream_flag(wire.stream(), STREAM_LOCKED));
  }
  EXPECT_TRUE(server.finish()) << server.report();
}

// The program is written in a fixed order whatever fields are set; the set 1..5 plus 9 becomes
// "1:5,9", and the NOT branch becomes "NOT (ALL DELETED)".
TEST(ImapSend, SearchProgramsInTheirFixedOrder) {
  SEARCH_PROGRAM* pgm = mail_search_program_create();
  pgm->msgno = mail_search_set_create();
  pgm->msgno->first = 1;
  pgm->msgno->last = 5;
  pgm->msgno->next = mail_search_set_create();
  pgm->msgno->next->first = 9;
  pgm->criteria = SEARCH_SEEN;
  pgm->from = mail_stringlist_create();
  pgm->from->text = text_copy("jo smith");
  pgm->from->size = 8;
  pgm->since = mail_date_key(14, 12, 1997 - 1969);
  // The header name holds CR LF, so it is sent as a literal of 21 bytes rather than inline, and
  // cannot start a second command.
  pgm->header = mail_search_header_create("X-Note: \r\nA1 DELETE x");
  pgm->header->text = text_copy("v");
  pgm->not_list = mail_search_not_create();
  pgm->not_list->pgm->criteria = SEARCH_DELETED;
  ScriptedServer server({"C: A00000 SEARCH ALL 1:5,9 SEEN SINCE 14-Dec-1997 FROM \"jo smith\" HEADER {21}",
                         "S: + more", "LITERAL: 21", "C:  v NOT (ALL DELETED)", "S: * SEARCH",
                         "S: A00000 OK done"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("SEARCH", {{ARG_SEARCH, pgm}});
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 OK done");
  EXPECT_TRUE(server.finish()) << server.report();
  mail_search_program_release(&pgm);
}

// Two 100000-byte arguments have to go out whole on one line, so the command buffer must grow to
// hold them.
TEST(ImapSend, CommandBufferGrowsForLongArguments) {
  std::string big(100000, 'q');
  ScriptedServer server({"C: A00000 X " + big + " " + big, "S: A00000 OK fine"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("X", {astring(big.c_str()), atom(big.c_str())});
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 OK fine");
  EXPECT_TRUE(server.finish()) << server.report();
}

// A stale tag, a blank line and a tag with no key each give a warning and are skipped; an
// unexpected "+" ends the command as BAD with its text.
TEST(ImapReply, UnexpectedContinuationAndOldTagsAndBlankLines) {
  ScriptedServer server({"C: A00000 NOOP", "S: A99999 OK stale", "S: ", "S: A00000", "S: + what",
                         "C: A00001 CHECK", "S: A00001 ok Done"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("NOOP");
  EXPECT_STREQ(reply->tag, "+");
  EXPECT_STREQ(reply->key, "BAD");
  EXPECT_STREQ(reply->text, "what");
  EXPECT_EQ(imap_reply_ok(wire.stream(), reply), 0);
  EXPECT_TRUE(cb.reported("IMAP error: what", MM_WARNING));
  EXPECT_TRUE(cb.reported("Unexpected tagged response: A99999 OK stale", MM_WARNING));
  EXPECT_TRUE(cb.reported("IMAP server sent a blank line", MM_WARNING));
  EXPECT_TRUE(cb.reported("Missing IMAP reply key: A00000", MM_WARNING));
  reply = wire.send("CHECK");
  // The lower-case "ok" is stored upper-cased, so imap_reply_ok accepts it.
  EXPECT_STREQ(reply->key, "OK");  // keys are upper-cased
  EXPECT_EQ(imap_reply_ok(wire.stream(), reply), 1);
  EXPECT_TRUE(server.finish()) << server.report();
}

// After the close the first command fails with a tagged NO; the next is answered untagged at once,
// without using a tag or keeping the lock.
TEST(ImapReply, AfterTheConnectionDropsCommandsFailAtOnceWithoutATag) {
  ScriptedServer server({"C: A00000 NOOP", "S: * 1 EXISTS", "CLOSE"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  IMAP_REPLY* reply = wire.send("NOOP");
  EXPECT_EQ(ImapWire::line_of(reply), "A00000 NO [CLOSED] IMAP connection broken (server response)");
  EXPECT_FALSE(wire.connected());
  // The last notice, given when the connection drops, has value 4.
  EXPECT_EQ(cb.of("notice").back().value, 4);
  reply = wire.send("NOOP");
  EXPECT_EQ(ImapWire::line_of(reply), "* NO [CLOSED] No-op dead stream");
  EXPECT_EQ(wire.stream()->tag_counter, 1u);
  EXPECT_FALSE(stream_flag(wire.stream(), STREAM_LOCKED));
  EXPECT_TRUE(server.finish()) << server.report();
}

TEST(ImapSecrets, TracesNeverShowTheLoginPassword) {
  const char* password = "pa ss\"word";
  ScriptedServer server({"C: A00000 LOGIN {8}", "S: + go", "LITERAL: 8", "C:  {10}", "S: + go",
                         "LITERAL: 10", "C: ", "S: A00000 OK in", "C: A00001 LOGIN plain \"s3cr t\"",
                         "S: A00001 OK in", "C: A00002 login u hunter2", "S: A00002 OK in"});
  RecordingCallbacks cb;
  ImapWire wire(server.port());
  stream_set_flag(wire.stream(), STREAM_DEBUG, true);
  // The user name is 8 bytes with a quote and a backslash, and the password is 10 bytes with a
  // quote, so both go out as literals.
  EXPECT_STREQ(wire.send("LOGIN", {astring("us\"er\\x1"), astring(password)})->key, "OK");
  EXPECT_STREQ(wire.send("LOGIN", {astring("plain"), astring("s3cr t")})->key, "OK");
  EXPECT_STREQ(wire.send("login", {astring("u"), astring("hunter2")})->key, "OK");
  ASSERT_TRUE(server.finish()) << server.report();
  // Entry 3 of what the server received is the second literal: the password.
  EXPECT_EQ(server.received()[3].text, password);  // the server got it
  std::vector<std::string> traces;
  for (const auto& e : cb.of("trace")) traces.push_back(e.text);
  ASSERT_FALSE(traces.empty());
  // Traces keep the command up to the user name and leave out the password, even its literal size
  // and even for lower-case login.
  for (const std::string& t : traces) {
    EXPECT_EQ(t.find("word"), std::string::npos) << t;
    EXPECT_EQ(t.find("s3cr"), std::string::npos) << t;
    EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
    EXPECT_EQ(t.find("{10}"), std::string::npos) << t;
  }
  EXPECT_EQ(traces[0], "A00000 LOGIN {8}");
  EXPECT_NE(std::find(traces.begin(), traces.end(), "A00001 LOGIN plain"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "A00002 login u"), traces.end());
  // The password must not show up in any report either.
  for (const std::string& r : cb.reports()) EXPECT_EQ(r.find("hunter2"), std::string::npos) << r;
}

}  // namespace
