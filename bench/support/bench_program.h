// What the benchmarks of the program's windows share: a relay that keeps the commands the
// program sent so a raw client can replay them as the floor, the answers to the login and
// to message boxes, a fresh home with settings pointing at a server, and the test that the
// first screen of list lines is there.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QDialog>
#include <QLineEdit>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_imap.h"
#include "mailsession/login/login_dialog.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace bench {

// Relays connections from a loopback port to the server and keeps the bytes
// each client sent, so the commands of a phase can be replayed.
class Relay {
 public:
  explicit Relay(int server_port) : server_port_(server_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : pipes_) t.join();
  }
  int port() const { return port_; }

  // The bytes every connection sent, in the order the connections came.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int client = accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;
      int server = bench::connect_loopback(server_port_);
      if (server < 0) {
        close(client);
        continue;
      }
      size_t slot;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = sent_.size();
        sent_.emplace_back();
      }
      pipes_.emplace_back([this, client, server, slot] { pipe(client, server, slot); });
    }
  }
  void pipe(int client, int server, size_t slot) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (!stop_ && poll(fds, 2, 100) >= 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) goto done;
        if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          sent_[slot].append(buffer, size_t(got));
        }
        int to = i == 0 ? server : client;
        for (ssize_t off = 0; off < got;) {
          ssize_t n = send(to, buffer + off, size_t(got - off), MSG_NOSIGNAL);
          if (n <= 0) goto done;
          off += n;
        }
      }
    }
  done:
    close(client);
    close(server);
  }

  int server_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// A line that begins a command: a tag (letters, then digits) and a blank.
// Continuation lines (literal data, AUTHENTICATE steps) have no blank after
// such a token, or come inside a literal.
inline bool starts_command(const std::string& bytes, size_t pos) {
  size_t i = pos;
  while (i < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[i]))) ++i;
  size_t letters = i - pos;
  while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i]))) ++i;
  return letters > 0 && i > pos + letters && i < bytes.size() && bytes[i] == ' ';
}

// Splits what a client sent into its commands, each with its literals and
// continuation lines.
inline std::vector<std::string> split_commands(const std::string& bytes) {
  std::vector<std::string> commands;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) break;
    end += 2;
    if (commands.empty() || starts_command(bytes, pos)) commands.emplace_back();
    std::string& current = commands.back();
    current.append(bytes, pos, end - pos);
    pos = end;
    // A literal's bytes belong to the line before them, whatever they hold.
    size_t open = current.rfind('{');
    if (current.size() >= 5 && current[current.size() - 3] == '}' && open != std::string::npos) {
      size_t count = std::min<size_t>(std::strtoul(current.c_str() + open + 1, nullptr, 10), bytes.size() - pos);
      current.append(bytes, pos, count);
      pos += count;
    }
  }
  return commands;
}

// Answers the login as the user would and every box with OK.
class BenchAnswers : public ModalAnswerer {
 public:
  BoxAnswer answer_box(const std::string&, const std::string& text, BoxKind) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    return BoxAnswer::ok;
  }
  int answer_dialog(QDialog* dialog) override {
    auto* login = dynamic_cast<LoginDialog*>(dialog);
    if (!login) return QDialog::Rejected;
    login->user_edit()->setText(bench::user);
    login->password_edit()->setText(bench::password);
    login->accept();
    return login->result();
  }
};

// The rows the list shows now: every one has its header line.
inline bool screen_fetched(MsgScrollingList* list) {
  if (list->count() == 0 || list->pending_fetch_row() >= 0) return false;
  QModelIndex top = list->indexAt(QPoint(1, 1));
  QModelIndex bottom = list->indexAt(QPoint(1, list->viewport()->height() - 2));
  int first = top.isValid() ? top.row() : 0;
  int last = bottom.isValid() ? bottom.row() : list->count() - 1;
  for (int r = first; r <= last; ++r) {
    MsgEntry* e = list->entry_at_row(r);
    if (!e || !e->fetched()) return false;
  }
  return true;
}

// Processor seconds this process has used.
inline double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A fresh home for the program, its settings pointing at port.
inline void prepare_home(const std::string& home, int port, bool debug) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config/mivo");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  std::ofstream(home + "/.config/mivo/MIVO4.INI")
      << "[init]\nMailServer=127.0.0.1:" << port << "\nUsername=testuser\nDebug=" << (debug ? 1 : 0)
      << "\nExitConfirm=0\nSaveCacheExit=0\n";
}

}  // namespace bench
