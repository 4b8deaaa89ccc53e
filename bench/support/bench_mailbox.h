// Mailbox files made at run time for the local-mailbox benches, and the
// measures they share: a child process per measure, so that each peak is its own.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace mivo_bench {

// Kilobytes of a /proc/self/status line ("VmRSS:", "VmHWM:").
inline long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// count messages of about 10.8 kB each (50,000 make some 540 MB).
inline void generate_mailbox(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary);
  std::string line(72, 'x');
  line += '\n';
  std::string body;
  for (int i = 0; i < 145; ++i) body += line;
  for (int n = 1; n <= count; ++n) {
    out << "From sender" << n << "@example.org Sun Dec 14 09:05:03 1997\n"
        << "From: Sender " << n << " <sender" << n << "@example.org>\nTo: you@example.org\n"
        << "Subject: generated message " << n << "\nDate: Sun, 14 Dec 1997 09:05:03 +0100\n"
        << "Message-ID: <" << n << "@example.org>\n\n"
        << body << "\n";
  }
}

// What a measure in a child gave: seconds of its timed part and the peak
// resident memory (VmHWM) over what the child had before it.
struct Measure {
  double seconds = 0;
  double peak_mib = 0;
  uint32_t count = 0;
};

// Runs work in a child; work times its own part with *start and returns a count.
inline Measure in_child(const std::function<uint32_t(std::chrono::steady_clock::time_point*)>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Measure m;
    long before = status_kb("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    m.count = work(&start);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_mib = double(status_kb("VmHWM:") - before) / 1024.0;
    if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof m) != ssize_t(sizeof m)) m = {};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return m;
}

}  // namespace mivo_bench
