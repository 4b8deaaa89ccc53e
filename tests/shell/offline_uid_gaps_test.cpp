// A move made after the server dropped the session, of rows whose UID the
// cache never held (rows older than the newest 50 that were never drawn): at
// Connect each message lands once, or, when the server cannot tell which
// message a row was, that one does not and a box says so.  The whole program
// against the private Dovecot; Python's imaplib reads what the server holds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
constexpr const char* kLostConnection = "The connection to your mail server has been lost.";

struct GapChange {
  const char* name;
  bool all_rows;  // every row selected (Select All), else row 0 (m0001) alone
  // Moves the selection; archive is a window on Archive.
  std::function<void(MivoMenuWindow* w, MivoMenuWindow* archive)> move;
};

// What the server holds after the move of messages first to last, leaving out the untouched
// messages of INBOX.
std::string moved(int first, int last) {
  std::string inbox, archive;
  const std::vector<std::string> subjects = numbered_subjects(last);
  for (int m = first; m <= last; ++m) {
    inbox += "INBOX " + subjects[m - 1] + " \\Deleted\n";
    archive += "Archive " + subjects[m - 1] + "\n";
  }
  return inbox + archive;
}

class OfflineUidGaps : public ChangesLandFixture, public ::testing::WithParamInterface<GapChange> {
 protected:
  // Starts, kicks the session, moves rows never drawn, runs between (offline), then connects →
  // the boxes shown from the kick on.
  std::vector<std::string> move_never_drawn_rows(const GapChange& c, const std::function<void()>& between) {
    start({{"", "inbox", mbox(numbered_subjects(kMessages))}, {"", "Archive", ""}});
    answers.answer_ok_boxes(true);
    std::vector<std::string> boxes;
    run_program([&](MivoApp* app, MivoMenuWindow* w) {
      MailSession* s = w->session();
      MivoMenuWindow* archive = open_archive(w);
      ASSERT_NE(archive, nullptr);
      for (first_known = 1; first_known <= kMessages && !mail_elt(s->stream, first_known)->uid;)
        ++first_known;
      ASSERT_TRUE(peer->kick());
      if (c.all_rows)
        w->command("SelectAllFetched")->run();
      else
        select_row(w, 0);
      c.move(w, archive);
      ASSERT_TRUE(s->is_recording());
      between();
      connect(w);
      EXPECT_TRUE(app->connected());
      boxes = answers.box_texts();
    });
    return boxes;
  }

  uint32_t first_known = 0;  // the first message whose UID the cache held (the newest 50 are listed)
};

TEST_P(OfflineUidGaps, AMoveOfRowsWhoseUidsWereNeverFetchedLandsOnTheirMessages) {
  const GapChange& c = GetParam();
  const std::vector<std::string> boxes = move_never_drawn_rows(c, [] {});
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].rfind(kLostConnection, 0), 0u) << boxes[0];
  EXPECT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
  EXPECT_EQ(changed_on_server(), moved(1, c.all_rows ? kMessages : 1));
}

// Another client expunges m0002 meanwhile. The rows never drawn still know their UIDs
// from the map fetched at the open, so each message moved is the one its row listed:
// m0002 is gone, every other one moves, and nothing is refused.
TEST_P(OfflineUidGaps, RowsNamedByTheMapAtTheOpenMoveTheirMessagesDespiteAnExpungeMeanwhile) {
  const GapChange& c = GetParam();
  const std::vector<std::string> boxes =
      move_never_drawn_rows(c, [&] { other("select INBOX\nexpunge m0002\n"); });
  ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
  EXPECT_EQ(boxes[0].rfind(kLostConnection, 0), 0u) << boxes[0];
  EXPECT_EQ(first_known, 1u);
  std::string expected = moved(1, c.all_rows ? kMessages : 1);
  for (const char* gone : {"INBOX m0002 \\Deleted\n", "Archive m0002\n"})
    if (size_t at = expected.find(gone); at != std::string::npos) expected.erase(at, std::strlen(gone));
  EXPECT_EQ(changed_on_server(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, OfflineUidGaps,
    ::testing::Values(GapChange{"OneRowDroppedOnAWindow", false,
                                [](MivoMenuWindow* w, MivoMenuWindow* archive) {
                                  archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
                                }},
                      GapChange{"EveryRowDroppedOnTheMailboxesWindow", true,
                                [](MivoMenuWindow* w, MivoMenuWindow*) {
                                  MailBoxesDialog* boxes = w->mailboxes_dialog();
                                  ASSERT_TRUE(boxes->select_row("Archive"));
                                  boxes->transfer_messages(DragRecord(DragRecord::messages, w->list()));
                                }}),
    [](const ::testing::TestParamInfo<GapChange>& info) { return std::string(info.param.name); });

}  // namespace
