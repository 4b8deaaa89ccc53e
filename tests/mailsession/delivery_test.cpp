// Delivery by SMTP or into the outbox, and the outbox queue walks, against the
// private SMTP server.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"
#include "mailsession/delivery.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "mailsession/text_width.h"
#include "tests/mailsession/outgoing_fixture.h"
#include "tests/support/commit_watch.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_certificates.h"

namespace mivo_test {
namespace {

class Delivery : public OutgoingTest {};

TEST_F(Delivery, ConnectedSendArrivesOnceAndSaysSent) {
  // The peer must receive the message exactly once, with bare LFs turned into CRLF and the body
  // after the blank line that ends the header. The message is not queued, and no message box is
  // shown.
  ASSERT_TRUE(send_text("bob@example.org", "Hello", "", "", "one line\ntwo\n"));
  EXPECT_EQ(window.last_status(), "Message Sent");
  ASSERT_EQ(peer.message_count(), 1);
  EXPECT_EQ(peer.envelope(1).rcpt_tos, std::vector<std::string>{"bob@example.org"});
  EXPECT_TRUE(no_bare_lf(peer.message(1))) << peer.message(1);
  EXPECT_NE(peer.message(1).find("\r\n\r\none line\r\ntwo\r\n"), std::string::npos) << peer.message(1);
  EXPECT_EQ(queued_count(), 0u);
  EXPECT_TRUE(app.boxes.empty());
}

TEST_F(Delivery, OfflineOrQueueOnlySendsNothingAndQueues) {
  // Not connected at all, or connected but asked to queue only: both have to queue.
  struct Case {
    bool connected;
    bool queue_only;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connected ? "queue only" : "not connected");
    app.is_connected = c.connected;
    bool queued = false;
    const size_t before = queued_count();
    ASSERT_TRUE(send_text("bob@example.org", "Later", "", "", "text\n", c.queue_only, &queued));
    EXPECT_TRUE(queued);
    EXPECT_EQ(window.last_status(), "Putting Message In Your OutBox");
    EXPECT_EQ(queued_count(), before + 1);
  }
  EXPECT_EQ(peer.message_count(), 0);
  // Queuing opens no connection to the peer.
  EXPECT_EQ(peer.events(), "");  // no connection was made at all
  // Each of the two queued messages refreshes the app once.
  EXPECT_EQ(app.refreshes, 2);
}

TEST_F(Delivery, ASessionOfflineWhileAnotherWindowIsConnectedSendsBySmtp) {
  // This window's mailbox records (a lost connection, a cached start) while
  // another window is connected: the network is there, so SMTP is tried.
  session->offline_state.assume_offline(true);
  app.is_connected = true;
  // Starts as true, so the false below shows that send wrote the flag.
  bool queued = true;
  ASSERT_TRUE(send_text("bob@example.org", "From an offline window", "", "", "text\n", false, &queued));
  EXPECT_FALSE(queued);
  EXPECT_EQ(window.last_status(), "Message Sent");
  EXPECT_EQ(peer.message_count(), 1);
  EXPECT_EQ(queued_count(), 0u);
  EXPECT_TRUE(app.boxes.empty());
}

// The message goes to the queue, and the single box names the host that could not be reached.
TEST_F(Delivery, UnreachableServerQueuesAndNamesTheHost) {
  session = session_for(closed_smtp_host);
  app.queue = {session.get()};
  bool queued = false;
  ASSERT_TRUE(send_text("bob@example.org", "Down", "", "", "text\n", false, &queued));
  EXPECT_TRUE(queued);
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0],
            std::string("     Could Not Contact your\nMail Delivery [SMTP] server ") + closed_smtp_host +
                ".\nPutting Message In Your OutBox.");
  EXPECT_EQ(window.last_status(), "Failed to contact Mail Delivery host");
  EXPECT_EQ(app.shows, 1);
  EXPECT_EQ(queued_count(), 1u);
}

TEST_F(Delivery, EveryRefusalIsReportedAndNothingIsQueued) {
  struct Case {
    const char* rules;
    const char* box;
  } cases[] = {
      {"rcpt bad@example.org 550 5.1.1 No such user\n", " 5.1.1 No such user"},
      {"rcpt bad@example.org drop\n", "Connection to server broken"},
      {"mail * 451 4.3.0 Try later\n", "Message not sent:\n451 4.3.0 Try later"},
      {"data * 554 5.6.0 Content refused\n", "Message not sent:\n554 5.6.0 Content refused"},
      {"data * drop\n", "Connection to server broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    ASSERT_TRUE(peer.set_rules(c.rules));
    app.boxes.clear();
    bool queued = true;
    // A refusal is a failed send and is not queued, unlike an unreachable server.
    EXPECT_FALSE(send_text("bad@example.org", "Refused", "", "", "text\n", false, &queued));
    EXPECT_FALSE(queued);
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0], c.box);
    EXPECT_EQ(queued_count(), 0u);
  }
  EXPECT_EQ(peer.message_count(), 0);
}

TEST_F(Delivery, HeadersAreEncodedForMimeButKeptAsTypedInTheAttachmentFormat) {
  SendOptions oxa;
  oxa.attachment_format = true;
  // The first message uses the attachment format and the second MIME. The first keeps the raw
  // UTF-8 subject and has the line starting "From " escaped with ">"; the second carries an
  // encoded word instead.
  ASSERT_TRUE(send_text("bob@example.org", "Caf\xc3\xa9", "", "", "From here\nline\n", false, nullptr, oxa));
  ASSERT_TRUE(send_text("bob@example.org", "Caf\xc3\xa9", "", "", "text\n"));
  ASSERT_EQ(peer.message_count(), 2);
  EXPECT_NE(peer.message(1).find("Subject: Caf\xc3\xa9\r\n"), std::string::npos) << peer.message(1);
  EXPECT_NE(peer.message(1).find(">From here\r\nline\r\n"), std::string::npos) << peer.message(1);
  EXPECT_EQ(peer.message(2).find("Subject: Caf\xc3\xa9"), std::string::npos);
  EXPECT_NE(peer.message(2).find("Subject: =?"), std::string::npos) << peer.message(2);
}

// Binary parts count 1.3 times their bytes, truncated, and text parts count as they are. 120 +
// 13000 + 14 = 13134. The image inside the nested multipart counts too, so the walk goes into
// nested parts.
TEST_F(Delivery, SizeEstimateCountsBinaryPartsAtThirtyPercentMore) {
  PART* text = mail_part_create();
  text->body.type = TYPE_TEXT;
  text->body.bytes = 120;
  PART* binary = mail_part_create();
  binary->body.type = TYPE_APPLICATION;
  binary->body.encoding = ENC_BINARY;
  binary->body.bytes = 10000;
  PART* nested = mail_part_create();
  nested->body.type = TYPE_MULTIPART;
  PART* inner = mail_part_create();
  inner->body.type = TYPE_IMAGE;
  inner->body.encoding = ENC_BINARY;
  inner->body.bytes = 11;  // 14.3 truncated
  nested->body.contents.part = inner;
  text->next = binary;
  binary->next = nested;
  EXPECT_EQ(MailSession::body_size_estimate(text), 120 + 13000 + 14);
  mail_part_release(&text);
}

// ---- the queue walks ----

class OutboxWalks : public OutgoingTest {
 protected:
  // Queues messages to the given recipients, while offline.
  std::vector<int32_t> queue_messages(const std::vector<std::string>& recipients) {
    // Queues every message while offline, then reconnects so the tests can deliver. Returns the
    // entry ids in row order.
    app.is_connected = false;
    for (size_t i = 0; i < recipients.size(); ++i) {
      const std::string subject = "Queued " + std::to_string(i + 1);
      EXPECT_TRUE(send_text(recipients[i].c_str(), subject.c_str(), "", "", "body " + std::to_string(i + 1) + "\n"));
    }
    app.is_connected = true;
    std::vector<OutboxRow> rows;
    EXPECT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
    std::vector<int32_t> entries;
    for (const OutboxRow& r : rows) entries.push_back(r.entry);
    return entries;
  }
  std::vector<std::string> subjects_arrived() {
    std::vector<std::string> out;
    for (int n = 1; n <= peer.message_count(); ++n) {
      const std::string m = peer.message(n);
      const size_t at = m.find("Subject: ");
      // 9 is the length of "Subject: "; the subject runs up to the next CRLF, and a message
      // without one gives an empty string.
      out.push_back(at == std::string::npos ? "" : m.substr(at + 9, m.find("\r\n", at) - at - 9));
    }
    return out;
  }
};

// A row has a name column of 10, a space, a subject column of 15, a space and a date column of 17,
// 44 in all. A personal name is shown if there is one, otherwise the mailbox. An empty subject, or
// an empty envelope, becomes spaces.
TEST_F(OutboxWalks, RowsShowNameOrMailboxSubjectAndDate) {
  app.is_connected = false;
  ASSERT_TRUE(send_text("\"Bob Builder\" <bob@example.org>", "A subject that is long", "", "", "x\n"));
  ASSERT_TRUE(send_text("carol@example.org", "", "", "", "x\n"));
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text.substr(0, 27), "Bob Builde A subject that  ");
  EXPECT_EQ(rows[1].text.substr(0, 27), "carol      " + std::string(16, ' '));
  EXPECT_EQ(rows[0].text.size(), 10u + 1 + 15 + 1 + 17);
  ENVELOPE env{};
  EXPECT_EQ(outbox_row_text(&env, nullptr), std::string(44, ' '));
}

// The fixed-pitch columns count characters as the list shows them: none is
// cut in half, and a wide one takes two columns.
TEST(OutboxRows, ColumnsAreCutBetweenCharactersAndLineUp) {
  struct Case {
    const char* name;
    const char* subject;
    std::string row;
  } cases[] = {
      {"J\xC3\xBCrgen M\xC3\xBCller", "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen",
       "J\xC3\xBCrgen M\xC3\xBCl Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnch "},
      {"\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E\xE6\xA7\x98x",  // 山田太郎様x: wide
       "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x94\xE6\xA1\x88\xE5\x86\x85\xE3\x81\xA7\xE3\x81\x99",
       "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E\xE6\xA7\x98 "
       "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x94\xE6\xA1\x88\xE5\x86\x85\xE3\x81\xA7  "},
      {"Ann", "plain", "Ann        plain           "},
  };
  // Each row is built from a to-address with a personal name, the subject and a fixed date string,
  // so only the name and subject columns vary.
  for (const Case& c : cases) {
    ENVELOPE* env = mail_envelope_create();
    env->to = mail_address_create();
    env->to->personal = text_copy(c.name);
    env->to->mailbox = text_copy("x");
    env->subject = text_copy(c.subject);
    env->date = text_copy("Wed, 16 Dec 2026 12:35:55 +0100");
    const std::string row = outbox_row_text(env, nullptr);
    // The date column keeps the first 17 characters of the date string.
    EXPECT_EQ(row, c.row + "Wed, 16 Dec 2026 ") << c.name;
    EXPECT_TRUE(utf8_is_valid(row)) << c.name;
    // Width is counted in display columns. A wide character that would go past a column's end is
    // dropped, and a space pads in its place.
    EXPECT_EQ(display_width(row), 10u + 1 + 15 + 1 + 17) << c.name;
    mail_envelope_release(&env);
  }
}

TEST_F(OutboxWalks, DeliveringTwoSelectedOfThreeSendsExactlyThoseOnce) {
  const std::vector<int32_t> entries = queue_messages({"a@example.org", "b@example.org", "c@example.org"});
  ASSERT_EQ(entries.size(), 3u);
  // Selects the first and third entries; the middle one must stay queued.
  const std::set<int32_t> only{entries[0], entries[2]};
  const OutboxDelivery result = outbox_deliver(queue.get(), session.get(), "", &only);
  EXPECT_EQ(result.walk, OutboxWalk::done);
  EXPECT_EQ(result.sent, 2);
  // The selected entries go in queue order.
  EXPECT_EQ(subjects_arrived(), (std::vector<std::string>{"Queued 1", "Queued 3"}));
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entry, entries[1]);
  EXPECT_TRUE(queue->verify());  // the sent entries' space went back to the free list

  // A null set delivers whatever is left.
  const OutboxDelivery rest = outbox_deliver(queue.get(), session.get(), "", nullptr);
  EXPECT_EQ(rest.sent, 1);
  EXPECT_EQ(queue->has_entries(), 0);
  EXPECT_EQ(subjects_arrived(), (std::vector<std::string>{"Queued 1", "Queued 3", "Queued 2"}));
}

// The first entry is sent. The refused one is counted, keeps its place in the queue and shows the
// server's reply in a box.
TEST_F(OutboxWalks, ARefusedRecipientKeepsItsEntryAndSaysWhy) {
  const std::vector<int32_t> entries = queue_messages({"a@example.org", "bad@example.org"});
  ASSERT_TRUE(peer.set_rules("rcpt bad@example.org 550 5.1.1 No such user\n"));
  const OutboxDelivery result = outbox_deliver(queue.get(), session.get(), "", nullptr);
  EXPECT_EQ(result.sent, 1);
  EXPECT_EQ(result.refused, 1);
  EXPECT_EQ(app.boxes, std::vector<std::string>{" 5.1.1 No such user"});
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entry, entries[1]);
  EXPECT_EQ(peer.message_count(), 1);
}

TEST_F(OutboxWalks, ADownServerOrNoSessionKeepsEverything) {
  queue_messages({"a@example.org", "b@example.org"});
  auto down = session_for(closed_smtp_host);
  auto offline = session_for(closed_smtp_host);
  offline->offline_state.assume_offline(true);
  // While any window is connected the server is tried, through an offline
  // session too, and the box names the server it could not reach; without a
  // connection anywhere the box says so.
  const std::string unreachable = std::string("Could not contact Mail Delivery host ") + closed_smtp_host;
  const std::string not_connected = "Can't send mail, not connected";
  struct Case {
    MailSession* session;
    bool connected;
    std::string box;
  };
  // Five cases: an unreachable server, an offline session while connected, each while not
  // connected, and no session at all. Each queued entry is counted as not connected and gets its
  // own box.
  for (const Case& c : {Case{down.get(), true, unreachable}, Case{offline.get(), true, unreachable},
                        Case{offline.get(), false, not_connected}, Case{down.get(), false, not_connected},
                        Case{nullptr, true, not_connected}}) {
    SCOPED_TRACE(c.box + (c.connected ? " (connected)" : " (not connected)"));
    app.boxes.clear();
    app.is_connected = c.connected;
    const OutboxDelivery result = outbox_deliver(queue.get(), c.session, "", nullptr);
    EXPECT_EQ(result.walk, OutboxWalk::done);
    EXPECT_EQ(result.not_connected, 2);
    EXPECT_EQ(app.boxes, (std::vector<std::string>{c.box, c.box}));
    // Nothing is removed in any case.
    EXPECT_EQ(queued_count(), 2u);
  }
}

// A server whose certificate this machine does not trust, over TLS from the
// first byte or after STARTTLS: nothing goes, and every entry stays queued.
TEST_F(OutboxWalks, ARefusedSmtpCertificateKeepsEverythingQueued) {
  ASSERT_FALSE(test_certificates().empty());
  SmtpPeer tls_peer;
  tls_peer.set_tls_dir(test_certificates());
  ASSERT_TRUE(tls_peer.start()) << tls_peer.error();
  queue_messages({"a@example.org", "b@example.org"});
  // Implicit TLS on the TLS port (the "/ssl" suffix), then the plain port.
  for (const std::string& host : {"127.0.0.1:" + std::to_string(tls_peer.tls_port()) + "/ssl",
                                  "127.0.0.1:" + std::to_string(tls_peer.port())}) {
    SCOPED_TRACE(host);
    // Clears the recorded refusal, so each case must record its own.
    tls_reset();
    auto refused = session_for(host);
    const OutboxDelivery result = outbox_deliver(queue.get(), refused.get(), "", nullptr);
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.not_connected, 2);
    EXPECT_EQ(queued_count(), 2u);
    EXPECT_EQ(tls_last_refusal().host, "127.0.0.1");
    // The refusal records the host and the certificate's fingerprint.
    EXPECT_EQ(tls_last_refusal().fingerprint, test_fingerprint("good"));
  }
  tls_reset();
  EXPECT_EQ(tls_peer.message_count(), 0);
  EXPECT_EQ(peer.message_count(), 0);
}

TEST_F(OutboxWalks, AServerChangedAfterTheSessionWasMadeIsUsedAtOnce) {
  queue_messages({"a@example.org"});
  // Saves the working server address before session_for points the app at the closed host.
  const std::string good = app.smtp;
  auto later = session_for(closed_smtp_host);
  app.smtp = good;  // the user corrects the setting; the session stays
  // Delivery uses the app's current server, not the one in effect when the session was made, so
  // this sends.
  const OutboxDelivery result = outbox_deliver(queue.get(), later.get(), "", nullptr);
  EXPECT_EQ(result.sent, 1);
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_EQ(peer.message_count(), 1);
  EXPECT_EQ(queued_count(), 0u);
}

TEST_F(OutboxWalks, LoggedEntriesReachTheSentMailLog) {
  app.is_connected = false;
  bool queued = false;
  // Sent while offline, so the message is queued with the logging flag set.
  ASSERT_TRUE(session->send("a@example.org", "Logged", "", "", "text\n", 5, nullptr, 0, false, &queued, 0, true, {}));
  app.is_connected = true;
  const std::string log = home.file("sent.log");
  const OutboxDelivery result = outbox_deliver(queue.get(), session.get(), log, nullptr);
  EXPECT_EQ(result.walk, OutboxWalk::done);
  ASSERT_EQ(result.sent, 1);
  EXPECT_EQ(queue->has_entries(), 0);
  // The delivered message was written to the given log.
  EXPECT_NE(read_file(log).find("Subject: Logged"), std::string::npos);
}

// Only the queue file's commits are gathered during delivery: the sent-mail
// log's commit is made as it is asked for, and the queue's own commits still
// reach whatever commits the files (here the watch).
TEST_F(OutboxWalks, DeliveryGathersOnlyTheQueueFilesCommits) {
  app.is_connected = false;
  bool queued = false;
  ASSERT_TRUE(session->send("a@example.org", "Logged", "", "", "text\n", 5, nullptr, 0, false, &queued, 0, true, {}));
  app.is_connected = true;
  const std::string log = home.file("sent.log");
  CommitWatch watch;
  ASSERT_EQ(outbox_deliver(queue.get(), session.get(), log, nullptr).walk, OutboxWalk::done);
  size_t queue_commits = 0, other_commits = 0;
  for (const auto& commit : watch.commits)
    (commit.path == home.file("mivopend.usr") ? queue_commits : other_commits) += 1;
  EXPECT_GE(queue_commits, 1u);
  EXPECT_GE(other_commits, 1u);  // the log's
}

// A gathered commit the file system refuses is no delivery done.
TEST_F(OutboxWalks, ARefusedGatheredCommitFailsTheDelivery) {
  queue_messages({"a@example.org"});
  struct Refuse {
    // Every commit fails with EIO.
    static int commit(int) {
      errno = EIO;
      return -1;
    }
  };
  os_set_commit_hook(Refuse::commit);
  const OutboxDelivery result = outbox_deliver(queue.get(), session.get(), "", nullptr);
  // The hook is removed before any assertion, so a failing expectation cannot leave later tests
  // with refused commits.
  os_set_commit_hook(nullptr);
  EXPECT_EQ(result.walk, OutboxWalk::damaged);
}

// A message sent whose removal from the queue cannot be written would go again at the next
// delivery: while the queue takes no writes nothing is sent, and everything waits in it.
TEST_F(OutboxWalks, AQueueThatTakesNoWritesSendsNothingAndKeepsEverything) {
  queue_messages({"a@example.org", "b@example.org"});
  {
    // While this limit is in scope the queue file can take no writes; leaving the scope lifts it.
    FileSizeLimit full(0);
    const OutboxDelivery result = outbox_deliver(queue.get(), session.get(), "", nullptr);
    // The walk stops as unwritable before anything reaches the peer.
    EXPECT_EQ(result.walk, OutboxWalk::unwritable);
    EXPECT_EQ(result.sent, 0);
  }
  EXPECT_EQ(peer.message_count(), 0);
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  EXPECT_EQ(rows.size(), 2u);
  // With room again, each goes once.
  const OutboxDelivery later = outbox_deliver(queue.get(), session.get(), "", nullptr);
  EXPECT_EQ(later.walk, OutboxWalk::done);
  EXPECT_EQ(later.sent, 2);
  EXPECT_EQ(subjects_arrived(), (std::vector<std::string>{"Queued 1", "Queued 2"}));
  EXPECT_EQ(queue->has_entries(), 0);
}

TEST_F(OutboxWalks, EditAppendsTheChangedEntryBeforeTheOldOneGoes) {
  // The alias "team" in the mailrc expands to two addresses.
  write_file(app_directory() + "/mailrc", "alias team t1@example.org, t2@example.org\n");
  const std::vector<int32_t> entries = queue_messages({"a@example.org", "b@example.org"});
  int32_t moved = 0;
  // The edit field order is to, an empty field, then subject. A change appends a new entry and
  // reports it through moved.
  ASSERT_EQ(outbox_edit(queue.get(), entries[0], {"team", "", "Changed"}, session.get(), &moved), OutboxWalk::done);
  EXPECT_NE(moved, entries[0]);
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  ASSERT_EQ(rows.size(), 2u);
  // The untouched entry now comes first and the edited one last.
  EXPECT_EQ(rows[0].entry, entries[1]);
  EXPECT_EQ(rows[1].entry, moved);
  OutboxHeaderTexts texts;
  ASSERT_EQ(outbox_read_header(queue.get(), moved, texts), OutboxWalk::done);
  EXPECT_EQ(texts.to, "t1@example.org, t2@example.org");
  EXPECT_EQ(texts.subject, "Changed");
  // The old entry is gone; editing it again changes nothing.
  EXPECT_EQ(outbox_edit(queue.get(), entries[0], {"x@example.org", "", ""}, session.get(), &moved),
            OutboxWalk::missing);
  ASSERT_EQ(outbox_deliver(queue.get(), session.get(), "", nullptr).sent, 2);
  // The second delivery carries the edited message, addressed to both alias members.
  EXPECT_EQ(peer.envelope(2).rcpt_tos, (std::vector<std::string>{"t1@example.org", "t2@example.org"}));
}

TEST_F(OutboxWalks, EmptyEditedFieldsKeepTheOldValues) {
  const std::vector<int32_t> entries = queue_messages({"a@example.org"});
  int32_t moved = 0;
  // Empty and blank fields leave the entry as it was.
  ASSERT_EQ(outbox_edit(queue.get(), entries[0], {"", "", "  "}, session.get(), &moved), OutboxWalk::done);
  EXPECT_EQ(moved, entries[0]);  // nothing changed, nothing moved
  OutboxHeaderTexts texts;
  ASSERT_EQ(outbox_read_header(queue.get(), entries[0], texts), OutboxWalk::done);
  EXPECT_EQ(texts.to, "a@example.org");
  EXPECT_EQ(texts.subject, "Queued 1");
}

TEST_F(OutboxWalks, DeleteRemovesOnlyTheNamedEntries) {
  const std::vector<int32_t> entries = queue_messages({"a@example.org", "b@example.org", "c@example.org"});
  ASSERT_EQ(outbox_delete(queue.get(), {entries[1]}), OutboxWalk::done);
  // An entry already gone is passed over, never freed twice.
  ASSERT_EQ(outbox_delete(queue.get(), {entries[1]}), OutboxWalk::done);
  std::vector<OutboxRow> rows;
  ASSERT_EQ(outbox_rows(queue.get(), rows), OutboxWalk::done);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entry, entries[0]);
  EXPECT_EQ(rows[1].entry, entries[2]);
  // The deleted entry's space is accounted for in the free list.
  EXPECT_TRUE(queue->verify());
}

// With a null queue, every walk reports no_queue and does nothing.
TEST_F(OutboxWalks, WithoutAQueueNothingIsWalked) {
  std::vector<OutboxRow> rows;
  EXPECT_EQ(outbox_rows(nullptr, rows), OutboxWalk::no_queue);
  EXPECT_EQ(outbox_deliver(nullptr, session.get(), "", nullptr).walk, OutboxWalk::no_queue);
  EXPECT_EQ(outbox_delete(nullptr, {}), OutboxWalk::no_queue);
}

}  // namespace
}  // namespace mivo_test
