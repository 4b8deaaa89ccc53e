// A test fixture for the mail library: every global of the library is put
// back to its state at start before and after each test, and a recording
// callback handler is installed for the test's length.
#pragma once
#include <gtest/gtest.h>

#include "mailaccess/core/driver.h"
#include "mailaccess/tcp/tcp_tls.h"
#include "tests/support/recording_callbacks.h"

namespace mivo_test {

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() { reset_library(); }
  ~LibraryTest() override { reset_library(); }
  static void reset_library() {
    mail_library_reset();
    tls_reset();
  }

  RecordingCallbacks callbacks;
};

}  // namespace mivo_test
