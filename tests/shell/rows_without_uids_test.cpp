// The ways the program lists rows whose UID its cache does not hold, with
// Dovecot: every listing of a mailbox of more than "InitialFastHeaders" (50)
// messages leaves the older rows as placeholders until they are drawn, and
// only drawing a row fetches its UID (with the rows after it).  A move of such
// a row after another client expunged an earlier message must mark the message
// it copied, not the one that now has its number.  The whole program against
// the private Dovecot; Python's imaplib reads what the server holds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <functional>
#include <sstream>
#include <string>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "shell/tools/mailboxes_dialog.h"
#include "tests/shell/changes_land_fixture.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 200;

struct ListingPath {
  const char* name;
  bool from_cache;  // a first run saved the cache: the program starts offline from it
  // Lists the mailbox again the way the path does; w is the primary window, online at start.
  std::function<void(ChangesLandFixture& t, MivoMenuWindow* w)> list_again;
};

class RowsWithoutUids : public ChangesLandFixture, public ::testing::WithParamInterface<ListingPath> {};

TEST_P(RowsWithoutUids, AMoveOfARowNeverDrawnAfterAnUnannouncedExpungeMarksTheMessageItCopied) {
  const ListingPath& p = GetParam();
  start({{"", "inbox", mbox(numbered_subjects(kMessages))}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  if (p.from_cache) run_program([](MivoApp*, MivoMenuWindow* w) { w->command("SaveCache")->run(); });
  run_program(
      [&](MivoApp*, MivoMenuWindow* w) {
        MailSession* s = w->session();
        p.list_again(*this, w);
        ASSERT_FALSE(s->offline);
        MivoMenuWindow* archive = open_archive(w);
        ASSERT_NE(archive, nullptr);
        // Row 2 was never drawn: its UID comes from the map fetched at the open, or on the
        // paths whose open is a recording's reconnect, from the server when the move names it.
        other("select INBOX\nexpunge m0001\n");
        select_row(w, 2);  // m0003
        archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
        EXPECT_EQ(w->status_pane_text().toStdString(), "Transfer completed");
        EXPECT_EQ(s->message_count, kMessages - 1);
      },
      !p.from_cache);
  EXPECT_EQ(changed_on_server(), "INBOX m0003 \\Deleted\nArchive m0003\n");
}

INSTANTIATE_TEST_SUITE_P(
    Listings, RowsWithoutUids,
    ::testing::Values(ListingPath{"AtStart", false, [](ChangesLandFixture&, MivoMenuWindow*) {}},
                      ListingPath{
                          "AfterRemoveCache", false,
                          [](ChangesLandFixture&, MivoMenuWindow* w) { w->command("RemoveCache")->run(); }},
                      ListingPath{"AfterConnectFollowingALostConnection", false,
                                  [](ChangesLandFixture& t, MivoMenuWindow* w) {
                                    ASSERT_TRUE(t.peer->kick());
                                    w->command("Check")->run();  // finds the connection gone
                                    w->command("All")->run();    // the next command tells so
                                    ASSERT_TRUE(w->session()->is_recording());
                                    t.connect(w);
                                  }},
                      ListingPath{"AfterConnectFromAStartOnTheCache", true,
                                  [](ChangesLandFixture& t, MivoMenuWindow* w) {
                                    ASSERT_TRUE(w->session()->offline);
                                    t.connect(w);
                                  }}),
    [](const ::testing::TestParamInfo<ListingPath>& info) { return std::string(info.param.name); });

}  // namespace
