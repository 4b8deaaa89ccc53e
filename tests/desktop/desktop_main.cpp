// The main of the scaled-desktop tests: the program as a new user met it on
// desktops unlike the developers' — a private X server with panels, a scale
// of 1.5, a "monospace" that names a proportional font — then the tests in
// one QApplication on it. Without Xvfb the tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "tests/desktop/scaled_desktop.h"
#include "tests/desktop/xvfb_desktop.h"
#include "tests/support/temp_dir.h"

namespace {

// "monospace" is replaced by a proportional family before the system's own
// rules run, as on a desktop whose preferred monospaced fonts are missing.
const char* kFontConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="assign" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
</fontconfig>
)";

}  // namespace

// Read by AddressSanitizer before main, under the options of the environment.
extern "C" const char* __asan_default_options() {
  return "suppressions=" MIVO_SOURCE_DIR "/tests/desktop/asan.supp";
}

// libdbus keeps a buffer of the session bus connection Qt's platform code
// opens until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests without a display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  mivo_test::TempDir runtime("mivo-desktop");
  chmod(runtime.path().c_str(), 0700);  // as a runtime directory must be
  mivo_test::XvfbDesktop desktop;
  if (mivo_test::XvfbDesktop::installed()) {
    if (!desktop.start()) {
      std::fprintf(stderr, "desktop_tests: %s\n", desktop.error().c_str());
      return 1;
    }
    mivo_test::scaled_desktop_display = desktop.display();
    setenv("DISPLAY", desktop.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("QT_SCALE_FACTOR", "1.5", 1);
  mivo_test::write_file(runtime.file("fonts.conf"), kFontConfig);
  setenv("FONTCONFIG_FILE", runtime.file("fonts.conf").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  desktop.stop();
  return status;
}
