/*
 * Runs helper programs for tests without a shell. run_process forks and execs with a socket for
 * standard input and pipes for output, then feeds and drains them in a poll loop until the program
 * exits or its deadline passes. A close-on-exec pipe on descriptor 3 tells the parent whether
 * execve failed. DrivenPython keeps a Python child running for line-at-a-time exchanges through
 * two pipes. Liveness of processes and groups comes from /proc/PID/stat, where zombies count as
 * ended, and stop_process_group escalates from SIGTERM to SIGKILL.
 */
#include "tests/support/process.h"


#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace mivo_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string find_in_path(const std::string& name) {
  // Mirrors the usual PATH search: names with '/' are used as given, PATH defaults to
  // "/usr/bin:/bin", and an empty entry means the current directory, so "a::b" tries a/, ./ and
  // b/.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // The bare name is returned when nothing matches; execve then fails and the error comes back
  // through the exec pipe.
  return name;
}

// The caller's environment with the given names replaced or added.
std::vector<std::string> build_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // Comparing with "NAME=" keeps "PATH" from replacing "PATHEXT"; extras are appended in their
      // given order.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // The pointers point into the strings' buffers, so the strings must outlive the result and stay
  // unchanged; the trailing nullptr is what execve expects.
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is available; closes the descriptor at end of file or on error.
void drain(int& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    // Needs a non-blocking descriptor: EAGAIN means nothing more for now, and the descriptor stays
    // open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or a hard error sets fd to -1, so the loop stops polling it.
    close_fd(fd);
    return;
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Reported as the shells do: SIGKILL (9) gives 137. Any other status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  std::vector<std::string> args = argv;
  std::string program = find_in_path(argv[0]);
  std::vector<std::string> env = build_env(options.env);
  std::vector<char*> c_args = c_strings(args);
  // Arguments and environment are built before fork so the child needs no allocation.
  std::vector<char*> c_env = c_strings(env);

  // Standard input is a socket so that writing to a program that has ended
  // gives an error (MSG_NOSIGNAL) instead of SIGPIPE.
  int in[2], out[2], err[2], exec_err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    result.error = std::string("socketpair: ") + std::strerror(errno);
    return result;
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(exec_err, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the test may run threads.
    dup2(in[1], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Nothing else of the test's may stay open in a server the program leaves
    // running: an inherited socket would keep a connection alive after the test closed it.
    dup2(exec_err[1], 3);
    // dup2 clears close-on-exec, so it is set again: a successful exec closes descriptor 3 and the
    // parent reads end of file.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    // Closes every descriptor from 4 upward, which covers all the test's sockets and files.
    close_range(4, ~0U, 0);
    execve(program.c_str(), c_args.data(), c_env.data());
    int e = errno;
    ssize_t ignored = write(3, &e, sizeof e);
    (void)ignored;
    // _exit skips exit handlers and stdio flushing in the forked copy of the test.
    _exit(127);
  }
  // The parent drops the child's ends so end of file arrives once the child and its descendants
  // close theirs.
  close(in[1]);
  close(out[1]);
  close(err[1]);
  close(exec_err[1]);
  int exec_errno = 0;
  // Blocks until exec succeeds (0 bytes, end of file) or fails (a whole int).
  ssize_t got = read(exec_err[0], &exec_errno, sizeof exec_errno);
  close(exec_err[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    // The failed child is reaped; exit_code stays -1.
    waitpid(pid, nullptr, 0);
    close(in[0]);
    close(out[0]);
    close(err[0]);
    result.error = "cannot run " + program + ": " + std::strerror(exec_errno);
    return result;
  }

  int fd_in = in[0], fd_out = out[0], fd_err = err[0];
  // Non-blocking ends keep drain and send from stalling the loop.
  fcntl(fd_in, F_SETFL, O_NONBLOCK);
  fcntl(fd_out, F_SETFL, O_NONBLOCK);
  fcntl(fd_err, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With no input, the program sees end of file on standard input at once.
  if (options.input.empty()) shutdown(fd_in, SHUT_WR);

  auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  int status = 0;
  bool exited = false;
  while (!exited) {
    pollfd fds[3];
    nfds_t count = 0;
    if (fd_out >= 0) fds[count++] = {fd_out, POLLIN, 0};
    if (fd_err >= 0) fds[count++] = {fd_err, POLLIN, 0};
    bool want_write = fd_in >= 0 && written < options.input.size();
    if (want_write) fds[count++] = {fd_in, POLLOUT, 0};
    // Short slices: a program may end while a child of its own still holds the pipes.
    if (count > 0)
      poll(fds, count, 100);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));

    if (fd_out >= 0) drain(fd_out, result.out);
    if (fd_err >= 0) drain(fd_err, result.err);
    if (want_write) {
      ssize_t n = send(fd_in, options.input.data() + written, options.input.size() - written,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<size_t>(n);
      // A hard error, such as the program having closed its input, or a complete write ends
      // writing; setting written to the full size stops further attempts.
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
          written == options.input.size()) {
        shutdown(fd_in, SHUT_WR);
        written = options.input.size();
      }
    }
    // Exit is checked after draining in every slice, and the final drain below collects the rest.
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (!exited && Clock::now() > deadline) {
      // Only the program itself is killed, not processes it started; exit_code then becomes -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timed_out = true;
      result.error = "timed out after " + std::to_string(options.timeout_ms) + " ms: " + argv[0];
      break;
    }
  }
  // What the program wrote before it ended is still in the pipes.
  if (fd_out >= 0) drain(fd_out, result.out);
  if (fd_err >= 0) drain(fd_err, result.err);
  close_fd(fd_in);
  close_fd(fd_out);
  close_fd(fd_err);
  result.exit_code = result.timed_out ? -1 : decode_status(status);
  return result;
}

ProcessResult run_python(const std::string& code, const std::vector<std::string>& args,
                         const std::string& input, int timeout_ms) {
  // The code goes in as the -c argument, so Python's sys.argv[0] is "-c" and the args follow.
  std::vector<std::string> argv = {kPython, "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.input = input;
  options.timeout_ms = timeout_ms;
  options.env = {{"PYTHONDONTWRITEBYTECODE", "1"}, {"PYTHONIOENCODING", "utf-8"}};
  return run_process(argv, options);
}

namespace {

// State letter and process group of a process, from /proc/PID/stat.  The
// process may end while it is read: that is a plain "no".
bool read_stat(pid_t pid, char& state, pid_t& pgid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  std::string stat(buf, static_cast<size_t>(n));
  // The command name may contain spaces and parentheses, so parsing starts after the last ')'.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  // After "comm)": state, ppid, pgrp.
  const char* rest = stat.c_str() + paren + 2;
  int ppid = 0, group = 0;
  if (std::sscanf(rest, "%c %d %d", &state, &ppid, &group) != 3) return false;
  pgid = group;
  return true;
}

}  // namespace

bool process_alive(pid_t pid) {
  char state = 0;
  pid_t pgid = 0;
  // 'Z' is a zombie and 'X' a dead process; both count as ended.
  return pid > 0 && read_stat(pid, state, pgid) && state != 'Z' && state != 'X';
}

bool process_group_alive(pid_t pgid) {
  if (pgid <= 0) return false;
  DIR* proc = opendir("/proc");
  // Without /proc only the leader can be checked.
  if (!proc) return process_alive(pgid);
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char state = 0;
    pid_t group = 0;
    // Scans every numeric /proc entry and stops at the first live member of the group.
    if (read_stat(static_cast<pid_t>(pid), state, group) && group == pgid && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool stop_process_group(pid_t pgid, int grace_ms) {
  if (pgid <= 0) return true;
  // When signalling the group fails, for example because pgid leads no group, the single process
  // is signalled instead.
  if (kill(-pgid, SIGTERM) != 0) kill(pgid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::milliseconds(grace_ms);
  while (Clock::now() < deadline) {
    // Done only when both the leader and every member of the group are gone; polled every 10 ms.
    if (!process_alive(pgid) && !process_group_alive(pgid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (kill(-pgid, SIGKILL) != 0) kill(pgid, SIGKILL);
  // After SIGKILL, up to 100 checks of 10 ms each, about one more second.
  for (int i = 0; i < 100; ++i) {
    if (!process_alive(pgid) && !process_group_alive(pgid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t fork_settled() { return ::fork(); }

DrivenPython::DrivenPython(const std::string& code, const std::vector<std::string>& args) {
  int in[2], out[2];
  // On a pipe failure pid_ stays -1, so started() reports false.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> words = {kPython, "-c", code};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // kPython is spawned by its path with no PATH search, in the caller's unchanged environment.
  if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

DrivenPython::~DrivenPython() {
  // The pipes are closed first so Python sees end of file, then it is killed anyway and reaped.
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string DrivenPython::line() {
  std::string text;
  char c = 0;
  while (text.empty() || text.back() != '\n') {
    pollfd p{from_, POLLIN, 0};
    // Reads one byte at a time so nothing past the newline is consumed. Each byte may wait 60 s,
    // and on end of file, error or time-out any partial line is dropped.
    if (from_ < 0 || poll(&p, 1, 60000) != 1 || ::read(from_, &c, 1) != 1) return "";
    text += c;
  }
  return text;
}

bool DrivenPython::say(const std::string& text) {
  // One write only; a short write counts as failure and is not retried.
  return to_ >= 0 && ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int DrivenPython::wait_exit() {
  int status = 0;
  // Blocks with no time limit.
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  // Clearing pid_ keeps the destructor from killing and reaping it again; death by a signal gives
  // -1.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mivo_test
