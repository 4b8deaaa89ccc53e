// A start from the cache saved by an earlier run on a mailbox whose UIDs have gaps:
// the checkpoint holds no UID map, yet every row it restores knows its message's UID,
// so the moves recorded offline land at Connect on exactly the messages listed,
// though another client expunged one meanwhile. The whole program against the
// private Dovecot; Python's imaplib reads what the server holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/drag_record.h"
#include "tests/shell/changes_land_fixture.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 200;

class StartFromCacheUids : public ChangesLandFixture {};

TEST_F(StartFromCacheUids, EveryRestoredRowKnowsItsUidAndTheOfflineMoveLandsOnTheRowsListed) {
  start({{"", "inbox", mbox(numbered_subjects(kMessages))}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  other("select INBOX\nexpunge m0001\n");  // message m has UID m + 1
  run_program([](MivoApp*, MivoMenuWindow* w) { w->command("SaveCache")->run(); });
  run_program(
      [&](MivoApp* app, MivoMenuWindow* w) {
        MailSession* s = w->session();
        ASSERT_TRUE(s->offline);
        ASSERT_EQ(s->stream->nmsgs, uint32_t(kMessages - 1));
        for (uint32_t m = 1; m <= s->stream->nmsgs; ++m) ASSERT_EQ(mail_elt(s->stream, m)->uid, m + 1) << m;
        MivoMenuWindow* archive = open_archive(w);
        ASSERT_NE(archive, nullptr);
        w->command("SelectAllFetched")->run();  // the newest 50 rows, m0151 to m0200
        archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
        ASSERT_TRUE(s->is_recording());
        other("select INBOX\nexpunge m0150\n");
        connect(w);
        EXPECT_TRUE(app->connected());
      },
      false);
  std::string inbox, archive;
  const std::vector<std::string> subjects = numbered_subjects(kMessages);
  for (int m = 151; m <= kMessages; ++m) {
    inbox += "INBOX " + subjects[m - 1] + " \\Deleted\n";
    archive += "Archive " + subjects[m - 1] + "\n";
  }
  EXPECT_EQ(changed_on_server(), inbox + archive);
}

}  // namespace
