// Local mailbox files at scale, each beside its floor in the same run:
// - opening a 540 MB mailbox of 50,000 messages, beside `grep -c '^From '` of
//   the same file: seconds (median of 3), processor seconds (which a loaded
//   machine changes less) and the open's peak memory beside the file's size;
// - opening mailboxes of header-less messages ("From " lines only) of
//   12,500 to 100,000 messages: linear when the time doubles with the count;
// - appending a small message, beside writing and committing the same bytes
//   at the end of a file by hand.
// Options: --quick (a 54 MB mailbox), --headerless-max N.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_mailbox.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"

namespace {

using mivo_bench::generate_mailbox;
using mivo_bench::status_kb;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_seconds(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

// Runs the program and waits for it → its processor seconds.
double run(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    // Into a file it must write: GNU grep stops at its first match when its
    // output is /dev/null, which would time almost nothing.
    if (FILE* out = std::tmpfile()) dup2(fileno(out), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return cpu_seconds(usage);
}

uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

// In a child of its own, so that the peak memory is the open's alone: seconds, peak over RSS before.
struct Open {
  double seconds = 0;
  double cpu = 0;
  double peak_mb = 0;
  uint32_t messages = 0;
};

Open open_in_child(const std::string& path, long options) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Open result;
    long before = status_kb("VmRSS:");
    auto start = Clock::now();
    double cpu_start = own_cpu_seconds();
    MAIL_STREAM* stream = mail_open(nullptr, path.c_str(), options | OP_SILENT, nullptr);
    result.seconds = since(start);
    result.cpu = own_cpu_seconds() - cpu_start;
    result.peak_mb = double(status_kb("VmHWM:") - before) / 1024.0;
    result.messages = stream ? stream->nmsgs : 0;
    if (write(fds[1], &result, sizeof result) != ssize_t(sizeof result)) _exit(1);
    _exit(0);  // the stream goes with the process
  }
  close(fds[1]);
  Open result;
  if (read(fds[0], &result, sizeof result) != ssize_t(sizeof result)) result = {};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

void large_open(const std::string& dir, bool quick) {
  int count = quick ? 5000 : 50000;
  std::string path = dir + "/large";
  generate_mailbox(path, count);
  // The first open gives every message its UID and status lines; in a child, as
  // every open, so that this process's heap stays small and the peaks are the opens' own.
  Open first = open_in_child(path, 0);
  std::printf("first open (adds UIDs and status lines) %.3f s\n", first.seconds);
  double mb = double(file_size(path)) / 1e6;
  std::vector<double> grep, grep_cpu, ours, ours_cpu, peak;
  uint32_t messages = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    grep_cpu.push_back(run({"/usr/bin/grep", "-c", "^From ", path}));
    grep.push_back(since(start));
    Open o = open_in_child(path, 0);
    ours.push_back(o.seconds);
    ours_cpu.push_back(o.cpu);
    peak.push_back(o.peak_mb);
    messages = o.messages;
  }
  std::printf("open a %.0f MB mailbox of %u messages\n", mb, messages);
  std::printf("  grep -c '^From '       %7.3f s  (processor %.3f s)\n", median(grep), median(grep_cpu));
  std::printf("  our open               %7.3f s  %6.2f x grep   (processor %.3f s  %6.2f x grep)"
              "   peak memory %.0f MB = %.2f x the file\n",
              median(ours), median(ours) / median(grep), median(ours_cpu), median(ours_cpu) / median(grep_cpu),
              median(peak), median(peak) / mb);
  std::filesystem::remove(path);
}

void headerless_opens(const std::string& dir, int most) {
  std::printf("open a mailbox of header-less messages\n");
  double previous = 0;
  for (int count = 12500; count <= most; count *= 2) {
    std::string path = dir + "/headerless";
    {
      std::ofstream out(path, std::ios::binary);
      for (int n = 0; n < count; ++n) out << "From a@example.org Mon Jan  1 10:00:00 2024\n";
    }
    Open o = open_in_child(path, OP_READONLY);
    std::printf("  %6d messages  %7.3f s", count, o.seconds);
    if (previous > 0) std::printf("  %5.2f x the half", o.seconds / previous);
    std::printf("\n");
    previous = o.seconds;
    std::filesystem::remove(path);
  }
}

void appends(const std::string& dir) {
  const int count = 500;
  std::string message = "From: Sender <sender@example.org>\nTo: you@example.org\nSubject: appended\n\n";
  while (message.size() < 4096) message += std::string(72, 'a') + "\n";
  std::string ours = dir + "/appended", floor = dir + "/floor";
  std::ofstream(ours, std::ios::binary).flush();  // an empty file is an empty mailbox
  TEXT_SOURCE source;
  mail_text_source_init(&source, message.data(), uint32_t(message.size()));
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) mail_append_message(nullptr, ours.c_str(), nullptr, nullptr, &source);
  double append = since(start) / count;
  MAIL_STREAM* check = mail_open(nullptr, ours.c_str(), OP_SILENT | OP_READONLY, nullptr);
  std::printf("append a 4 KB message (%d times): %u messages in the mailbox\n", count, check ? check->nmsgs : 0);
  if (check) mail_close_stream(check, 0);
  std::string bytes = "From @here Mon Jul 15 09:05:03 2024\nStatus: O\nX-Status: \n" + message + "\n";
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = open(floor.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || fsync(fd) != 0) std::abort();
    close(fd);
  }
  double by_hand = since(start) / count;
  std::printf("  write and commit by hand %7.3f ms\n", by_hand * 1e3);
  std::printf("  our append               %7.3f ms  %6.2f x by hand\n", append * 1e3, append / by_hand);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int headerless_max = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--headerless-max") == 0 && i + 1 < argc) headerless_max = std::atoi(argv[++i]);
  }
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  char dir[] = "/tmp/mivo-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  appends(dir);
  headerless_opens(dir, headerless_max);
  large_open(dir, quick);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
