// Connect after offline work at scale: 1,000 flag changes recorded one at a time on a
// mailbox of 10,000 and of 50,000 messages in a private Dovecot on 127.0.0.1, then
// played back; the time until playback has ended, as a ratio to one batched UID STORE
// of the same changes from a raw client in the same run.  Prints seconds and ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/offline/record_driver.h"

namespace {

constexpr uint32_t CHANGES = 1000;
constexpr int ROUNDS = 3;

class BenchCallbacks : public MailCallbacks {
 public:
  std::string record_path;
  void recordfile(MAIL_STREAM*, std::string& destination) override { destination = record_path; }
  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = bench::user;
    password = bench::password;
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What a raw client spends on the same server around the batched STORE: connecting to the
// greeting, LOGIN and SELECT, and one UID FETCH 1:* (UID FLAGS) of the whole mailbox.
struct RawCosts {
  double connect = 0;
  double fetch = 0;
};

// A raw session that sends one command and logs out, so that an mbox server shows its
// flag changes to the other sessions.
bool raw_store(int port, const std::string& command, double* seconds = nullptr, RawCosts* costs = nullptr) {
  auto connecting = std::chrono::steady_clock::now();
  bench::RawClient raw(port);
  if (!raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) || !raw.run("SELECT INBOX")) return false;
  if (costs) {
    costs->connect = bench::seconds_since(connecting);
    auto fetching = std::chrono::steady_clock::now();
    if (!raw.run("UID FETCH 1:* (UID FLAGS)")) return false;
    costs->fetch = bench::seconds_since(fetching);
  }
  auto start = std::chrono::steady_clock::now();
  bool ok = raw.run(command) && raw.status().rfind("OK", 0) == 0;
  if (seconds) *seconds = bench::seconds_since(start);
  raw.run("LOGOUT");
  return ok;
}

// The number of messages with \Flagged as an independent client sees it (Python's imaplib).
long flagged_on_server(int port) {
  const std::string command = "/usr/bin/python3 -c \"import imaplib,sys; m=imaplib.IMAP4('127.0.0.1'," +
                              std::to_string(port) + "); m.login('" + bench::user + "','" + bench::password +
                              "'); m.select('INBOX', readonly=True); t,d=m.search(None,'FLAGGED'); "
                              "print(len(d[0].split())); m.logout()\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long count = -1;
  if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

bool bench_size(int messages, BenchCallbacks& callbacks, const std::string& work) {
  bench::Dovecot server(messages);
  if (server.port == 0) {
    std::fprintf(stderr, "Dovecot did not start\n");
    return false;
  }
  callbacks.record_path = work + "/INBOX-" + std::to_string(messages) + ".rec";
  const std::string name = server.name();
  MAIL_STREAM* stream = mail_open(nullptr, name.c_str(), OP_SILENT, nullptr);
  if (!stream || stream->nmsgs != uint32_t(messages)) {
    std::fprintf(stderr, "the mailbox did not open\n");
    if (stream) mail_close_stream(stream, 0);
    return false;
  }
  const std::string all = "1:" + std::to_string(messages);
  mail_fetch_flag_data(stream, all.c_str(), 0);
  // Changes spread evenly over the mailbox, as a user flags here and there.
  std::vector<uint32_t> msgnos;
  const uint32_t step = uint32_t(messages) / CHANGES;
  for (uint32_t i = 0; i < CHANGES; ++i) msgnos.push_back(1 + i * step);
  std::string uids;
  for (uint32_t m : msgnos) uids += (uids.empty() ? "" : ",") + std::to_string(mail_uid(stream, m));

  std::vector<double> batched, replayed, played, raw_connect, raw_fetch;
  bool ok = true;
  for (int round = 0; round < ROUNDS && ok; ++round) {
    double floor = 0;
    RawCosts costs;
    ok = raw_store(server.port, "UID STORE " + uids + " +FLAGS (\\Flagged)", &floor, &costs) &&
         raw_store(server.port, "UID STORE " + uids + " -FLAGS.SILENT (\\Flagged)");
    batched.push_back(floor);
    raw_connect.push_back(costs.connect);
    raw_fetch.push_back(costs.fetch);
    mail_disconnect(stream);
    mail_enter_record_mode(stream, nullptr);
    mail_open(stream, name.c_str(), OP_RECORD | OP_SILENT, nullptr);
    mail_leave_record_mode(stream);
    uint32_t recorded = 0;
    for (uint32_t m : msgnos)
      if (stream->record_stream && stream->driver->setflag(stream, std::to_string(m).c_str(), "\\Flagged", 0))
        ++recorded;
    auto start = std::chrono::steady_clock::now();
    mail_open(stream, name.c_str(), OP_RECONNECT | OP_SILENT, nullptr);
    auto reconnected = std::chrono::steady_clock::now();
    long result = stream->record_stream ? -1 : mail_playback(stream);
    replayed.push_back(bench::seconds_since(start));
    played.push_back(bench::seconds_since(reconnected));
    const long flagged = flagged_on_server(server.port);
    if (round == 0)
      std::printf("%d messages: %u recorded flag changes, playback result %ld, %ld flagged on the server\n", messages,
                  recorded, result, flagged);
    ok = ok && recorded == CHANGES && result >= 1 && result <= 3 && !stream->record_stream && flagged == CHANGES;
    // Back to no flags for the next round, through the library's own session.
    ok = ok && stream->driver->clearflag(stream, uids.c_str(), "\\Flagged", 1 /* by UID */);
    mail_check_mailbox(stream);
  }
  if (ok) {
    double floor = median(batched), replay = median(replayed), playback = median(played);
    std::printf("%6d messages  batched UID STORE (raw) %7.3f s  (median of %d)\n", messages, floor, ROUNDS);
    std::printf("%6d messages  connect + playback      %7.3f s  %6.2f x batched store (goal: 5)\n", messages,
                replay, floor > 0 ? replay / floor : 0.0);
    std::printf("%6d messages  playback alone          %7.3f s  %6.2f x batched store\n", messages, playback,
                floor > 0 ? playback / floor : 0.0);
    // Any client that reconnects and lands the changes safely pays the server for these too.
    const double least = median(raw_connect) + median(raw_fetch) + floor;
    std::printf("%6d messages  raw client: connect, LOGIN and SELECT %.3f s, UID FETCH 1:* (UID FLAGS) %.3f s\n",
                messages, median(raw_connect), median(raw_fetch));
    std::printf("%6d messages  connect + playback      %7.3f s  %6.2f x the raw client's connect, fetch and store\n",
                messages, replay, least > 0 ? replay / least : 0.0);
  } else {
    std::fprintf(stderr, "%d messages: playback did not land every change\n", messages);
  }
  if (!stream->record_stream) stream->checkpointed = 0;
  mail_close_stream(stream, 0);
  return ok;
}

}  // namespace

int main() {
  char dir[] = "/tmp/mivo-connect-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  BenchCallbacks callbacks;
  mm_install_callbacks(&callbacks);
  mail_register_driver(&record_driver);
  mail_register_driver(&imap4_driver);
  bool ok = bench_size(10000, callbacks, dir) && bench_size(50000, callbacks, dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 1;
}
