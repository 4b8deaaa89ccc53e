// The imap4 driver against a private Dovecot with 10,000 and 100,000
// generated messages: (a) open INBOX and fetch the list-line data of the
// newest 50, (b) the list-line data of all, (c) a FROM search over all. Each
// is compared with a minimal raw-socket client that sends the very commands
// the driver sent (taken from its protocol trace) and reads every byte of
// the answers. Prints the best of three runs of each and the ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "bench/support/bench_imap.h"

namespace {

using bench::Dovecot;
using bench::RawClient;
using bench::seconds_since;

const char* const kSearch = "FROM sender7";

// Answers the login and, while capturing, keeps the command lines the driver
// sends: the first traced line of each of its tags.
class BenchCallbacks : public MailCallbacks {
 public:
  bool capturing = false;
  std::vector<std::string> commands;
  std::set<std::string> tags;

  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = bench::user;
    password = bench::password;
  }
  void trace(MAIL_STREAM*, const char* text) override {
    if (!capturing || text[0] != 'A') return;
    const char* blank = std::strchr(text, ' ');
    if (!blank || !tags.insert(std::string(text, blank)).second) return;
    std::string command = blank + 1;
    // The trace leaves the password out; the raw client sends it.
    if (command.rfind("LOGIN ", 0) == 0) command = std::string("LOGIN ") + bench::user + " " + bench::password;
    commands.push_back(command);
  }
};

BenchCallbacks callbacks;

struct Phase {
  const char* title;
  bool open_timed;                                // the open belongs to the work
  std::function<void(MAIL_STREAM*)> work;         // the driver's side, on an open stream
  std::vector<std::string> setup, commands;       // the raw side: to SELECT, and after it
};

MAIL_STREAM* open_stream(const Dovecot& server, long options) {
  return mail_open(nullptr, server.name().c_str(), options | OP_SILENT, nullptr);
}

double time_ours(const Dovecot& server, Phase& phase) {
  auto start = std::chrono::steady_clock::now();
  MAIL_STREAM* stream = open_stream(server, 0);
  if (!stream) return -1;
  if (!phase.open_timed) start = std::chrono::steady_clock::now();
  phase.work(stream);
  double seconds = seconds_since(start);
  mail_close_stream(stream, 0);
  return seconds;
}

double time_raw(const Dovecot& server, const Phase& phase) {
  auto start = std::chrono::steady_clock::now();
  RawClient client(server.port);
  bool ok = client.ok();
  for (const std::string& c : phase.setup) ok = ok && client.run(c);
  if (!phase.open_timed) start = std::chrono::steady_clock::now();
  for (const std::string& c : phase.commands) ok = ok && client.run(c);
  double seconds = seconds_since(start);
  client.run("LOGOUT");
  return ok ? seconds : -1;
}

// Runs the driver once with its trace on and splits the commands it sent.
bool capture(const Dovecot& server, Phase& phase) {
  callbacks.commands.clear();
  callbacks.tags.clear();
  callbacks.capturing = true;
  MAIL_STREAM* stream = open_stream(server, OP_DEBUG);
  if (stream) phase.work(stream);
  callbacks.capturing = false;
  if (stream) mail_close_stream(stream, 0);
  auto select = std::find_if(callbacks.commands.begin(), callbacks.commands.end(),
                             [](const std::string& c) { return c.rfind("SELECT ", 0) == 0; });
  if (!stream || select == callbacks.commands.end()) return false;
  phase.setup.assign(callbacks.commands.begin(), select + 1);
  phase.commands.assign(select + 1, callbacks.commands.end());
  // The close is not part of the work.
  while (!phase.commands.empty() && phase.commands.back() == "LOGOUT") phase.commands.pop_back();
  return true;
}

void list_lines(MAIL_STREAM* stream, uint32_t first) {
  SHORT_INFO info;
  for (uint32_t n = first; n <= stream->nmsgs; ++n) mail_fetchshort(stream, n, &info, 0);
}

bool measure(int messages) {
  Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  std::vector<Phase> phases;
  phases.push_back({"(a) open, list lines of newest 50", true,
                    [](MAIL_STREAM* s) { list_lines(s, s->nmsgs > 50 ? s->nmsgs - 49 : 1); }, {}, {}});
  phases.push_back({"(b) list lines of all", false, [](MAIL_STREAM* s) { list_lines(s, 1); }, {}, {}});
  phases.push_back({"(c) search FROM over all", false,
                    [](MAIL_STREAM* s) { mail_search_by_criteria(s, kSearch, nullptr, 0); }, {}, {}});
  std::printf("%d messages\n", messages);
  for (Phase& phase : phases) {
    if (!capture(server, phase)) {
      std::fprintf(stderr, "%s: the driver's run failed\n", phase.title);
      return false;
    }
    double ours = 1e9, raw = 1e9;
    for (int round = 0; round < 3; ++round) {
      double r = time_raw(server, phase), o = time_ours(server, phase);
      if (r < 0 || o < 0) {
        std::fprintf(stderr, "%s: a timed run failed\n", phase.title);
        return false;
      }
      raw = std::min(raw, r);
      ours = std::min(ours, o);
    }
    std::printf("  %-36s driver %8.3f s   raw client %8.3f s   ratio %5.2f   (%zu commands)\n", phase.title, ours,
                raw, ours / raw, phase.setup.size() * phase.open_timed + phase.commands.size());
  }
  return true;
}

}  // namespace

int main() {
  mm_install_callbacks(&callbacks);
  mail_register_driver(&imap4_driver);
  bool ok = true;
  for (int messages : {10000, 100000}) ok = measure(messages) && ok;
  mm_install_callbacks(nullptr);
  return ok ? 0 : 1;
}
