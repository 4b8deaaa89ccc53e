// The cost of the UID map against a private Dovecot with 50,000 and 100,000
// generated messages, each in its own process:
// (a) open INBOX and fetch the list-line data of the newest 50 (the program's
//     first screen), for a mailbox whose UIDs are 1 to its count and for one with
//     gaps (every 1,000th message expunged); then, where the map was left owed,
//     the time to take it at idle;
// (b) the resident memory the process holds after the open, the first screen and
//     the map, a message;
// (c) the resync of a mailbox put into recording (Disconnect) after which another
//     client flagged 1,000 of its messages: Connect and playback until the flags
//     are in the cache (the resync an offline start runs, from memory, not the file);
// (d) the server's own time for each form of the map's search over a bare connection.
// Usage: uid_map_bench [--before PROGRAM] [--rounds N]. PROGRAM is this benchmark built
// against the library before the map (it prints "without the UID map"), e.g. from
// `git archive 1977672^` with this file copied into its bench/; the rounds then
// alternate the two builds on the same server and print both medians and each
// round's ratio (new/before), after a round of each that is not counted. --measure and
// --resync are the rounds' own modes.
// A run with --before, 7 rounds, on a shared machine (load average near 21), medians
// new / before and their ratio:
//   messages  UIDs  (a) open + 50 lines       (c) resync           map at idle  (b) map, resident more
//    50,000   1..n  0.037 / 0.044 s  0.85     0.180 / 0.172  1.05  none         0 B, -1.1 B a message
//    50,000   gaps  0.035 / 0.042 s  0.84     0.177 / 0.183  0.97  0.031 s      4 B, +4.0 B a message
//   100,000   1..n  0.051 / 0.048 s  1.05     0.327 / 0.346  0.95  none         0 B, -0.9 B a message
//   100,000   gaps  0.050 / 0.046 s  1.10     0.321 / 0.319  1.00  0.058 s      4 B, +5.8 B a message
// The rounds' ratios of (a) spread 0.54-2.53 under that load; the commands sent before the
// first screen are those of the build before, less its UID fetch where UIDNEXT gives them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#if __has_include("mailaccess/core/uid_map.h")
#include "mailaccess/core/uid_map.h"
#define HAS_UID_MAP 1
#endif

namespace {

constexpr uint32_t FLAG_CHANGES = 1000;
constexpr uint32_t GAP_STEP = 1000;  // every GAP_STEP-th message is expunged for the form with gaps

class BenchCallbacks : public MailCallbacks {
 public:
  std::string record_path;
  void recordfile(MAIL_STREAM*, std::string& destination) override { destination = record_path; }
  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = bench::user;
    password = bench::password;
  }
};

BenchCallbacks callbacks;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, length) == 0) kb = std::strtol(line + length, nullptr, 10);
  std::fclose(f);
  return kb;
}

std::string mailbox_name(int port) { return "{127.0.0.1:" + std::to_string(port) + "}INBOX"; }

// One round of (a) and (b) in this process: seconds of the open and first screen, seconds
// to take an owed map afterwards, map bytes and resident kB at the end.
int measure(int port, uint32_t messages) {
  const long rss_before = status_kb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  MAIL_STREAM* stream = mail_open(nullptr, mailbox_name(port).c_str(), OP_SILENT, nullptr);
  if (!stream || stream->nmsgs != messages) return 1;
  SHORT_INFO info;
  for (uint32_t n = stream->nmsgs > 50 ? stream->nmsgs - 49 : 1; n <= stream->nmsgs; ++n)
    mail_fetchshort(stream, n, &info, 0);
  const double first_screen = bench::seconds_since(start);
  double take = 0;
  size_t map_bytes = 0;
#ifdef HAS_UID_MAP
  const auto taking = std::chrono::steady_clock::now();
  mail_uid_map_take(stream);
  take = bench::seconds_since(taking);
  map_bytes = mail_uid_map_bytes(stream);
#endif
  const long rss = status_kb("VmRSS:") - rss_before;
  std::printf("%.6f %.6f %zu %ld\n", first_screen, take, map_bytes, rss);
  mail_close_stream(stream, 0);
  return 0;
}

// A raw session that sends one command and logs out, so that an mbox server shows its
// flag changes to the other sessions.
bool raw_command(int port, const std::string& command) {
  bench::RawClient raw(port);
  if (!raw.ok() || !raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) ||
      !raw.run("SELECT INBOX"))
    return false;
  const bool ok = raw.run(command) && raw.status().rfind("OK", 0) == 0;
  raw.run("LOGOUT");
  return ok;
}

// One round of (c): open, go into recording, let another client flag FLAG_CHANGES messages,
// then time Connect and playback until the cache holds the flags. Prints the seconds.
int resync(int port, uint32_t messages) {
  char dir[] = "/tmp/mivo-uid-map-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  callbacks.record_path = std::string(dir) + "/INBOX.rec";
  const std::string name = mailbox_name(port);
  MAIL_STREAM* stream = mail_open(nullptr, name.c_str(), OP_SILENT, nullptr);
  if (!stream || stream->nmsgs != messages) return 1;
  SHORT_INFO info;
  for (uint32_t n = stream->nmsgs > 50 ? stream->nmsgs - 49 : 1; n <= stream->nmsgs; ++n)
    mail_fetchshort(stream, n, &info, 0);
  std::string set;
  for (uint32_t i = 0; i < FLAG_CHANGES; ++i)
    set += (set.empty() ? "" : ",") + std::to_string(1 + i * (messages / FLAG_CHANGES));
  mail_disconnect(stream);
  mail_enter_record_mode(stream, nullptr);
  mail_open(stream, name.c_str(), OP_RECORD | OP_SILENT, nullptr);
  mail_leave_record_mode(stream);
  if (!raw_command(port, "STORE " + set + " +FLAGS.SILENT (\\Flagged)")) return 1;
  const auto start = std::chrono::steady_clock::now();
  mail_open(stream, name.c_str(), OP_RECONNECT | OP_SILENT, nullptr);
  const long result = stream->record_stream ? -1 : mail_playback(stream);
  const double seconds = bench::seconds_since(start);
  uint32_t flagged = 0;
  for (uint32_t n = 1; n <= std::min(stream->nmsgs, stream->cache_size); ++n)
    if (auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, n, CH_GET)))
      flagged += elt_get(elt, ELT_FLAGGED) != 0;
  const bool ok = raw_command(port, "STORE 1:* -FLAGS.SILENT (\\Flagged)");
  std::printf("%.6f %ld %u\n", seconds, result, flagged);
  if (!stream->record_stream) stream->checkpointed = 0;
  mail_close_stream(stream, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}

struct Round {
  double first_screen = -1, take = 0, resync = -1;
  size_t map_bytes = 0;
  long rss_kb = 0, playback = 0;
  uint32_t flagged = 0;
};

std::string self_path() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

Round run_round(const std::string& program, int port, uint32_t messages) {
  std::fflush(stdout);
  Round r;
  const std::string args = " " + std::to_string(port) + " " + std::to_string(messages);
  if (FILE* out = popen(("'" + program + "' --measure" + args).c_str(), "r")) {
    if (std::fscanf(out, "%lf %lf %zu %ld", &r.first_screen, &r.take, &r.map_bytes, &r.rss_kb) != 4)
      r.first_screen = -1;
    pclose(out);
  }
  if (FILE* out = popen(("'" + program + "' --resync" + args).c_str(), "r")) {
    if (std::fscanf(out, "%lf %ld %u", &r.resync, &r.playback, &r.flagged) != 3) r.resync = -1;
    pclose(out);
  }
  return r;
}

void print_ratios(const char* what, const std::vector<double>& here, const std::vector<double>& there) {
  std::printf("    %-28s new %7.3f s", what, median(here));
  if (there.empty()) {
    std::printf("\n");
    return;
  }
  std::printf("  before %7.3f s  new/before %5.2f  rounds:", median(there), median(here) / median(there));
  for (size_t i = 0; i < here.size() && i < there.size(); ++i) std::printf(" %.2f", here[i] / there[i]);
  std::printf("\n");
}

// (d): the server's own time for each form of the map's search.
void server_search_times(int port, int messages) {
  double best[2] = {1e9, 1e9};
  const char* const searches[2] = {"UID SEARCH ALL", "UID SEARCH RETURN (ALL) ALL"};
  for (int round = 0; round < 3; ++round) {
    bench::RawClient raw(port);
    if (!raw.ok() || !raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) ||
        !raw.run("SELECT INBOX"))
      return;
    for (int form = 0; form < 2; ++form) {
      const auto start = std::chrono::steady_clock::now();
      if (!raw.run(searches[form])) return;
      best[form] = std::min(best[form], bench::seconds_since(start));
    }
  }
  std::printf(
      "    (d) the server's search alone, best of 3: UID SEARCH ALL %.3f s, "
      "UID SEARCH RETURN (ALL) ALL %.3f s (%d messages)\n",
      best[0], best[1], messages);
}

bool bench_form(int messages, bool gaps, const std::string& before, int rounds) {
  const uint32_t expunged = gaps ? uint32_t(messages) / GAP_STEP : 0;
  bench::Dovecot server(messages + int(expunged));
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  if (gaps) {
    std::string set;
    for (uint32_t i = 1; i <= expunged; ++i) set += (set.empty() ? "" : ",") + std::to_string(i * GAP_STEP);
    if (!raw_command(server.port, "STORE " + set + " +FLAGS.SILENT (\\Deleted)") ||
        !raw_command(server.port, "EXPUNGE")) {
      std::fprintf(stderr, "the expunge for the gaps failed\n");
      return false;
    }
  }
  std::printf("%7d messages, UIDs %s\n", messages,
              gaps ? "with gaps (deferred map)" : "1 to the count (no map command)");
  const std::string self = self_path();
  std::vector<double> screen, screen_before, sync, sync_before, take;
  Round last, last_before;
  bool ok = true;
  // The server's first pass over a new mailbox builds its index: a round of each build
  // that is not counted.
  run_round(self, server.port, uint32_t(messages));
  if (!before.empty()) run_round(before, server.port, uint32_t(messages));
  for (int round = 0; round < rounds; ++round) {
    // Which build goes first alternates, so neither always finds the server's caches warm.
    for (int turn = 0; turn < 2; ++turn) {
      const bool mine = (turn == 0) == (round % 2 == 0);
      if (!mine && before.empty()) continue;
      const Round r = run_round(mine ? self : before, server.port, uint32_t(messages));
      if (r.first_screen < 0 || r.resync < 0 || r.flagged != FLAG_CHANGES) {
        std::fprintf(stderr, "a round of the %s build failed (resync flagged %u)\n", mine ? "new" : "before",
                     r.flagged);
        ok = false;
        continue;
      }
      (mine ? screen : screen_before).push_back(r.first_screen);
      (mine ? sync : sync_before).push_back(r.resync);
      if (mine) take.push_back(r.take);
      (mine ? last : last_before) = r;
    }
  }
  print_ratios("(a) open + newest 50 lines", screen, screen_before);
  std::printf("    %-28s new %7.3f s\n", "    then the map at idle", median(take));
  print_ratios("(c) resync, 1,000 flagged", sync, sync_before);
  std::printf("    (b) map %.2f bytes a message; resident after the map %.1f bytes a message",
              double(last.map_bytes) / messages, last.rss_kb * 1024.0 / messages);
  if (!before.empty())
    std::printf(" (before %.1f: %+.1f)", last_before.rss_kb * 1024.0 / messages,
                (last.rss_kb - last_before.rss_kb) * 1024.0 / messages);
  std::printf("\n");
  server_search_times(server.port, messages);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  mm_install_callbacks(&callbacks);
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  if (argc == 4 && (std::strcmp(argv[1], "--measure") == 0 || std::strcmp(argv[1], "--resync") == 0)) {
    const int port = std::atoi(argv[2]);
    const uint32_t messages = uint32_t(std::strtoul(argv[3], nullptr, 10));
    const int status = argv[1][2] == 'm' ? measure(port, messages) : resync(port, messages);
    mm_install_callbacks(nullptr);
    return status;
  }
  std::string before;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
      before = argv[++i];
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
  }
#ifdef HAS_UID_MAP
  std::printf("with the UID map%s\n", before.empty() ? "" : ", rounds alternating with the build before");
#else
  std::printf("without the UID map\n");
#endif
  bool ok = true;
  for (int messages : {50000, 100000})
    for (bool gaps : {false, true}) ok = bench_form(messages, gaps, before, rounds) && ok;
  mm_install_callbacks(nullptr);
  return ok ? 0 : 1;
}
