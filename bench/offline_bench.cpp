// Disconnected work at scale: a checkpoint of a stream of 10,000 cached messages with headers,
// texts, envelopes and bodies written and restored, each timed; and 1,000 recorded flag changes
// played back against a private Dovecot on 127.0.0.1, as a ratio to one batched UID STORE of
// the same changes sent by a minimal raw client. Prints seconds, sizes and the ratio.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "bench/support/bench_cache.h"
#include "bench/support/bench_process.h"

namespace {

constexpr uint32_t MESSAGES = 10000;

constexpr uint32_t CHANGES = 1000;
constexpr int ROUNDS = 5;
const char* const USER = "testuser";
const char* const PASSWORD = "testpass";

class BenchCallbacks : public MailCallbacks {
 public:
  std::string path, record_path;
  void cachefile(MAIL_STREAM*, std::string& destination) override { destination = path; }
  bool restorefile(const char*, std::string& destination) override {
    destination = path;
    return true;
  }
  void recordfile(MAIL_STREAM*, std::string& destination) override { destination = record_path; }
  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = USER;
    password = PASSWORD;
  }
};

// Wall-clock and processor seconds of one piece of work: a busy machine stretches the first only.
struct Timer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  double wall_seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpu_seconds() const { return double(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- the Dovecot peer and the raw client ------------------------------------------------------

// Runs the peer script with its arguments → its standard output, empty when it failed.
std::string peer_script(const std::vector<std::string>& args) {
  std::string script = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/peers/dovecot-test.sh";
  std::vector<std::string> argv{"/bin/bash", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string text;
  return bench::run_program("/bin/bash", argv, text) ? text : "";
}

std::string numbered_messages(uint32_t count) {
  std::string box;
  for (uint32_t n = 1; n <= count; ++n)
    box += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: message " +
           std::to_string(n) + "\n\nText.\n\n";
  return box;
}

// Just enough IMAP to log in, select and send one command, waiting for its tagged answer.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  // Sends the command with the next tag → the whole answer up to and with its tagged line.
  std::string command(const std::string& text) {
    std::string tag = "r" + std::to_string(++tag_);
    std::string line = tag + " " + text + "\r\n";
    if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return "";
    return until(tag + " ");
  }
  std::string greeting() { return until("* OK"); }

 private:
  // Reads until a line begins with start.
  std::string until(const std::string& start) {
    std::string answer;
    for (;;) {
      size_t line_start = 0;
      for (size_t end; (end = answer.find("\r\n", line_start)) != std::string::npos; line_start = end + 2)
        if (answer.compare(line_start, start.size(), start) == 0) return answer;
      char buffer[4096];
      ssize_t n = fd_ < 0 ? -1 : recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      answer.append(buffer, size_t(n));
    }
  }
  int fd_ = -1;
  int tag_ = 0;
};

// The recorded flag changes played back, and the same changes as one batched store.
bool bench_playback(BenchCallbacks& callbacks, const std::string& work) {
  char dir[] = "/tmp/mivo-bench-dovecot-XXXXXX";
  if (!mkdtemp(dir) || chmod(dir, 0755) != 0) return false;
  std::string home = std::string(dir) + "/home/" + USER + "/mail";
  std::filesystem::create_directories(home);
  if (FILE* f = fopen((home + "/inbox").c_str(), "w")) {
    std::string box = numbered_messages(CHANGES);
    fwrite(box.data(), 1, box.size(), f);
    fclose(f);
  }
  std::string started = peer_script({"start", dir, "0", "mbox"});
  int port = 0;
  if (sscanf(started.c_str(), "%*d %d", &port) != 1) {
    std::fprintf(stderr, "Dovecot did not start\n");
    return false;
  }
  bool ok = false;
  {
    // The floor: every change in one command from a client that does nothing else; it reads the
    // same untagged answers as the library.
    RawClient raw(port);
    raw.greeting();
    raw.command(std::string("LOGIN ") + USER + " " + PASSWORD);
    raw.command("SELECT INBOX");
    std::string set = "1:" + std::to_string(CHANGES);
    mail_register_driver(&record_driver);
    mail_register_driver(&imap4_driver);
    callbacks.record_path = work + "/INBOX.rec";
    std::string name = "{127.0.0.1:" + std::to_string(port) + "}INBOX";
    MAIL_STREAM* stream = mail_open(nullptr, name.c_str(), OP_SILENT, nullptr);
    if (stream && stream->nmsgs == CHANGES) {
      mail_fetch_flag_data(stream, set.c_str(), 0);
      for (uint32_t n = 1; n <= CHANGES; ++n) mail_uid(stream, n);
      // A busy machine stretches single runs: the median of a few is reported.
      std::vector<double> batched, replayed, replayed_cpu;
      ok = true;
      for (int round = 0; round < ROUNDS && ok; ++round) {
        Timer timer;
        std::string stored = raw.command("UID STORE " + set + " +FLAGS (\\Flagged)");
        batched.push_back(timer.wall_seconds());
        raw.command("UID STORE " + set + " -FLAGS (\\Flagged)");
        mail_disconnect(stream);
        mail_enter_record_mode(stream, nullptr);
        mail_open(stream, name.c_str(), OP_RECORD | OP_SILENT, nullptr);
        mail_leave_record_mode(stream);
        // One record per message, as a user flags them one at a time while offline.
        uint32_t recorded = 0;
        for (uint32_t n = 1; n <= CHANGES && stream->record_stream; ++n)
          recorded += stream->driver->setflag(stream, std::to_string(n).c_str(), "\\Flagged", 0) ? 1 : 0;
        mail_open(stream, name.c_str(), OP_RECONNECT | OP_SILENT, nullptr);
        timer = Timer();
        long result = stream->record_stream ? -1 : mail_playback(stream);
        replayed.push_back(timer.wall_seconds());
        replayed_cpu.push_back(timer.cpu_seconds());
        raw.command("NOOP");  // takes in the other session's changes first
        std::string flagged = raw.command("SEARCH FLAGGED");
        size_t hits = 0;
        for (size_t at = flagged.find("* SEARCH"); at != std::string::npos && at < flagged.find("\r\n", at); ++at)
          hits += flagged[at] == ' ' ? 1 : 0;
        hits = hits ? hits - 1 : 0;
        if (round == 0)
          std::printf("playback: %u recorded flag changes, result %ld, %zu messages flagged on the server\n",
                      recorded, result, hits);
        ok = result >= 1 && result <= 3 && hits == CHANGES && stored.find(" OK") != std::string::npos &&
             !stream->record_stream;
        raw.command("UID STORE " + set + " -FLAGS (\\Flagged)");
      }
      if (ok) {
        double floor = median(batched), replay = median(replayed);
        std::printf("batched UID STORE (raw)    %7.3f s  (median of %d)\n", floor, ROUNDS);
        std::printf("playback                   %7.3f s  %6.2f x batched store (goal: 3), %.3f s processor\n",
                    replay, floor > 0 ? replay / floor : 0.0, median(replayed_cpu));
      } else {
        std::fprintf(stderr, "playback did not land every change\n");
      }
      if (!stream->record_stream) stream->checkpointed = 0;
      mail_close_stream(stream, 0);
    } else {
      std::fprintf(stderr, "the mailbox did not open\n");
      if (stream) mail_close_stream(stream, 0);
    }
    raw.command("LOGOUT");
  }
  peer_script({"stop", dir});
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok;
}

}  // namespace

int main() {
  char dir[] = "/tmp/mivo-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  BenchCallbacks callbacks;
  callbacks.path = std::string(dir) + "/INBOX.cache";
  mm_install_callbacks(&callbacks);
  MAIL_STREAM* stream = bench::cached_stream(MESSAGES);
  long code = 0;
  Timer timer;
  long saved = mail_checkpoint_save(stream, &code);
  double write = timer.wall_seconds(), write_cpu = timer.cpu_seconds();
  struct stat info {};
  stat(callbacks.path.c_str(), &info);
  timer = Timer();
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  double read = timer.wall_seconds(), read_cpu = timer.cpu_seconds();
  if (!saved || !restored || restored->nmsgs != MESSAGES) {
    std::fprintf(stderr, "checkpoint failed: code %ld\n", code);
    return 1;
  }
  std::printf("checkpoint: %u messages, %.1f MB file\n", MESSAGES, double(info.st_size) / 1e6);
  std::printf("write (committed)          %7.3f s  (%.3f s processor)\n", write, write_cpu);
  std::printf("restore                    %7.3f s  (%.3f s processor)\n", read, read_cpu);
  mail_close_stream(restored, 0);
  mail_close_stream(stream, 0);
  bool played = bench_playback(callbacks, dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return played ? 0 : 1;
}
