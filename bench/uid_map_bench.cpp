// The cost of the UID map fetched at the open, against a private Dovecot with
// 50,000 and 100,000 generated messages: (a) open INBOX and fetch the list-line
// data of the newest 50 (the program's first screen), best of five; (b) what
// the open leaves in memory a message: the map's bytes and the cache elements
// it made; (c) the server's own time for each form of the map's search, over a
// bare connection, best of five: the share of (a) no client work can take off.
// Built against a library without the map, it prints (a) and the elements only
// beside (c), so the two builds can be run in turn and compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#if __has_include("mailaccess/core/uid_map.h")
#include "mailaccess/core/uid_map.h"
#define HAS_UID_MAP 1
#endif

namespace {

class BenchCallbacks : public MailCallbacks {
 public:
  void getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string& user, std::string& password, long) override {
    user = bench::user;
    password = bench::password;
  }
};

BenchCallbacks callbacks;

uint32_t held_elements(MAIL_STREAM* stream) {
  uint32_t held = 0;
  for (uint32_t n = 1; n <= std::min(stream->nmsgs, stream->cache_size); ++n)
    held += mail_cache_hook(stream, n, CH_GET) != nullptr;
  return held;
}

bool measure(int messages) {
  bench::Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  double best = 1e9;
  uint32_t elements_after_open = 0;
  size_t map_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    MAIL_STREAM* stream = mail_open(nullptr, server.name().c_str(), OP_SILENT, nullptr);
    if (!stream || stream->nmsgs != uint32_t(messages)) {
      std::fprintf(stderr, "the open failed\n");
      return false;
    }
    elements_after_open = held_elements(stream);
#ifdef HAS_UID_MAP
    map_bytes = mail_uid_map_bytes(stream);
#endif
    SHORT_INFO info;
    for (uint32_t n = stream->nmsgs > 50 ? stream->nmsgs - 49 : 1; n <= stream->nmsgs; ++n)
      mail_fetchshort(stream, n, &info, 0);
    best = std::min(best, bench::seconds_since(start));
    mail_close_stream(stream, 0);
  }
  double search_best[2] = {1e9, 1e9};
  const char* const searches[2] = {"UID SEARCH ALL", "UID SEARCH RETURN (ALL) ALL"};
  for (int round = 0; round < 5; ++round) {
    bench::RawClient raw(server.port);
    if (!raw.ok() || !raw.run(std::string("LOGIN ") + bench::user + " " + bench::password) ||
        !raw.run("SELECT INBOX"))
      return false;
    for (int form = 0; form < 2; ++form) {
      const auto start = std::chrono::steady_clock::now();
      if (!raw.run(searches[form])) return false;
      search_best[form] = std::min(search_best[form], bench::seconds_since(start));
    }
  }
  std::printf(
      "%7d messages  (c) the server's search alone: UID SEARCH ALL %7.3f s, "
      "UID SEARCH RETURN (ALL) ALL %7.3f s\n",
      messages, search_best[0], search_best[1]);
  std::printf(
      "%7d messages  (a) open + newest 50 list lines %7.3f s   (b) map %5.2f bytes a message, "
      "%u cache elements after the open\n",
      messages, best, double(map_bytes) / messages, elements_after_open);
  return true;
}

}  // namespace

int main() {
  mm_install_callbacks(&callbacks);
  mail_register_driver(&imap4_driver);
#ifdef HAS_UID_MAP
  std::printf("with the UID map\n");
#else
  std::printf("without the UID map\n");
#endif
  bool ok = true;
  for (int messages : {50000, 100000}) ok = measure(messages) && ok;
  mm_install_callbacks(nullptr);
  return ok ? 0 : 1;
}
