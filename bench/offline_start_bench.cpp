// Starting offline from the checkpoint cache at 10,000 and 50,000 messages: a
// session restores its mailbox from the checkpoint file into recording and forms
// the first screen of list lines (the newest 30), as a ratio to reading the same
// file as cat does. Prints seconds and the ratio for each size, in this process
// and in a fresh one.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_cache.h"
#include "bench/support/bench_process.h"
#include "bench/support/bench_read.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_offline.h"

namespace {

constexpr long SCREEN_LINES = 30;
constexpr int ROUNDS = 3;
const char* const MAILBOX = "{127.0.0.1}INBOX";

class BenchApp : public SessionApp {
 public:
  std::string settings_path() override { return ini; }
  bool all_sessions_recording() override { return false; }
  void debug_append(const char* text) override {
    if (getenv("MIVO_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", text);
  }
  std::string ini;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file whole into memory, keeping its bytes, as a program that wants them would.
double read_whole_file_seconds(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  struct stat info {};
  ::fstat(fileno(f), &info);
  std::unique_ptr<char[]> bytes(new char[size_t(info.st_size) + 1]);
  size_t total = std::fread(bytes.get(), 1, size_t(info.st_size), f);
  std::fclose(f);
  if (total != size_t(info.st_size) || total == 0) return -1;
  return seconds_since(start);
}

// Runs this program anew with a child task ("start", "read PATH") → the seconds it printed.
// A program starting offline meets its checkpoint in a fresh process, where everything it
// keeps lands in memory never used before.
double in_child(const std::vector<std::string>& task) {
  std::vector<std::string> argv{"offline_start_bench", "--child"};
  argv.insert(argv.end(), task.begin(), task.end());
  std::string text;
  double seconds = -1;
  if (!bench::run_program("/proc/self/exe", argv, text) || std::sscanf(text.c_str(), "%lf", &seconds) != 1) return -1;
  return seconds;
}

// The library's restore alone → seconds (the stream is freed again).
double library_restore_seconds() {
  auto start = std::chrono::steady_clock::now();
  long code = 0;
  MAIL_STREAM* restored = mail_checkpoint_restore(MAILBOX, &code);
  const double elapsed = seconds_since(start);
  if (!restored) return -1;
  restored->checkpointed = 0;
  mail_close_stream(restored, 0);
  return elapsed;
}

// Restore and the first screen of list lines → seconds, or -1 on failure.
double start_offline_seconds() {
  auto start = std::chrono::steady_clock::now();
  MailSession session(nullptr, MAILBOX);
  session.offline_state.assume_offline(true);
  if (!session.restore_cache(MAILBOX)) {
    std::fprintf(stderr, "no restore\n");
    return -1;
  }
  const long count = session.message_count;
  std::string sender, date, subject;
  bool cached = false;
  for (long m = count; m > count - SCREEN_LINES && m > 0; --m)
    if (!session.list_line(m, sender, date, subject, cached)) {
      std::fprintf(stderr, "no list line for %ld of %ld\n", m, count);
      return -1;
    }
  const double elapsed = seconds_since(start);
  return elapsed;
}

// The cached stream with the list-line information a listed mailbox holds.
MAIL_STREAM* listed_stream(uint32_t messages) {
  MAIL_STREAM* stream = bench::cached_stream(messages);
  for (uint32_t n = 1; n <= messages; ++n) {
    SHORT_INFO& info = mail_lelt(stream, n)->short_info;
    if (!info.date) info.date = bench::copy("14-Dec-1997 09:05:03 +0100");
    if (!info.personal) info.personal = bench::copy("Sender " + std::to_string(n));
    if (!info.mailbox) info.mailbox = bench::copy("sender" + std::to_string(n));
    if (!info.host) info.host = bench::copy("example.org");
    if (!info.body_type) info.body_type = bench::copy("MULTIPART");
    if (!info.size) info.size = bench::copy("2400");
  }
  return stream;
}

// The checkpoint a disconnect leaves behind.
bool write_checkpoint(uint32_t messages) {
  MAIL_STREAM* stream = listed_stream(messages);
  MailSession writer(nullptr, MAILBOX);
  writer.stream = stream;
  writer.bind_stream_context(stream);
  long code = 0;
  if (mail_checkpoint_save(stream, &code)) return true;
  std::fprintf(stderr, "checkpoint failed: code %ld\n", code);
  return false;
}

bool run(uint32_t messages) {
  if (!write_checkpoint(messages)) return false;
  BenchApp& app = static_cast<BenchApp&>(session_app());
  struct stat info {};
  ::stat(offline_stored_file(app.ini, offline_cache_section, MAILBOX).c_str(), &info);
  double best_read = 1e9, best_start = 1e9, best_library = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string path = offline_stored_file(app.ini, offline_cache_section, MAILBOX);
    const double read = bench::read_as_cat_seconds(path);
    best_library = std::min(best_library, library_restore_seconds());
    const double started = start_offline_seconds();
    if (read < 0 || started < 0) {
      std::fprintf(stderr, "restore failed (round %d, %s: read %.3f, start %.3f)\n", round, path.c_str(), read, started);
      return false;
    }
    best_read = std::min(best_read, read);
    best_start = std::min(best_start, started);
    // Each start records anew on the same cache.
    offline_remove_files(app.ini, MAILBOX);
    if (!write_checkpoint(messages)) return false;
  }
  std::printf(
      "%6u messages, %6.1f MB checkpoint: read as cat %.3f s, library restore %.3f s, offline start to first screen "
      "%.3f s, ratio %.2f\n",
      messages, double(info.st_size) / 1e6, best_read, best_library, best_start, best_start / best_read);
  double first_start = 1e9, first_read = 1e9, first_cat = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string path = offline_stored_file(app.ini, offline_cache_section, MAILBOX);
    const double started = in_child({"start"});
    const double read = in_child({"read", path});
    const double cat = in_child({"cat", path});
    if (read < 0 || started < 0 || cat < 0) {
      std::fprintf(stderr, "restore in a new process failed (round %d: read %.3f, cat %.3f, start %.3f)\n", round, read,
                   cat, started);
      return false;
    }
    first_start = std::min(first_start, started);
    first_read = std::min(first_read, read);
    first_cat = std::min(first_cat, cat);
    offline_remove_files(app.ini, MAILBOX);
    if (!write_checkpoint(messages)) return false;
  }
  std::printf(
      "%6u messages, each in a new process: read as cat %.3f s, read whole into new memory %.3f s, offline start to "
      "first screen %.3f s, ratio to cat %.2f\n",
      messages, first_cat, first_read, first_start, first_start / first_cat);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = argc > 2 && std::strcmp(argv[1], "--child") == 0;
  char dir[] = "/tmp/mivo-offline-start-XXXXXX";
  if (child) {
    // The parent's files: its directory came down in the environment.
    if (std::strcmp(argv[2], "read") == 0 && argc > 3) {
      std::printf("%.6f\n", read_whole_file_seconds(argv[3]));
      return 0;
    }
    if (std::strcmp(argv[2], "cat") == 0 && argc > 3) {
      std::printf("%.6f\n", bench::read_as_cat_seconds(argv[3]));
      return 0;
    }
  } else {
    if (!mkdtemp(dir)) return 1;
    setenv("XDG_DATA_HOME", dir, 1);
  }
  BenchApp app;
  app.ini = std::string(getenv("XDG_DATA_HOME")) + "/MIVO4.INI";
  session_install_app(&app);
  session_install_callbacks();
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  if (child) {
    std::printf("%.6f\n", start_offline_seconds());
    session_install_app(nullptr);
    return 0;
  }
  bool ok = run(10000) && run(50000);
  session_install_app(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
