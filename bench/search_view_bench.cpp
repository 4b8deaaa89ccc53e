// A saved view of four terms evaluated by the search language:
// (a) over 100,000 messages on a private Dovecot (one search program), as a
//     ratio to the raw SEARCH command with the same criteria sent by a minimal
//     raw client in the same run;
// (b) term by term over a local Berkeley mailbox of 20,000 messages.
// Prints the best of five runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/bench_imap.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/search/language/search_filter.h"

namespace {

// The saved view, and the same criteria as a plain SEARCH command.
const char* const kView = "(FROM sender1 OR SUBJECT \"message 2\") AND ~DELETED AND SINCE 1-Dec-1997";
const char* const kRawSearch = "SEARCH OR FROM sender1 SUBJECT \"message 2\" NOT DELETED SINCE 1-Dec-1997";
constexpr int kRounds = 5;

class BenchTarget : public SearchTarget {
 public:
  BenchTarget() {
    bitvec_reset(&view_);
    bitvec_reset(&match_);
  }
  ~BenchTarget() override {
    bitvec_free(&view_);
    bitvec_free(&match_);
  }
  MsgBitVector& view_set() override { return view_; }
  MsgBitVector& match_set() override { return match_; }
  bool sets_unsized() const override { return unsized_; }
  void set_sets_unsized(bool on) override { unsized_ = on; }
  void set_search_expression(const char*) override {}
  void set_view_filter(const char*) override {}
  void set_status(const char* text) override { std::fprintf(stderr, "status: %s\n", text); }
  void set_view_name(const char*) override {}
  void listed_messages(MsgBitVector* set) override { bitvec_zero(set); }

 private:
  MsgBitVector view_{};
  MsgBitVector match_{};
  bool unsized_ = true;
};

bool answer_login(const char*, std::string& user, std::string& password) {
  user = bench::user;
  password = bench::password;
  return true;
}

// Best time of evaluating the saved view's terms; hits in *hits, the first
// (cold) run's time in *first.
double time_view(MailSession& session, int32_t* hits, double* first = nullptr) {
  BenchTarget target;
  SearchFilter filter(&session, &target);
  filter.set_expression(kView);
  if (!filter.parse()) {
    std::fprintf(stderr, "the view does not parse: %s\n", filter.error_box_text().c_str());
    return -1;
  }
  FilterTermList terms = filter.take_terms();  // a saved view keeps its terms
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    MsgBitVector* result = filter.evaluate(terms.get(), false, false, "bench");
    const double seconds = bench::seconds_since(start);
    if (round == 0 && first) *first = seconds;
    best = std::min(best, seconds);
    *hits = result ? bitvec_count(result) : -1;
  }
  return best;
}

double time_raw(int port) {
  bench::RawClient client(port);
  if (!client.ok() || !client.run(std::string("LOGIN ") + bench::user + " " + bench::password) ||
      !client.run("SELECT INBOX"))
    return -1;
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (!client.run(kRawSearch)) return -1;
    best = std::min(best, bench::seconds_since(start));
  }
  client.run("LOGOUT");
  return best;
}

bool measure_dovecot(int messages) {
  bench::Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  // The server indexes the mailbox on its first SELECT; neither side pays for that.
  if (time_raw(server.port) < 0) return false;
  MailSession session(nullptr, server.name().c_str());
  if (!session.open(false, false, true) || !session.server_imap4) {
    std::fprintf(stderr, "the session did not open %s\n", server.name().c_str());
    return false;
  }
  int32_t hits = 0;
  double raw = 1e9, ours = 1e9;
  for (int pass = 0; pass < 2; ++pass) {  // interleaved, so both see the same server state
    raw = std::min(raw, time_raw(server.port));
    ours = std::min(ours, time_view(session, &hits));
  }
  if (raw < 0 || ours < 0) return false;
  std::printf("(a) Dovecot, %d messages: saved view %8.3f s   raw SEARCH %8.3f s   ratio %5.2f   (%d hits)\n",
              messages, ours, raw, ours / raw, hits);
  return true;
}

bool measure_local(int messages) {
  char tmpl[] = "/tmp/mivo-search-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  const std::string path = std::string(tmpl) + "/box.mbox";
  bench::write_generated_mbox(path, messages);
  bool ok = false;
  {
    MailSession session(nullptr, path.c_str());
    if (session.open(false, false, true)) {
      int32_t hits = 0;
      double first = 0;
      const double seconds = time_view(session, &hits, &first);
      ok = seconds >= 0;
      if (ok)
        std::printf("(b) local mailbox, %d messages: saved view term by term: first run %8.3f s, best %8.3f s"
                    "   (%d hits)\n",
                    messages, first, seconds, hits);
    } else {
      std::fprintf(stderr, "the local mailbox did not open\n");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
  return ok;
}

}  // namespace

int main() {
  session_install_callbacks();
  session_install_login_prompt(answer_login);
  mail_register_driver(&imap4_driver);
  mail_register_driver(&berkeley_driver);
  std::printf("view: %s\n", kView);
  bool ok = measure_dovecot(100000);
  ok = measure_local(20000) && ok;
  session_uninstall_callbacks();
  return ok ? 0 : 1;
}
