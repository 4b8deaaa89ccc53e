// The main of the tiling-desktop tests: a private 1920 x 1080 X server that
// i3 manages, the program at a scale of 2 on it, then the tests in one
// QApplication. Without Xvfb or i3 the tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "tests/desktop/tiling/i3_session.h"
#include "tests/desktop/tiling/tiling_desktop.h"
#include "tests/desktop/xvfb_desktop.h"
#include "tests/support/temp_dir.h"

// Read by AddressSanitizer before main, under the options of the environment.
extern "C" const char* __asan_default_options() {
  return "suppressions=" MIVO_SOURCE_DIR "/tests/desktop/asan.supp";
}

// libdbus keeps a buffer of the session bus connection Qt's platform code
// opens until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  mivo_test::TempDir runtime("mivo-tiling");
  chmod(runtime.path().c_str(), 0700);
  mivo_test::XvfbDesktop desktop;
  mivo_test::I3Session i3;
  if (mivo_test::XvfbDesktop::installed() && mivo_test::I3Session::installed()) {
    if (!desktop.start_bare(1920, 1080)) {
      std::fprintf(stderr, "tiling_desktop_tests: %s\n", desktop.error().c_str());
      return 1;
    }
    if (!i3.start(desktop.display(), runtime.path())) {
      std::fprintf(stderr, "tiling_desktop_tests: %s\n", i3.error().c_str());
      return 1;
    }
    mivo_test::tiling_display = desktop.display();
    setenv("DISPLAY", desktop.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("QT_SCALE_FACTOR", "2", 1);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  i3.stop();
  desktop.stop();
  return status;
}
