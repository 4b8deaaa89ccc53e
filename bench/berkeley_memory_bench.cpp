// The memory and time of opening big local mailboxes, beside the floor of
// reading the file once (`grep -c '^From '`), at 10,000, 50,000 and 100,000
// messages (some 108, 540 and 1,080 MB): the open's peak resident memory
// (VmHWM) beside the file's size, its seconds beside grep's (medians of 3),
// and the rewrite after one flag change on the first message (everything
// after it is written again). The files are made at run time in a temporary
// directory and removed after. Options: --quick (2,000 to 10,000 messages);
// --before PROGRAM (this benchmark built from the build before): the rounds
// alternate the two builds on the same file and each figure is printed for
// both, with the medians and each round's ratio (new/before).
//
// A run with --before, 5 rounds, on a shared machine (load average near 9):
//   messages  file MB  peak MiB (before)  open s (before)  grep s  rewrite s (before)
//     10,000    108.4      6.7  (109.2)     0.090 (0.103)   0.041    0.572 (0.544)
//     50,000    542.1     26.3  (541.6)     0.451 (1.246)   0.196    2.863 (2.760)
//    100,000   1084.2     50.9 (1082.6)     0.890 (1.989)   0.357    5.433 (5.513)
// Peak 0.05x the file (before 1.05x) in every round; the open 0.36-0.87x the
// build before's and 2.2-2.5x grep, linear in the count; the rewrite after
// one flag 0.99-1.05x the build before's (per round 0.80-1.11). The profile
// of the open showed the kernel's copy of the read (a third of it), the RFC
// 822 size's line-end count and the text hash (both since made to take 16
// and 32 bytes a step); that of the rewrite, before a message whose status
// lines end its header was copied as it lies, the second read of every byte
// from the backup and its cutting up again.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_mailbox.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/flags.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"

namespace {

using mivo_bench::Measure;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// → -1 when grep did not count the file. Its output goes to a pipe: GNU grep
// stops at the first match when it writes to /dev/null.
double grep_seconds(const std::string& path) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    execlp("grep", "grep", "-c", "^From ", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char count[64];
  while (read(fds[0], count, sizeof count) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

Measure open_once(const std::string& path) {
  return mivo_bench::in_child([&](std::chrono::steady_clock::time_point* start) {
    *start = std::chrono::steady_clock::now();
    MAIL_STREAM* stream = mail_open(nullptr, path.c_str(), OP_SILENT, nullptr);
    return stream ? stream->nmsgs : 0u;  // the stream goes with the process
  });
}

Measure rewrite_once(const std::string& path) {
  return mivo_bench::in_child([&](std::chrono::steady_clock::time_point* start) {
    MAIL_STREAM* stream = mail_open(nullptr, path.c_str(), OP_SILENT, nullptr);
    if (!stream) return 0u;
    berkeley_setflag(stream, "1", "\\Flagged", 0);
    *start = std::chrono::steady_clock::now();
    mail_check_mailbox(stream);
    return stream->nmsgs;
  });
}

// One round's figures of one build.
struct Round {
  double open = 0;
  double peak = 0;
  double rewrite = 0;
  uint32_t messages = 0;
};

Round measure_here(const std::string& path) {
  Measure open = open_once(path);
  return {open.seconds, open.peak_mib, rewrite_once(path).seconds, open.count};
}

// The other build's round: that program run with --measure on the file.
Round measure_there(const std::string& program, const std::string& path) {
  std::fflush(stdout);
  std::string command = "'" + program + "' --measure '" + path + "'";
  Round r;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return r;
  if (std::fscanf(out, "%lf %lf %lf %u", &r.open, &r.peak, &r.rewrite, &r.messages) != 4) r = {};
  pclose(out);
  return r;
}

void print_ratios(const char* name, const std::vector<double>& here, const std::vector<double>& there) {
  std::printf("  %-10s new %8.3f  before %8.3f  new/before %5.2f  rounds:", name, median(here), median(there),
              median(here) / median(there));
  for (std::size_t i = 0; i < here.size(); ++i) std::printf(" %.2f", here[i] / there[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
    Round r = measure_here(argv[2]);
    std::printf("%.6f %.3f %.6f %u\n", r.open, r.peak, r.rewrite, r.messages);
    return 0;
  }
  bool quick = false;
  std::string before;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) before = argv[++i];
  }
  std::string dir = std::filesystem::temp_directory_path() / ("mivo-memory-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%9s %9s %10s %10s %8s %8s %8s %10s\n", "messages", "file MB", "peak MiB", "peak/file", "open s",
              "grep s", "open/grep", "rewrite s");
  for (int count : quick ? std::vector<int>{2000, 5000, 10000} : std::vector<int>{10000, 50000, 100000}) {
    std::string path = dir + "/box";
    mivo_bench::generate_mailbox(path, count);
    open_once(path);  // the first open's rewrite of UIDs and status lines comes with the first change
    rewrite_once(path);
    double mb = double(std::filesystem::file_size(path)) / 1e6;
    std::vector<double> opens, greps, peaks, rewrites, opens_before, peaks_before, rewrites_before;
    uint32_t messages = 0;
    for (int round = 0; round < (before.empty() ? 3 : 5); ++round) {
      greps.push_back(grep_seconds(path));
      Round here = measure_here(path);
      opens.push_back(here.open);
      peaks.push_back(here.peak);
      rewrites.push_back(here.rewrite);
      messages = here.messages;
      if (!before.empty()) {
        Round there = measure_there(before, path);
        opens_before.push_back(there.open);
        peaks_before.push_back(there.peak);
        rewrites_before.push_back(there.rewrite);
      }
    }
    double peak = median(peaks), open = median(opens), grep = median(greps);
    std::printf("%9u %9.1f %10.1f %10.3f %8.3f %8.3f %8.2f %10.3f\n", messages, mb, peak, peak * 1.048576 / mb,
                open, grep, open / grep, median(rewrites));
    if (!before.empty()) {
      print_ratios("peak MiB", peaks, peaks_before);
      print_ratios("open s", opens, opens_before);
      print_ratios("rewrite s", rewrites, rewrites_before);
    }
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
