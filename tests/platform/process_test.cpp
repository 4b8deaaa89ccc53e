// Helper programs run from tests: exit codes, output, input and bounded time.
#include "tests/support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace mivo_test {
namespace {

TEST(RunPythonTest, GivesExitCodeOutputAndReadsInput) {
  // The script gets "arg" as argv[1] and "some input" on stdin; print joins its two parts with a
  // space and adds a newline, and the exit code is 3.
  ProcessResult r = run_python("import sys\nprint(sys.argv[1], sys.stdin.read().upper())\nsys.exit(3)",
                               {"arg"}, "some input");
  // On failure, the child's stderr and the runner's own error are printed.
  EXPECT_EQ(r.exit_code, 3) << r.err << r.error;
  EXPECT_EQ(r.out, "arg SOME INPUT\n");
}

TEST(RunPythonTest, SeesDebianModules) {
  // All four modules must import in the interpreter that run_python starts.
  ProcessResult r = run_python("import imaplib, mailbox, email, aiosmtpd; print('ok')");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST(RunProcessTest, ReportsAProgramThatCannotStart) {
  ProcessResult r = run_process({"/nonexistent/program"});
  // A program that cannot start gives exit code -1 and an error naming its path.
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_NE(r.error.find("/nonexistent/program"), std::string::npos) << r.error;
}

TEST(RunProcessTest, KillsAProgramThatOverrunsItsTime) {
  ProcessOptions options;
  options.timeout_ms = 300;
  // 300 ms against a 30 s sleep: the runner kills the child, sets timed_out and reports exit code
  // -1.
  ProcessResult r = run_process({"sleep", "30"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
}

TEST(RunProcessTest, SetsEnvironmentAndKeepsStderrApart) {
  ProcessOptions options;
  options.env = {{"MIVO_PROBE", "value"}};
  // The variable is added to the child's environment, and stdout and stderr are collected
  // separately.
  ProcessResult r = run_process({"sh", "-c", "echo \"$MIVO_PROBE\"; echo oops >&2; exit 1"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "value\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProcessTest, TheProgramInheritsNoOtherDescriptor) {
  int fd = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a library socket may be
  ASSERT_GE(fd, 3);
  std::string probe = "/proc/self/fd/" + std::to_string(fd);
  // The shell checks the same descriptor number through /proc/self/fd. An exit code of 1 means it
  // is not open in the child, so run_process closes descriptors beyond the standard ones.
  ProcessResult r = run_process({"sh", "-c", "test -e " + probe});
  close(fd);
  EXPECT_EQ(r.exit_code, 1) << probe << " is open in the program";
}

}  // namespace
}  // namespace mivo_test
