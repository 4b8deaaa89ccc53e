// The UID map of a mailbox whose UIDs have gaps is not fetched at the open: the
// window draws the first screen, then takes the map while idle, with no change
// asking for it; a row never drawn then knows its message's UID, and a move of it
// after another client's unannounced expunge lands on the message it listed. The
// whole program against the private Dovecot; Python's imaplib reads what it holds.
#include <gtest/gtest.h>

#include <QTest>
#include <string>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/uid_map.h"
#include "mailsession/mail_session.h"
#include "shell/mainwin/drag_record.h"
#include "tests/shell/changes_land_fixture.h"

using namespace mivo_test;

namespace {

constexpr int kMessages = 120;

class UidMapAtIdle : public ChangesLandFixture {};

TEST_F(UidMapAtIdle, TheWindowTakesTheOwedMapOnceTheFirstScreenIsDrawn) {
  start({{"", "inbox", mbox(numbered_subjects(kMessages))}, {"", "Archive", ""}});
  answers.answer_ok_boxes(true);
  other("select INBOX\nexpunge m0001\n");  // the UIDs are now 2 to kMessages
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(s->message_count, kMessages - 1);
    ASSERT_EQ(w->list()->count(), kMessages - 1);
    // Idle: the timer the first screen left runs.
    for (int i = 0; i < 1000 && s->uid_map_owed(); ++i) QTest::qWait(10);
    ASSERT_FALSE(s->uid_map_owed());
    ASSERT_TRUE(mail_uid_map_complete(s->stream));
    EXPECT_EQ(mail_uid_map_get(s->stream, 1), 2u);
    EXPECT_EQ(mail_uid_map_get(s->stream, kMessages - 1), uint32_t(kMessages));
    MivoMenuWindow* archive = open_archive(w);
    ASSERT_NE(archive, nullptr);
    other("select INBOX\nexpunge m0002\n");
    select_row(w, 1);  // m0003, never drawn
    archive->list()->drop_messages(DragRecord(DragRecord::messages, w->list()));
    EXPECT_EQ(w->status_pane_text().toStdString(), "Transfer completed");
  });
  EXPECT_EQ(changed_on_server(), "INBOX m0003 \\Deleted\nArchive m0003\n");
}

}  // namespace
