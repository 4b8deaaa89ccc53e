// The application's side of the Outbox window: made at start-up, shown with
// its list, and a queue file that cannot be read or changed set aside with the
// mail it holds, never emptied.
#include <gtest/gtest.h>

#include <QListWidget>
#include <string>

#include "mailsession/outbox_file.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/tools/outbox_window.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

class OutboxWindowApp : public ::testing::Test {
 protected:
  OutboxWindowApp() { mivo_test::use_home(home.path()); }
  mivo_test::ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}};
  mivo_test::TempDir home{"mivo-outbox-app"};
  mivo_test::DialogAnswers answers;
};

TEST_F(OutboxWindowApp, SetAsideKeepsTheQueuedMailAndStartsAFreshQueue) {
  const std::string golden = mivo_test::read_file(std::string(MIVO_FIXTURES_DIR) + "/outbox/mivopend.usr");
  mivo_test::write_file(outbox_queue_path(), golden);
  MivoApp app;
  app.open_outgoing_queue();
  app.create_outbox_window();
  ASSERT_NE(app.outbox_window(), nullptr);
  ASSERT_NE(app.outbox(), nullptr);
  app.show_outbox_window();
  EXPECT_TRUE(app.outbox_window()->isVisible());
  EXPECT_GT(app.outbox_window()->list()->count(), 0);

  answers.answer_ok_boxes(true);
  app.outbox_window()->discard_queue();
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_NE(answers.box_texts()[0].find("could not be read or changed"), std::string::npos);
  EXPECT_EQ(mivo_test::read_file(outbox_queue_path() + ".bad"), golden);  // nothing lost
  ASSERT_NE(app.outbox(), nullptr);
  EXPECT_EQ(app.outbox()->has_entries(), 0);  // queueing goes on in a fresh file
  EXPECT_EQ(app.outbox_window()->list()->count(), 0);
  app.shut_down();
  EXPECT_EQ(app.outbox_window(), nullptr);
}

}  // namespace
