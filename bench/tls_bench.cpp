// TLS against plain TCP in one run, on private Dovecots over the same
// generated INBOX of 50,000 messages: W1, the first screen (open INBOX and the
// list lines of the newest 50) and the full list (the list lines of all, in the
// driver's default batches of 20 and in the batches of 400 the list window
// fetches every header in), and W3, a reconnect
// with the playback of 1,000 flag changes recorded offline. Each runs over
// plain TCP, over TLS from the first byte ("/ssl") and over STARTTLS; the
// connections and TLS logins of each reconnect are counted from the server's
// log. Prints the median of three runs and the ratio of each to plain TCP
// (the goal: at most 1.2x on the full list, at most one handshake added to a
// reconnect).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/tcp/tcp_tls.h"

namespace {

constexpr int MESSAGES = 50000;
constexpr uint32_t CHANGES = 1000;
constexpr int ROUNDS = 3;
constexpr long DRIVER_BATCH = 20;
constexpr long LARGE_BATCH = 400;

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
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

std::string peers_dir() { return std::filesystem::path(bench::dovecot_script()).parent_path().string(); }

// One way to reach a server: the mailbox name and where its log is.
struct Mode {
  const char* title;
  std::string name;
  std::string log;
  int python_port;  // for the second client
  bool python_ssl;
};

// Logins the server's log holds: all of them, and those over TLS.
struct Logins {
  long all = 0;
  long tls = 0;
};

Logins count_logins(const std::string& log) {
  Logins out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("imap-login: Info: Login: user=") == std::string::npos) continue;
    ++out.all;
    if (line.find(", TLS") != std::string::npos) ++out.tls;
  }
  return out;
}

void list_lines(MAIL_STREAM* stream, uint32_t first) {
  SHORT_INFO info;
  for (uint32_t n = first; n <= stream->nmsgs; ++n) mail_fetchshort(stream, n, &info, 0);
}

void set_batch(MAIL_STREAM* stream, long batch) { mail_setting(stream, SET_LOOKAHEAD, mail_setting_number(batch)); }

MAIL_STREAM* open_inbox(const Mode& mode) { return mail_open(nullptr, mode.name.c_str(), OP_SILENT, nullptr); }

// The first screen: from nothing to the newest 50 list lines.
double first_screen(const Mode& mode) {
  auto start = std::chrono::steady_clock::now();
  MAIL_STREAM* stream = open_inbox(mode);
  if (!stream || stream->nmsgs != uint32_t(MESSAGES)) return -1;
  list_lines(stream, stream->nmsgs - 49);
  const double seconds = bench::seconds_since(start);
  mail_close_stream(stream, 0);
  return seconds;
}

// The full list on an open stream, in batches of the given size.
double full_list(const Mode& mode, long batch) {
  MAIL_STREAM* stream = open_inbox(mode);
  if (!stream || stream->nmsgs != uint32_t(MESSAGES)) return -1;
  set_batch(stream, batch);
  auto start = std::chrono::steady_clock::now();
  list_lines(stream, 1);
  const double seconds = bench::seconds_since(start);
  set_batch(stream, DRIVER_BATCH);
  mail_close_stream(stream, 0);
  return seconds;
}

// The number of messages with \Flagged as Python's imaplib sees them (IMAP4_SSL on a TLS port).
long flagged_on_server(const Mode& mode, const std::string& ca_file) {
  const std::string open = mode.python_ssl ? "imaplib.IMAP4_SSL('127.0.0.1'," + std::to_string(mode.python_port) +
                                                 ",ssl_context=ssl.create_default_context(cafile='" + ca_file + "'))"
                                           : "imaplib.IMAP4('127.0.0.1'," + std::to_string(mode.python_port) + ")";
  const std::string command = "/usr/bin/python3 -c \"import imaplib,ssl; m=" + open + "; m.login('" + bench::user +
                              "','" + bench::password +
                              "'); m.select('INBOX', readonly=True); t,d=m.search(None,'FLAGGED'); "
                              "print(len(d[0].split())); m.logout()\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long count = -1;
  if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

struct Playback {
  double seconds = -1;
  Logins added;  // connections made by the reconnect and the playback
};

// Offline flag changes, then the reconnect and the playback, timed together.
std::vector<Playback> reconnect_and_play(const Mode& mode, const std::string& work, const std::string& ca_file) {
  std::vector<Playback> out;
  callbacks.record_path = work + "/INBOX-" + std::to_string(std::hash<std::string>()(mode.title)) + ".rec";
  MAIL_STREAM* stream = open_inbox(mode);
  if (!stream || stream->nmsgs != uint32_t(MESSAGES)) return out;
  const std::string all = "1:" + std::to_string(MESSAGES);
  mail_fetch_flag_data(stream, all.c_str(), 0);
  std::vector<uint32_t> msgnos;
  const uint32_t step = uint32_t(MESSAGES) / CHANGES;
  for (uint32_t i = 0; i < CHANGES; ++i) msgnos.push_back(1 + i * step);
  std::string uids;
  for (uint32_t m : msgnos) uids += (uids.empty() ? "" : ",") + std::to_string(mail_uid(stream, m));
  for (int round = 0; round < ROUNDS; ++round) {
    mail_disconnect(stream);
    mail_enter_record_mode(stream, nullptr);
    mail_open(stream, mode.name.c_str(), OP_RECORD | OP_SILENT, nullptr);
    mail_leave_record_mode(stream);
    uint32_t recorded = 0;
    for (uint32_t m : msgnos)
      if (stream->record_stream && stream->driver->setflag(stream, std::to_string(m).c_str(), "\\Flagged", 0))
        ++recorded;
    const Logins before = count_logins(mode.log);
    auto start = std::chrono::steady_clock::now();
    mail_open(stream, mode.name.c_str(), OP_RECONNECT | OP_SILENT, nullptr);
    const long result = stream->record_stream ? -1 : mail_playback(stream);
    Playback p;
    p.seconds = bench::seconds_since(start);
    const Logins after = count_logins(mode.log);
    p.added = {after.all - before.all, after.tls - before.tls};
    const long flagged = flagged_on_server(mode, ca_file);
    if (recorded != CHANGES || result < 1 || result > 3 || stream->record_stream || flagged != long(CHANGES)) {
      std::fprintf(stderr, "%s: playback did not land every change (recorded %u, result %ld, flagged %ld)\n",
                   mode.title, recorded, result, flagged);
      out.clear();
      break;
    }
    out.push_back(p);
    stream->driver->clearflag(stream, uids.c_str(), "\\Flagged", 1 /* by UID */);
    mail_check_mailbox(stream);
  }
  if (!stream->record_stream) stream->checkpointed = 0;
  mail_close_stream(stream, 0);
  return out;
}

struct Figures {
  double screen = -1, list = -1, list_large = -1, playback = -1;
  Logins playback_logins;
};

// The first screen and the full list, the modes taking turns in each round so
// that a load that comes and goes on the machine falls on all of them alike.
bool measure_lists(const std::vector<Mode>& modes, std::vector<Figures>& figures) {
  std::vector<std::vector<double>> screens(modes.size()), lists(modes.size()), large(modes.size());
  for (int round = 0; round < ROUNDS; ++round)
    for (size_t i = 0; i < modes.size(); ++i) {
      screens[i].push_back(first_screen(modes[i]));
      lists[i].push_back(full_list(modes[i], DRIVER_BATCH));
      large[i].push_back(full_list(modes[i], LARGE_BATCH));
    }
  for (size_t i = 0; i < modes.size(); ++i) {
    for (const auto* runs : {&screens[i], &lists[i], &large[i]})
      if (*std::min_element(runs->begin(), runs->end()) < 0) {
        std::fprintf(stderr, "%s: the mailbox did not open\n", modes[i].title);
        return false;
      }
    figures[i].screen = median(screens[i]);
    figures[i].list = median(lists[i]);
    figures[i].list_large = median(large[i]);
  }
  return true;
}

bool measure_playback(const Mode& mode, const std::string& work, const std::string& ca_file, Figures& f) {
  const std::vector<Playback> plays = reconnect_and_play(mode, work, ca_file);
  if (plays.empty()) return false;
  std::vector<double> seconds;
  for (const Playback& p : plays) seconds.push_back(p.seconds);
  f.playback = median(seconds);
  f.playback_logins = plays.back().added;
  return true;
}

void print_row(const char* what, const char* title, double value, double plain) {
  std::printf("  %-34s %-10s %8.3f s   %5.2fx plain\n", what, title, value, plain > 0 ? value / plain : 0.0);
}

}  // namespace

int main() {
  char dir[] = "/tmp/mivo-tls-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string work = dir;
  const std::string certs = work + "/certs";
  const std::string make = "bash '" + peers_dir() + "/make-certs.sh' '" + certs + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "the certificates could not be made\n");
    return 1;
  }
  const std::string ca_file = certs + "/ca.pem";
  mm_install_callbacks(&callbacks);
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  tls_set_ca_file(ca_file);
  bool ok = false;
  {
    bench::Dovecot plain(MESSAGES);
    bench::Dovecot tls(MESSAGES, "", certs);
    if (!plain.port || !tls.port || !tls.tls_port) {
      std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    } else {
      const std::vector<Mode> modes = {
          {"plain", plain.name(), plain.dir + "/dovecot.log", plain.port, false},
          {"TLS", "{127.0.0.1:" + std::to_string(tls.tls_port) + "/ssl}INBOX", tls.dir + "/dovecot.log", tls.tls_port,
           true},
          {"STARTTLS", tls.name(), tls.dir + "/dovecot.log", tls.tls_port, true},
      };
      std::vector<Figures> figures(modes.size());
      ok = measure_lists(modes, figures);
      for (size_t i = 0; i < modes.size() && ok; ++i) ok = measure_playback(modes[i], work, ca_file, figures[i]);
      if (ok) {
        std::printf("%d messages, median of %d runs\n", MESSAGES, ROUNDS);
        const Figures& p = figures[0];
        for (size_t i = 0; i < modes.size(); ++i) {
          const Figures& f = figures[i];
          print_row("W1 first screen (open, newest 50)", modes[i].title, f.screen, p.screen);
          print_row("W1 full list, batches of 20", modes[i].title, f.list, p.list);
          print_row("W1 full list, batches of 400", modes[i].title, f.list_large, p.list_large);
          print_row("W3 reconnect + playback of 1,000", modes[i].title, f.playback, p.playback);
          std::printf("  %-34s %-10s %ld connection(s), %ld over TLS\n", "   reconnect's logins", modes[i].title,
                      f.playback_logins.all, f.playback_logins.tls);
        }
        std::printf("goal: full list at most 1.2x plain; a reconnect adds at most one handshake\n");
      }
    }
  }
  mm_install_callbacks(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return ok ? 0 : 1;
}
