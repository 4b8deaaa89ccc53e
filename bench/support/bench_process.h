// Runs a program by argument list (no shell) and keeps what it printed.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

// argv[0] is the name the program sees → true when it ran and exited 0; out holds its output.
inline bool run_program(const std::string& program, const std::vector<std::string>& argv, std::string& out) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fd[1], 1);
    close(pipe_fd[0]);
    close(pipe_fd[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  close(pipe_fd[1]);
  out.clear();
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
