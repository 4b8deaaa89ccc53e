// Running helper programs from tests: the peer scripts, and Debian's Python as
// an oracle (imaplib, mailbox, email), without a shell and never unbounded in time.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace mivo_test {

struct ProcessOptions {
  std::string input;                                     // written to the program's standard input
  std::vector<std::pair<std::string, std::string>> env;  // set for the program only
  int timeout_ms = 60000;                                // then the program is killed
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by a signal; -1 when it did not start or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
  std::string error;  // why it did not start, or "timed out after N ms"
};

// Runs argv[0] (searched in PATH when it has no "/") with its arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The Python that sees Debian's packages; a python3 earlier in PATH may not.
inline constexpr const char* kPython = "/usr/bin/python3";

// Runs Python code (as with "python3 -c CODE ARGS..."); sys.argv[1:] are args.
ProcessResult run_python(const std::string& code, const std::vector<std::string>& args = {},
                         const std::string& input = "", int timeout_ms = 60000);

// Python running CODE with ARGS and held running, driven a line at a time through its standard
// input and output; killed when it goes.
class DrivenPython {
 public:
  DrivenPython(const std::string& code, const std::vector<std::string>& args);
  DrivenPython(const DrivenPython&) = delete;
  DrivenPython& operator=(const DrivenPython&) = delete;
  ~DrivenPython();
  bool started() const { return pid_ > 0; }
  // The next line it prints, with its line end ("" when it ended or took a minute).
  std::string line();
  // Writes text to its standard input → false when it could not.
  bool say(const std::string& text);
  // Waits for it to end → its exit code; -1 when it did not end by itself.
  int wait_exit();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// fork() for a child that goes on running the library rather than exec'ing.
// The library runs no threads of its own, so no allocator lock can be held at the fork.
pid_t fork_settled();

// True while the process runs; a zombie waiting for its reaper counts as ended.
bool process_alive(pid_t pid);

// True while any process of the group runs (zombies do not count).
bool process_group_alive(pid_t pgid);

// Sends SIGTERM to the group (or to the process when it leads none), waits up to
// grace_ms for every member to end, then kills what is left.  True when none is left.
bool stop_process_group(pid_t pgid, int grace_ms = 5000);

}  // namespace mivo_test
