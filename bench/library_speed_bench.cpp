// The library's offline start, resynchronisation and local mailboxes at
// 10,000 and 50,000 messages, each against its floor in the same run:
//   restore   restore a checkpoint and read the newest 50 list lines  / read the file
//   resync    match the cache to the server after 1,000 flag changes   / one raw UID FETCH 1:* (UID FLAGS)
//             (once on a stream still open, once with the checkpoint restored and reconnected first,
//             also against a raw LOGIN, SELECT and UID FETCH on a new connection plus reading the
//             checkpoint as cat does; the cache holds the message list, envelopes and structures,
//             as the program checkpoints it once the list was shown; the restored resync also in
//             a fresh process, with its steps and its peak memory)
//   restore   also against reading the file as cat does (a 128 KiB buffer)
//   open      open a local mailbox of about 10 KB a message            / read the file; peak memory / file size
//   rewrite   one flag changed, the mailbox checked (written anew)     / write and commit the file once
// Each figure is the best of three runs. Opening runs in a fresh process so
// that its peak memory is its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_cache.h"
#include "bench/support/bench_imap.h"
#include "bench/support/bench_process.h"
#include "bench/support/bench_read.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 3;
constexpr uint32_t CHANGES = 1000;

class BenchCallbacks : public MailCallbacks {
 public:
  std::string cache_path, record_path;
  void recordfile(MAIL_STREAM*, std::string& destination) override { destination = record_path; }
  void cachefile(MAIL_STREAM*, std::string& destination) override { destination = cache_path; }
  bool restorefile(const char*, std::string& destination) override {
    destination = cache_path;
    return true;
  }
  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = bench::user;
    password = bench::password;
  }
};

BenchCallbacks callbacks;

double best_of(const std::function<double()>& run) {
  double best = 1e9;
  for (int i = 0; i < ROUNDS; ++i) best = std::min(best, run());
  return best;
}

void print(const char* title, uint32_t messages, double ours, double floor, const char* floor_name,
           const std::string& more = "") {
  std::printf("  %-8s %6u msgs   ours %8.3f s   %-28s %8.3f s   ratio %5.2f%s\n", title, messages, ours, floor_name,
              floor, floor > 0 ? ours / floor : 0.0, more.c_str());
}

// Reads the whole file into memory as a program that wants its bytes would. With a buffer
// given (of the file's size, already in use) only the copy out of the page cache is timed:
// on machines where fresh memory is slow to come by, the two differ several times over.
double time_file_read(const std::string& path, char* buffer = nullptr) {
  auto start = Clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  struct stat info {};
  fstat(fd, &info);
  std::unique_ptr<char[]> fresh(buffer ? nullptr : new char[size_t(info.st_size)]);
  char* data = buffer ? buffer : fresh.get();
  for (size_t done = 0; done < size_t(info.st_size);) {
    ssize_t n = read(fd, data + done, size_t(info.st_size) - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return bench::seconds_since(start);
}

// ---- restore ----------------------------------------------------------------------------------

// Restores the checkpoint and reads the newest 50 list lines → seconds, or -1 when the
// restored stream is not the saved one.
double time_restore(uint32_t messages) {
  long code = 0;
  auto start = Clock::now();
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  size_t seen = 0;
  for (uint32_t n = restored ? (restored->nmsgs > 50 ? restored->nmsgs - 49 : 1) : 1; restored && n <= restored->nmsgs;
       ++n)
    seen += mail_lelt(restored, n)->short_info.subject ? 1 : 0;
  double seconds = bench::seconds_since(start);
  bool ok = restored && restored->nmsgs == messages && seen == 50;
  if (restored) mail_close_stream(restored, 0);
  return ok ? seconds : -1;
}

bool in_child(const std::vector<std::string>& task, double& seconds, long& peak);

bool bench_restore(uint32_t messages, const std::string& dir) {
  callbacks.cache_path = dir + "/INBOX.cache";
  MAIL_STREAM* stream = bench::cached_stream(messages);
  long code = 0;
  bool saved = mail_checkpoint_save(stream, &code);
  mail_close_stream(stream, 0);
  if (!saved) {
    std::fprintf(stderr, "checkpoint write failed: %ld\n", code);
    return false;
  }
  bool ok = true;
  double ours = best_of([&] {
    double seconds = time_restore(messages);
    ok = ok && seconds >= 0;
    return seconds;
  });
  double floor = best_of([&] { return time_file_read(callbacks.cache_path); });
  struct stat info {};
  stat(callbacks.cache_path.c_str(), &info);
  std::vector<char> warm(size_t(info.st_size), 1);
  double copy_floor = best_of([&] { return time_file_read(callbacks.cache_path, warm.data()); });
  char more[160];
  std::snprintf(more, sizeof more, "   (%.0f MB file; into memory already in use %.3f s, ratio %.2f)",
                double(info.st_size) / 1e6, copy_floor, copy_floor > 0 ? ours / copy_floor : 0.0);
  print("restore", messages, ours, floor, "read of the file", more);
  double cat_floor = best_of([&] { return bench::read_as_cat_seconds(callbacks.cache_path); });
  print("restore", messages, ours, cat_floor, "read as cat does");
  // As a program starting offline meets it: the first restore in a fresh process, where
  // every byte kept lands in memory never used before, against a fresh process's read.
  double first = 1e9, first_floor = 1e9, first_cat = 1e9, s = 0;
  long p = 0;
  for (int i = 0; i < ROUNDS && ok; ++i) {
    ok = in_child({"restore", callbacks.cache_path, std::to_string(messages)}, s, p);
    first = std::min(first, s);
    ok = ok && in_child({"read", callbacks.cache_path}, s, p);
    first_floor = std::min(first_floor, s);
    ok = ok && in_child({"cat", callbacks.cache_path}, s, p);
    first_cat = std::min(first_cat, s);
  }
  if (ok) print("restore", messages, first, first_floor, "read, each in a new process");
  if (ok) print("restore", messages, first, first_cat, "read as cat, each in new one");
  unlink(callbacks.cache_path.c_str());
  if (!ok) std::fprintf(stderr, "restore: the restored stream is not the saved one\n");
  return ok;
}

// ---- resync -----------------------------------------------------------------------------------

// Flags 1,000 messages spread over the mailbox on the server (or clears them), from a
// session of its own that ends at once: the server writes the mailbox when it ends.
bool change_on_server(int port, uint32_t messages, bool on) {
  bench::RawClient raw(port);
  std::string set;
  uint32_t step = std::max<uint32_t>(messages / CHANGES, 1);
  for (uint32_t k = 0, n = 1; k < CHANGES && n <= messages; ++k, n += step) set += (set.empty() ? "" : ",") + std::to_string(n);
  bool ok = raw.ok() && raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) &&
            raw.run("SELECT INBOX") &&
            raw.run("STORE " + set + (on ? " +FLAGS.SILENT (\\Flagged)" : " -FLAGS.SILENT (\\Flagged)")) &&
            raw.status().rfind("OK", 0) == 0;
  raw.run("LOGOUT");
  return ok;
}

// Processor seconds this process has used.
double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every message's list line as the window asks for it (envelope and structure, lookahead
// ranges as the driver forms them), so that a checkpoint holds what the program's holds.
bool fetch_message_list(MAIL_STREAM* stream) {
  for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
    SHORT_INFO info{};
    if (!mail_fetchshort(stream, n, &info, 0) || !mail_lelt(stream, n)->env || !mail_lelt(stream, n)->body) {
      std::fprintf(stderr, "resync: no list line for message %u\n", n);
      return false;
    }
  }
  return true;
}

// One restored resync as a program starting offline meets it: the checkpoint restored,
// reconnected (with nothing recorded) and its cache matched to the server.
struct RestoredResync {
  double restore = 0, reconnect = 0, sync = 0, total = 0, processor = 0;
  long result = -1;
  uint32_t messages = 0, flagged = 0;
};

RestoredResync restored_resync(const std::string& server_name) {
  RestoredResync r;
  long code = 0;
  const double processor_start = processor_seconds();
  auto start = Clock::now();
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  if (!restored) return r;
  r.restore = bench::seconds_since(start);
  // As a session restores it: recording on top of the restored cache.
  auto step = Clock::now();
  restored->checkpointed = 1;
  restored->record_stream = 0;
  mail_enter_record_mode(restored, nullptr);
  mail_open(restored, server_name.c_str(), OP_RECORD | OP_SILENT, nullptr);
  mail_leave_record_mode(restored);
  if (restored->record_stream) mail_open(restored, server_name.c_str(), OP_RECONNECT | OP_SILENT, nullptr);
  r.reconnect = bench::seconds_since(step);
  step = Clock::now();
  r.result = restored->record_stream ? -1 : mail_playback(restored);
  r.sync = bench::seconds_since(step);
  r.total = bench::seconds_since(start);
  r.processor = processor_seconds() - processor_start;
  r.messages = restored->nmsgs;
  for (uint32_t n = 1; n <= restored->nmsgs; ++n) r.flagged += elt_get(mail_elt(restored, n), ELT_FLAGGED) ? 1 : 0;
  if (getenv("MIVO_BENCH_VERBOSE"))
    std::fprintf(stderr, "restored resync: result %ld, %u messages, %u flagged\n", r.result, r.messages, r.flagged);
  mail_clear_checkpointed(restored);
  mail_close_stream(restored, 0);
  return r;
}

bool resync_good(const RestoredResync& r, uint32_t messages, bool flagged) {
  return r.result >= 1 && r.messages == messages && r.flagged == (flagged ? std::min(CHANGES, messages) : 0);
}

bool in_child_resync(const std::string& server_name, RestoredResync& r, long& peak);

bool bench_resync(uint32_t messages, const std::string& dir) {
  callbacks.cache_path = dir + "/INBOX.cache";
  callbacks.record_path = dir + "/INBOX.rec";
  bench::Dovecot server{int(messages)};
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start\n");
    return false;
  }
  bench::RawClient raw(server.port);
  bool ok = raw.ok() && raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) && raw.run("SELECT INBOX");
  MAIL_STREAM* stream = ok ? mail_open(nullptr, server.name().c_str(), OP_SILENT, nullptr) : nullptr;
  ok = stream && stream->nmsgs == messages;
  if (ok) {
    std::string all = "1:" + std::to_string(messages);
    mail_fetch_flag_data(stream, all.c_str(), 0);
    for (uint32_t n = 1; n <= messages; ++n) mail_uid(stream, n);
    ok = fetch_message_list(stream);
  }
  bool flagged = false;
  double ours = !ok ? 0 : best_of([&] {
    // The cache as it was at the checkpoint, on a stream that is back online (as a
    // reconnection leaves it); then the server's mailbox changes.
    mail_mark_checkpointed(stream);
    stream->checkpointed = 0;
    flagged = !flagged;
    change_on_server(server.port, messages, flagged);
    auto start = Clock::now();
    playback_sync_cache(stream);
    double seconds = bench::seconds_since(start);
    uint32_t marked = 0;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) marked += elt_get(mail_elt(stream, n), ELT_FLAGGED) ? 1 : 0;
    ok = ok && marked == (flagged ? std::min(CHANGES, messages) : 0);
    return seconds;
  });
  double floor = !ok ? 0 : best_of([&] {
    auto start = Clock::now();
    raw.run("UID FETCH 1:* (UID FLAGS)");
    return bench::seconds_since(start);
  });
  // As a program starting offline meets it: the checkpoint restored, reconnected (with
  // nothing recorded) and its cache matched to the server; in this process, then in a fresh
  // one (where its peak memory is its own), each round against the floor's two halves.
  double restored_sync = 0, checkpoint_read = 1e9, reconnect_floor = 1e9;
  RestoredResync best, best_child;
  best.total = best_child.total = 1e9;
  long peak = 0, base_peak = 0;
  if (ok) {
    double ignored = 0;
    ok = in_child({"none"}, ignored, base_peak);
    for (int round = 0; round < ROUNDS && ok; ++round) {
      for (bool fresh_process : {false, true}) {
        // A reconnection that matched the cache discards its checkpoint: each round saves anew.
        long code = 0;
        mail_mark_checkpointed(stream);
        ok = ok && mail_checkpoint_save(stream, &code);
        checkpoint_read = std::min(checkpoint_read, bench::read_as_cat_seconds(callbacks.cache_path));
        flagged = !flagged;
        ok = ok && change_on_server(server.port, messages, flagged);
        RestoredResync r;
        long p = 0;
        if (fresh_process)
          ok = ok && in_child_resync(server.name(), r, p);
        else
          r = restored_resync(server.name());
        ok = ok && resync_good(r, messages, flagged);
        RestoredResync& kept = fresh_process ? best_child : best;
        if (r.total < kept.total) kept = r;
        peak = std::max(peak, p);
      }
      // What a reconnection cannot do without: a new connection that logs in, selects the
      // mailbox the server has changed and fetches every UID with its flags.
      flagged = !flagged;
      ok = ok && change_on_server(server.port, messages, flagged);
      auto start = Clock::now();
      bench::RawClient fresh(server.port);
      bool fetched = fresh.ok() && fresh.run(std::string("LOGIN ") + bench::user + " " + bench::password) &&
                     fresh.run("SELECT INBOX") && fresh.run("UID FETCH 1:* (UID FLAGS)");
      reconnect_floor = std::min(reconnect_floor, bench::seconds_since(start));
      fresh.run("LOGOUT");
      ok = ok && fetched;
    }
    restored_sync = best.total;
    unlink(callbacks.record_path.c_str());
  }
  if (stream) {
    mail_clear_checkpointed(stream);
    mail_close_stream(stream, 0);
  }
  raw.run("LOGOUT");
  if (!ok) {
    std::fprintf(stderr, "resync: the cache does not hold the server's flags\n");
    return false;
  }
  print("resync", messages, ours, floor, "raw UID FETCH 1:* (UID FLAGS)");
  print("resync", messages, restored_sync, floor, "the same, restore included");
  char more[160];
  std::snprintf(more, sizeof more, "   (reconnection %.3f s + checkpoint read as cat %.3f s)", reconnect_floor,
                checkpoint_read);
  print("resync", messages, restored_sync, reconnect_floor + checkpoint_read, "login, SELECT, fetch + read", more);
  std::snprintf(more, sizeof more, "   (restore %.3f s, reconnect %.3f s, sync step %.3f s)", best.restore,
                best.reconnect, best.sync);
  print("resync", messages, restored_sync, reconnect_floor + checkpoint_read, "  its steps", more);
  std::snprintf(more, sizeof more, "   (restore %.3f s, reconnect %.3f s, sync step %.3f s; processor %.3f s; peak %.0f MB)",
                best_child.restore, best_child.reconnect, best_child.sync, best_child.processor,
                double(peak - base_peak) / 1e6);
  print("resync", messages, best_child.total, reconnect_floor + checkpoint_read, "the same, in a new process", more);
  return true;
}

// ---- local mailboxes ----------------------------------------------------------------------------

// About 10.7 KB a message, as a mailbox of ordinary mail.
void write_local_mailbox(const std::string& path, uint32_t messages) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string body;
  for (int i = 0; i < 130; ++i) body += "Line " + std::to_string(i) + " of the body, words to fill it out " + std::string(38, 'w') + "\n";
  for (uint32_t n = 1; n <= messages; ++n) {
    std::string s = std::to_string(n);
    out << "From sender" << s << "@example.org Sun Dec 14 09:05:03 1997\n"
        << "From: Sender " << s << " <sender" << s << "@example.org>\nTo: you@example.org\n"
        << "Subject: local message " << s << "\nDate: Sun, 14 Dec 1997 09:05:03 +0100\n"
        << "Message-ID: <" << s << "@local.example.org>\n\n"
        << body << "\n";
  }
}

// Peak resident memory of this process in bytes.
long peak_resident() {
  long kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmHWM:") {
      status >> kb;
      break;
    }
    status.ignore(4096, '\n');
  }
  return kb * 1024;
}

// Runs this program anew with a child task ("open PATH COUNT", "restore PATH COUNT", "read PATH",
// "none") → the
// seconds and peak resident memory it printed. A fresh process, so the peak is the task's own.
bool in_child(const std::vector<std::string>& task, double& seconds, long& peak) {
  std::vector<std::string> argv{"library_speed_bench", "--child"};
  argv.insert(argv.end(), task.begin(), task.end());
  std::string text;
  return bench::run_program("/proc/self/exe", argv, text) && std::sscanf(text.c_str(), "%lf %ld", &seconds, &peak) == 2 &&
         seconds >= 0;
}

// The restored resync in a fresh process → its steps and its peak resident memory.
bool in_child_resync(const std::string& server_name, RestoredResync& r, long& peak) {
  std::string text;
  return bench::run_program("/proc/self/exe",
                            {"library_speed_bench", "--child", "resync", callbacks.cache_path, callbacks.record_path,
                             server_name},
                            text) &&
         std::sscanf(text.c_str(), "%lf %ld %lf %lf %lf %ld %u %u %lf", &r.total, &peak, &r.restore, &r.reconnect,
                     &r.sync, &r.result, &r.messages, &r.flagged, &r.processor) == 9;
}

// The child's side: does the task and prints its seconds and peak memory.
int child_task(int argc, char** argv) {
  std::string task = argc > 2 ? argv[2] : "none";
  double seconds = 0;
  if (task == "open" && argc > 4) {
    auto start = Clock::now();
    MAIL_STREAM* stream = mail_open(nullptr, argv[3], OP_SILENT | OP_READONLY, nullptr);
    seconds = bench::seconds_since(start);
    if (!stream || stream->nmsgs != uint32_t(std::atol(argv[4]))) seconds = -1;
  } else if (task == "restore" && argc > 4) {
    callbacks.cache_path = argv[3];
    seconds = time_restore(uint32_t(std::atol(argv[4])));
  } else if (task == "read" && argc > 3) {
    seconds = time_file_read(argv[3]);
  } else if (task == "cat" && argc > 3) {
    seconds = bench::read_as_cat_seconds(argv[3]);
  } else if (task == "resync" && argc > 5) {
    callbacks.cache_path = argv[3];
    callbacks.record_path = argv[4];
    RestoredResync r = restored_resync(argv[5]);
    std::printf("%.6f %ld %.6f %.6f %.6f %ld %u %u %.6f\n", r.total, peak_resident(), r.restore, r.reconnect, r.sync,
                r.result, r.messages, r.flagged, r.processor);
    return r.result >= 1 ? 0 : 1;
  }
  std::printf("%.6f %ld\n", seconds, peak_resident());
  return seconds < 0 ? 1 : 0;
}

bool bench_local(uint32_t messages, const std::string& dir) {
  std::string path = dir + "/local.mbox";
  write_local_mailbox(path, messages);
  // The first open writes the UIDs and status lines into the file; the figures are of a
  // mailbox that has them, as every later open sees it.
  if (MAIL_STREAM* first = mail_open(nullptr, path.c_str(), OP_SILENT, nullptr)) mail_close_stream(first, 0);
  struct stat info {};
  stat(path.c_str(), &info);
  const double file_size = double(info.st_size);
  double ignored_seconds = 0;
  long base = 0;
  in_child({"none"}, ignored_seconds, base);

  double ours = 1e9, floor = 1e9;
  long peak = 0, floor_peak = 0;
  bool ok = true;
  for (int i = 0; i < ROUNDS && ok; ++i) {
    double s;
    long p;
    ok = in_child({"open", path, std::to_string(messages)}, s, p);
    ours = std::min(ours, s);
    peak = std::max(peak, p);
    ok = ok && in_child({"read", path}, s, p);
    floor = std::min(floor, s);
    floor_peak = std::max(floor_peak, p);
  }
  if (!ok) {
    std::fprintf(stderr, "open: the local mailbox did not open whole\n");
    return false;
  }
  char more[128];
  std::snprintf(more, sizeof more, "   peak %.0f MB = %.2f x the %.0f MB file (reading it: %.2f x)",
                double(peak - base) / 1e6, double(peak - base) / file_size, file_size / 1e6,
                double(floor_peak - base) / file_size);
  print("open", messages, ours, floor, "read of the file", more);

  // One flag changed and checked: the mailbox is written anew beside the old and renamed.
  MAIL_STREAM* stream = mail_open(nullptr, path.c_str(), OP_SILENT, nullptr);
  if (!stream) return false;
  bool on = false;
  double rewrite = best_of([&] {
    on = !on;
    std::string middle = std::to_string(messages / 2);
    if (on) stream->driver->setflag(stream, middle.c_str(), "\\Flagged", 0);
    else stream->driver->clearflag(stream, middle.c_str(), "\\Flagged", 0);
    auto start = Clock::now();
    mail_check_mailbox(stream);
    return bench::seconds_since(start);
  });
  mail_close_stream(stream, 0);
  // The floor: the file's bytes written once to a new file and committed.
  std::string copy_path = dir + "/floor.mbox";
  std::unique_ptr<char[]> bytes(new char[size_t(file_size)]);
  {
    int fd = open(path.c_str(), O_RDONLY);
    for (size_t done = 0; done < size_t(file_size);) {
      ssize_t n = read(fd, bytes.get() + done, size_t(file_size) - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  }
  double write_floor = best_of([&] {
    auto start = Clock::now();
    int fd = open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t done = 0; done < size_t(file_size);) {
      ssize_t n = write(fd, bytes.get() + done, size_t(file_size) - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    fsync(fd);
    close(fd);
    double seconds = bench::seconds_since(start);
    unlink(copy_path.c_str());
    return seconds;
  });
  print("rewrite", messages, rewrite, write_floor, "write and commit the file");
  unlink(path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mm_install_callbacks(&callbacks);
  // The record driver brings the offline layer (checkpoints) with it.
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child_task(argc, argv);
  char dir[] = "/tmp/mivo-library-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::vector<uint32_t> sizes = {10000, 50000};
  if (argc > 1) sizes = {uint32_t(std::atoi(argv[1]))};
  // A second argument names the workloads to run ("restore", "resync", "local"), all by default.
  const std::string only = argc > 2 ? argv[2] : "restore,resync,local";
  auto wanted = [&](const char* name) { return only.find(name) != std::string::npos; };
  bool ok = true;
  for (uint32_t messages : sizes) {
    std::printf("%u messages\n", messages);
    if (wanted("restore")) ok = bench_restore(messages, dir) && ok;
    if (wanted("resync")) ok = bench_resync(messages, dir) && ok;
    if (wanted("local")) ok = bench_local(messages, dir) && ok;
    std::fflush(stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  mm_install_callbacks(nullptr);
  return ok ? 0 : 1;
}
