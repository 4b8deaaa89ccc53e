// The library's layers: the core and the system layer include nothing above
// them; the disconnected-work layer and the default mailbox format register
// with them instead, with no call from the program needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/os.h"
#include "tests/support/recording_callbacks.h"

namespace {

// Each file in the core and os source directories is read line by line, and every line that starts
// with "#include" must name none of the directories listed in above.
TEST(Layering, CoreAndSystemLayerIncludeNothingAboveThem) {
  const std::vector<std::string> above = {"mailaccess/offline/", "mailaccess/drivers/", "mailaccess/smtp/",
                                          "mailaccess/attachfmt/", "mailaccess/tcp/", "mailsession/",
                                          "shell/", "msgwindows/"};
  namespace fs = std::filesystem;
  std::size_t files = 0;
  for (const char* layer : {"core", "os"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(MIVO_SOURCE_DIR) / "mailaccess" / layer)) {
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        // Passing 0 as the position makes rfind match only at the start of the line, so indented
        // or commented-out includes are not checked.
        if (line.rfind("#include", 0) != 0) continue;
        for (const std::string& bad : above)
          EXPECT_EQ(line.find(bad), std::string::npos) << entry.path().filename() << ": " << line;
      }
    }
  }
  // The lower bound keeps the test from passing vacuously when MIVO_SOURCE_DIR points at a
  // directory with few or no files.
  EXPECT_GT(files, 10u);
}

// Nothing in this test registers anything, so both pointers must already be in place before the
// test body runs.
TEST(Layering, TheOfflineLayerAndTheDefaultFormatAreThereWithoutACall) {
  ASSERT_NE(mail_offline(), nullptr);
  EXPECT_EQ(mail_offline()->playback, &playback);
  EXPECT_EQ(os_default_prototype()->driver, &berkeley_driver);
}

// The saved registration is put back at the end so that later tests in the same process still find
// the offline layer.
TEST(Layering, WithoutTheOfflineLayerTheCallsSaySo) {
  const MAIL_OFFLINE* saved = mail_offline();
  mail_register_offline(nullptr);
  mivo_test::RecordingCallbacks callbacks;
  MAIL_STREAM stream{};
  stream.nmsgs = 1;
  long code = 0;
  EXPECT_EQ(mail_playback(&stream), MAIL_PLAYBACK_UNAVAILABLE);
  EXPECT_EQ(mail_checkpoint_save(&stream, &code), 0);
  EXPECT_EQ(code, CHECKPOINT_UNAVAILABLE);
  EXPECT_EQ(mail_checkpoint_restore("INBOX", &code), nullptr);
  EXPECT_EQ(mail_checkpoint_discard(&stream), 0);
  // Between them, the four calls raise three MM_ERROR reports.
  EXPECT_EQ(callbacks.reports(MM_ERROR).size(), 3u);
  mail_register_offline(saved);
}

}  // namespace
