// A session against the private Dovecot: open and login, the options of the
// open, new mail and expunges from a second client (Python's imaplib), flags
// and views reaching the server.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::LoginAnswers;
using mivo_test::RecordingSessionWindow;

std::string mbox_of(int count) {
  std::string box;
  for (int n = 1; n <= count; ++n) {
    box += "From sender@example.org Mon Jan  5 10:00:00 2026\n";
    box += "From: Sender <sender@example.org>\nTo: testuser@example.org\n";
    box += "Subject: message " + std::to_string(n) + "\n";
    box += "Date: Mon, 5 Jan 2026 10:00:0" + std::to_string(n % 10) + " +0000\n";
    if (n % 2 == 0) box += "Status: RO\n";  // the even messages are seen
    box += "\nBody of message " + std::to_string(n) + ".\n\n";
  }
  return box;
}

// The second client: Python's imaplib, logged in and INBOX selected.
const char* kClientPrelude = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
c.select('INBOX')
)";

class SessionDovecot : public mivo_test::SessionLibraryTest {
 protected:
  void start(int messages) {
    DovecotOptions options;
    if (messages) options.files.push_back({"", "inbox", mbox_of(messages)});
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(peer->port()); }
  std::string name(const std::string& mailbox) const { return "{" + server() + "}" + mailbox; }
  std::unique_ptr<MailSession> make(RecordingSessionWindow* owner, const std::string& mailbox = "INBOX") {
    return std::make_unique<MailSession>(owner, name(mailbox).c_str());
  }
  // Runs Python after the client prelude; answers its output.
  std::string client(const std::string& code) {
    mivo_test::ProcessResult r =
        mivo_test::run_python(std::string(kClientPrelude) + code + "\nc.logout()\n",
                              {std::to_string(peer->port()), peer->user(), peer->password()});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    return r.out;
  }
  // "1:\Seen ..." lines of the server's flags, as the second client sees them.
  std::string server_flags() {
    return client(R"(
typ, data = c.fetch('1:*', '(FLAGS)')
for item in data:
    print(item.decode())
)");
  }
  std::string server_search(const std::string& criteria) {
    return client("typ, data = c.search(None, '" + criteria + "')\nprint(data[0].decode())");
  }
  static std::string found_numbers(const MailSession& s) {
    std::string out;
    for (int32_t k = 1; k <= s.found.bit_count; ++k)
      if (bitvec_test(&s.found, k)) out += (out.empty() ? "" : " ") + std::to_string(k);
    return out;
  }

  std::unique_ptr<DovecotPeer> peer;
  LoginAnswers answers;
  RecordingSessionWindow window;
};

TEST_F(SessionDovecot, OpensTheServerMailboxWithTheTypedLogin) {
  start(3);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  ASSERT_NE(session->stream, nullptr);
  EXPECT_TRUE(session->stream_open);
  EXPECT_FALSE(session->offline);
  EXPECT_TRUE(session->remote);
  EXPECT_TRUE(session->primary);
  EXPECT_TRUE(session->server_imap4);
  EXPECT_FALSE(session->extension_server);  // Dovecot does not speak the extension
  EXPECT_EQ(session->message_count, 3);
  EXPECT_EQ(session->listed_total, 3);
  EXPECT_EQ(session->found.bit_count, 3);
  EXPECT_EQ(session->stream->user_context, &session->context);
  EXPECT_EQ(session_of(session->stream), session.get());
  EXPECT_EQ(window.busy_depth, 0);
  EXPECT_EQ(window.busy_begins, 1);
  EXPECT_EQ(window.statuses, (std::vector<std::string>{"Contacting your mail server...",
                                                       "Mail server  " + server() + "  contacted",
                                                       "Opening your mailbox...",
                                                       "Not using Oxa's version of IMAP"}));
  EXPECT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(app.user, peer->user());
  EXPECT_FALSE(app.aborted);
  EXPECT_FALSE(app.reattach);  // the outbox was re-attached and the flag cleared
  // The status line after the open.
  window.lines = 3;
  session->show_status();
  EXPECT_EQ(window.last_status(), "** Total messages: 3   Viewing: All (3) messages");
}

TEST_F(SessionDovecot, OptionWordsReachTheLibrary) {
  start(1);
  answers.ok(peer->user(), peer->password());
  // Primary window, "KeepMime" on, debug asked: MIME and debug, no 0x1000.
  auto first = make(&window);
  ASSERT_TRUE(first->open(true, false, true));
  EXPECT_EQ(first->stream->mime, 1u);
  EXPECT_TRUE(stream_flag(first->stream, STREAM_DEBUG));
  EXPECT_EQ(first->stream->no_half_open, 0u);
  EXPECT_FALSE(app.debug_lines.empty());  // the protocol trace reached the debug window

  // A second mailbox window: no half-open stream, "KeepMime" off, no debug; the
  // remembered login serves it without a prompt.
  RecordingSessionWindow second_window;
  second_window.primary = false;
  app.keep_mime_on = false;
  auto second = make(&second_window);
  ASSERT_TRUE(second->open(false, false, false));
  EXPECT_EQ(second->stream->mime, 0u);
  EXPECT_FALSE(stream_flag(second->stream, STREAM_DEBUG));
  EXPECT_EQ(second->stream->no_half_open, 1u);
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(answers.asked.size(), 1u);

  // The second window cannot select a missing mailbox: the open fails (no half-open stream).
  auto missing = make(&second_window, "NoSuchBox");
  EXPECT_FALSE(missing->open(false, false, false));
  EXPECT_EQ(missing->stream, nullptr);
}

TEST_F(SessionDovecot, AWrongPasswordAsksAgainWithTheNameFilledIn) {
  start(2);
  answers.ok(peer->user(), "wrong-secret");
  answers.ok(peer->user(), peer->password());
  app.user = "myusername";
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  ASSERT_EQ(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[0].second, "myusername");
  EXPECT_EQ(answers.asked[1].second, peer->user());
  EXPECT_EQ(session->message_count, 2);
}

TEST_F(SessionDovecot, ACancelledLoginFailsTheOpen) {
  start(2);
  answers.cancel();
  auto session = make(&window);
  EXPECT_FALSE(session->open(false, false, true));
  EXPECT_EQ(session->stream, nullptr);
  EXPECT_FALSE(session->stream_open);
  EXPECT_TRUE(session->offline);
  EXPECT_TRUE(app.aborted);
  EXPECT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(window.busy_depth, 0);
}

TEST_F(SessionDovecot, WrongPasswordsToTheEndFailTheOpen) {
  start(1);
  for (int i = 0; i < 3; ++i) answers.ok(peer->user(), "wrong-secret");
  auto session = make(&window);
  EXPECT_FALSE(session->open(false, false, true));
  EXPECT_EQ(session->stream, nullptr);
  EXPECT_EQ(window.busy_depth, 0);
  // Three attempts, each a prompt; the call after the last one asks nothing
  // that would be thrown away, and says the login failed.
  EXPECT_EQ(answers.asked.size(), 3u);
  ASSERT_FALSE(app.boxes.empty());
  EXPECT_EQ(app.boxes.back().rfind("Login failed", 0), 0u) << app.boxes.back();
}

TEST_F(SessionDovecot, AnUnreachableServerEndsTheOpenAtTheProbe) {
  start(0);
  const std::string mailbox = name("INBOX");
  ASSERT_TRUE(peer->stop());
  MailSession session{&window, mailbox.c_str()};
  EXPECT_FALSE(session.open(false, false, true));
  EXPECT_EQ(session.stream, nullptr);
  EXPECT_EQ(window.busy_depth, 0);
  EXPECT_EQ(window.statuses, (std::vector<std::string>{"Contacting your mail server..."}));
  EXPECT_TRUE(answers.asked.empty());
}

TEST_F(SessionDovecot, NewMailFromASecondClientIsSeenByTheCheck) {
  start(2);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  ASSERT_EQ(session->message_count, 2);
  client(R"(
for n in (3, 4):
    c.append('INBOX', None, None, ('From: a@example.org\r\nSubject: new %d\r\n\r\nNew body.\r\n' % n).encode())
)");
  window.busy_begins = 0;
  session->check();
  EXPECT_EQ(session->message_count, 4);
  EXPECT_EQ(session->stream->nmsgs, 4u);
  EXPECT_EQ(session->listed_total, 2);  // the window lists them and sets the total itself
  EXPECT_EQ(window.busy_begins, 1);
  EXPECT_EQ(window.busy_depth, 0);

  // Without the stream-open flag (the connection was lost) the check asks nothing.
  session->offline_state.assume_stream_open(false);
  client("c.append('INBOX', None, None, b'Subject: five\\r\\n\\r\\nx\\r\\n')");
  session->check();
  EXPECT_EQ(session->message_count, 4);
}

TEST_F(SessionDovecot, AnExpungeByAnotherClientReachesTheCounts) {
  start(4);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  client("c.store('2', '+FLAGS', '(\\\\Deleted)')\nc.expunge()");
  session->check();
  EXPECT_EQ(window.expunged, (std::vector<long>{2}));
  EXPECT_EQ(session->message_count, 3);
  EXPECT_EQ(session->listed_total, 3);
  EXPECT_EQ(session->stream->nmsgs, 3u);
}

TEST_F(SessionDovecot, FlagsSetAndClearedReachTheServer) {
  start(3);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  session->delete_messages("1:2");
  session->mark_seen("3");
  session->mark_answered(1);
  session->undelete_messages("2");
  session->mark_unread(2);  // message 2 came in seen
  const std::string flags = server_flags();
  std::istringstream lines(flags);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << flags;
  EXPECT_NE(rows[0].find("\\Deleted"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\\Answered"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1].find("\\Deleted"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[1].find("\\Seen"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("\\Seen"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[2].find("\\Deleted"), std::string::npos) << rows[2];
}

TEST_F(SessionDovecot, NamedViewsFindWhatTheServerFinds) {
  start(5);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  session->delete_messages("4");
  for (const char* criteria : {"UNSEEN", "SEEN", "DELETED", "UNDELETED", "ALL", "SUBJECT \"message 3\""}) {
    SCOPED_TRACE(criteria);
    session->run_view(criteria, "label", false, true);
    EXPECT_EQ(session->view_name, std::string(criteria));
    EXPECT_EQ(found_numbers(*session), server_search(criteria).substr(0, server_search(criteria).size() - 1));
  }
}

TEST_F(SessionDovecot, AViewAfterNewMailResizesTheFoundSetAndTheTotal) {
  start(2);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  session->run_view("ALL", nullptr, false, false);
  EXPECT_EQ(session->found.bit_count, 2);
  client("c.append('INBOX', None, None, b'Subject: three\\r\\n\\r\\nx\\r\\n')");
  session->check();
  ASSERT_EQ(session->message_count, 3);
  EXPECT_EQ(session->listed_total, 2);
  session->run_view("ALL", nullptr, false, false);
  EXPECT_EQ(session->found.bit_count, 3);
  EXPECT_EQ(session->listed_total, 2);  // listing the view moves it, not the search
  EXPECT_EQ(found_numbers(*session), "1 2 3");
  EXPECT_EQ(session->view_name, std::string("All"));  // not remembered
}

TEST_F(SessionDovecot, TheCachedViewAsksNothingOfTheServer) {
  start(10);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  for (uint32_t n = 1; n <= 10; ++n) mail_fetchstructure_full(session->stream, n, nullptr, 0);
  for (uint32_t n : {3u, 5u, 9u}) mail_fetchbody(session->stream, n, "1", nullptr, 0);
  ASSERT_TRUE(peer->stop());  // from here on any traffic would fail
  session->run_view("Cached", "Cached", true, true);
  EXPECT_EQ(found_numbers(*session), "3 5 9");
  window.lines = 3;
  session->show_status();
  EXPECT_EQ(window.last_status(), "** Total messages: 10   Viewing: 3 Cached messages");
}

TEST_F(SessionDovecot, ASearchByProgramForgetsTheViewName) {
  start(3);
  answers.ok(peer->user(), peer->password());
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  // NOT SEEN, built as the search language builds it.
  SEARCH_PROGRAM* program = session->new_search_program();
  program->not_list = session->new_search_not();
  program->not_list->pgm->criteria = SEARCH_SEEN;
  session->search(program);
  EXPECT_FALSE(session->view_name.has_value());
  EXPECT_EQ(found_numbers(*session), "1 3");
  session->free_search_program(program);

  // With the search word at 2 the library releases the program itself.
  session->search_options = 2;
  SEARCH_PROGRAM* released = session->new_search_program();
  released->or_list = session->new_search_or();
  released->or_list->first->header = session->new_search_header("Subject");
  released->or_list->first->header->text = text_copy("message 1");
  released->or_list->second->header = session->new_search_header("Subject");
  released->or_list->second->header->text = text_copy("message 2");
  session->search(released);
  EXPECT_EQ(found_numbers(*session), "1 2");
}

TEST_F(SessionDovecot, AFailedOpenOfAnotherMailboxKeepsTheOldStream) {
  start(3);
  answers.ok(peer->user(), peer->password());
  window.primary = false;  // no half-open stream: the open of a missing mailbox fails
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, false));
  MAIL_STREAM* old = session->stream;
  session->set_mailbox(name("NoSuchBox").c_str());
  EXPECT_FALSE(session->open(false, false, false));
  EXPECT_EQ(session->stream, old);
  EXPECT_EQ(session->stream->nmsgs, 3u);
  EXPECT_EQ(session->message_count, 3);
  // The old stream still serves the mailbox.
  session->check();
  EXPECT_EQ(session->message_count, 3);

  // Opening the mailbox again replaces the stream; the remembered login serves it.
  session->set_mailbox(name("INBOX").c_str());
  ASSERT_TRUE(session->open(false, false, false));
  EXPECT_EQ(session->message_count, 3);
  EXPECT_EQ(session->found.bit_count, 3);
  EXPECT_EQ(session->stream->user_context, &session->context);
  EXPECT_EQ(answers.asked.size(), 1u);
}

// The primary window's open of a mailbox the server refuses would come back half open,
// holding no mailbox: it fails the same, and the old stream with its cache stays.
TEST_F(SessionDovecot, ARefusedMailboxLeavesThePrimaryWindowsStreamAsItWas) {
  start(3);
  answers.ok(peer->user(), peer->password());
  window.primary = true;
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, false, true));
  MAIL_STREAM* old = session->stream;
  session->set_mailbox(name("NoSuchBox").c_str());
  EXPECT_FALSE(session->open(false, false, true));
  EXPECT_EQ(session->stream, old);
  EXPECT_FALSE(stream_flag(session->stream, STREAM_HALF_OPEN));
  EXPECT_EQ(session->stream->nmsgs, 3u);
  EXPECT_EQ(session->message_count, 3);
}

TEST_F(SessionDovecot, AWholeOpenOfThePrimaryWindowFailsWhereTheServerRefusesTheMailbox) {
  start(3);
  answers.ok(peer->user(), peer->password());
  // The start's open of the primary window keeps the login on a stream with no mailbox.
  auto started = make(&window, "NoSuchBox");
  ASSERT_TRUE(started->open(false, false, true));
  ASSERT_NE(started->stream, nullptr);
  EXPECT_TRUE(stream_flag(started->stream, STREAM_HALF_OPEN));

  // Asked for the whole mailbox, the same open fails and leaves no stream.
  auto whole = make(&window, "NoSuchBox");
  EXPECT_FALSE(whole->open(false, true, true));
  EXPECT_EQ(whole->stream, nullptr);

  // On a session with a stream, the failed whole open keeps it, and the next open is as before.
  auto session = make(&window);
  ASSERT_TRUE(session->open(false, true, true));
  MAIL_STREAM* old = session->stream;
  EXPECT_FALSE(stream_flag(old, STREAM_HALF_OPEN));
  EXPECT_EQ(old->no_half_open, 1u);
  session->set_mailbox(name("NoSuchBox").c_str());
  EXPECT_FALSE(session->open(false, true, true));
  EXPECT_EQ(session->stream, old);
  EXPECT_EQ(session->stream->nmsgs, 3u);
  session->set_mailbox(name("INBOX").c_str());
  ASSERT_TRUE(session->open(false, false, true));
  EXPECT_EQ(session->stream->no_half_open, 0u);
  EXPECT_EQ(session->message_count, 3);
}

}  // namespace
