// The mailbox window's message list against a private Dovecot with 10,000 and
// 100,000 generated messages, offscreen: (a) from the start of the program to
// the first screen of list lines drawn; (b) scrolling a page at a time from the
// newest messages to the oldest, each page drawn; (c) the process's memory after
// (a) and after (b), per message; (d) Select And Fetch All Headers from the
// first screen, with the debug window off and on (tracing every protocol line
// into it), so what the window adds beside the network shows. The program reaches the server once through a
// relay that keeps what it sent; a raw client then replays exactly those
// commands, and that is the floor each phase is compared with. A second argument "open"
// runs (a) alone, five rounds, with the processor time the program took beside the wall time.
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "bench/support/bench_program.h"
#include "mailsession/session_callbacks.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::BenchAnswers;
using bench::Relay;
using bench::prepare_home;
using bench::processor_seconds;
using bench::screen_fetched;
using bench::split_commands;

// Resident memory of this process in bytes.
long resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kb;
      return kb * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

struct Run {
  double open_seconds = -1, scroll_seconds = -1, open_processor_seconds = -1;
  long base_rss = 0, rss_after_open = 0, rss_after_scroll = 0;
  size_t commands_open = 0, commands_scroll = 0, fetches_scroll = 0;
  std::vector<std::string> replay_open, replay_scroll;  // of the mailbox's connection
  int pages = 0;
};

size_t count_fetches(const std::vector<std::string>& commands) {
  return size_t(std::count_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.find(" FETCH ") != std::string::npos; }));
}

// One run of the program against port; the window is driven from a timer of
// the program's own event loop. With a relay, the commands it sent are kept.
Run run_program(int port, Relay* relay, int messages, const std::string& home, bool open_only = false) {
  Run run;
  prepare_home(home, port, false);

  enum class Phase { opening, scrolling, done } phase = Phase::opening;
  size_t sent_at_open = 0;
  Clock::time_point start, scroll_start;
  double processor_start = 0;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    MivoApp* app = mivo_app();
    if (!app || !app->started() || !app->primary_window()) return;
    MsgScrollingList* list = app->primary_window()->list();
    if (!list || list->count() != messages || !screen_fetched(list)) return;
    list->viewport()->repaint();
    QScrollBar* bar = list->verticalScrollBar();
    if (phase == Phase::opening) {
      run.open_seconds = bench::seconds_since(start);
      run.open_processor_seconds = processor_seconds() - processor_start;
      run.rss_after_open = resident_bytes();
      if (relay) {
        std::vector<std::string> sent = relay->sent();
        sent_at_open = sent.empty() ? 0 : sent.back().size();
      }
      if (open_only) {
        phase = Phase::done;
        poll.stop();
        app->on_exit();
        return;
      }
      phase = Phase::scrolling;
      scroll_start = Clock::now();
    } else if (phase == Phase::scrolling && bar->value() <= bar->minimum()) {
      run.scroll_seconds = bench::seconds_since(scroll_start);
      run.rss_after_scroll = resident_bytes();
      phase = Phase::done;
      poll.stop();
      app->on_exit();
      return;
    }
    if (phase == Phase::scrolling) {
      ++run.pages;
      bar->setValue(bar->value() - bar->pageStep());
      list->viewport()->repaint();
    }
  });
  run.base_rss = resident_bytes();
  poll.start();
  start = Clock::now();
  processor_start = processor_seconds();
  int code = mivo_run();
  session_forget_login();
  if (code != 0 || phase != Phase::done) {
    std::fprintf(stderr, "the program ended before the list was scrolled (exit %d)\n", code);
    run.open_seconds = -1;
    return run;
  }
  if (!relay) return run;
  // The mailbox's own connection is the last one the program made.
  std::vector<std::string> sent = relay->sent();
  if (sent.empty()) return run;
  const std::string& all = sent.back();
  run.replay_open = split_commands(all.substr(0, sent_at_open));
  std::vector<std::string> rest = split_commands(all.substr(sent_at_open));
  while (!rest.empty() && rest.back().find(" LOGOUT") != std::string::npos) rest.pop_back();
  run.replay_scroll = rest;
  run.commands_open = run.replay_open.size();
  run.commands_scroll = run.replay_scroll.size();
  run.fetches_scroll = count_fetches(rest);
  return run;
}

// Seconds of Select And Fetch All Headers, run from the first screen drawn,
// with the debug window on or off; -1 when the program ended before.
double time_fetch_all(int port, int messages, const std::string& home, bool debug) {
  prepare_home(home, port, debug);
  enum class Phase { opening, fetching, done } phase = Phase::opening;
  double seconds = -1;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The command waits on the network with the event loop running: this
    // timer comes round again meanwhile and must leave it alone.
    if (phase != Phase::opening) return;
    MivoApp* app = mivo_app();
    if (!app || !app->started() || !app->primary_window()) return;
    MivoMenuWindow* window = app->primary_window();
    MsgScrollingList* list = window->list();
    if (!list || list->count() != messages || !screen_fetched(list)) return;
    QAction* command = window->action(mbw_id::select_fetch_all);
    if (!command) return;
    phase = Phase::fetching;
    const Clock::time_point start = Clock::now();
    command->trigger();
    seconds = bench::seconds_since(start);
    for (long r = 0; r < list->count(); ++r) {
      MsgEntry* e = list->entry_at_row(r);
      if (!e || !e->fetched()) seconds = -1;
    }
    phase = Phase::done;
    poll.stop();
    app->on_exit();
  });
  poll.start();
  const int code = mivo_run();
  session_forget_login();
  if (code != 0 || phase != Phase::done) return -1;
  return seconds;
}

// The raw client replaying the program's commands: seconds of the open phase
// (connect to its last command) and of the scroll phase.
bool time_raw(int port, const Run& run, double& open_seconds, double& scroll_seconds) {
  Clock::time_point start = Clock::now();
  bench::RawClient client(port);
  bool ok = client.ok();
  for (const std::string& c : run.replay_open) ok = ok && client.replay(c);
  open_seconds = bench::seconds_since(start);
  start = Clock::now();
  for (const std::string& c : run.replay_scroll) ok = ok && client.replay(c);
  scroll_seconds = bench::seconds_since(start);
  client.run("LOGOUT");
  return ok;
}

// (a) alone: each round the program's start to its first screen, then the raw client's
// replay of the same commands.
bool measure_open(int messages) {
  bench::Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  const std::string home = server.dir + "/program-home";
  Run kept;
  {
    Relay relay(server.port);
    kept = run_program(relay.port(), &relay, messages, home, true);
    if (kept.open_seconds < 0) return false;
  }
  std::vector<double> wall, processor, raw;
  for (int round = 0; round < 5; ++round) {
    Run run = run_program(server.port, nullptr, messages, home, true);
    double ro = 0, rs = 0;
    if (run.open_seconds < 0 || !time_raw(server.port, kept, ro, rs)) return false;
    wall.push_back(run.open_seconds);
    processor.push_back(run.open_processor_seconds);
    raw.push_back(ro);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d messages\n", messages);
  std::printf("  (a) start to first screen drawn   program %8.3f s (range %.3f-%.3f, processor %.3f s)   raw client %8.3f s"
              "   ratio %5.2f   (medians of %zu, %zu commands)\n",
              median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
              median(processor), median(raw), median(wall) / median(raw), wall.size(), kept.commands_open);
  return true;
}

bool measure(int messages) {
  bench::Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return false;
  }
  const std::string home = server.dir + "/program-home";
  double ours_open = 1e9, ours_scroll = 1e9, raw_open = 1e9, raw_scroll = 1e9;
  // The commands come from a first run through the relay; the timed runs go
  // straight to the server, as the raw client does.
  Run kept;
  {
    Relay relay(server.port);
    kept = run_program(relay.port(), &relay, messages, home);
    if (kept.open_seconds < 0) return false;
  }
  for (int round = 0; round < 3; ++round) {
    Run run = run_program(server.port, nullptr, messages, home);
    if (run.open_seconds < 0) return false;
    double ro = 0, rs = 0;
    if (!time_raw(server.port, kept, ro, rs)) {
      std::fprintf(stderr, "the raw client's replay failed\n");
      return false;
    }
    ours_open = std::min(ours_open, run.open_seconds);
    ours_scroll = std::min(ours_scroll, run.scroll_seconds);
    raw_open = std::min(raw_open, ro);
    raw_scroll = std::min(raw_scroll, rs);
  }
  const double per = 1.0 / messages;
  std::printf("%d messages\n", messages);
  std::printf("  (a) start to first screen drawn   program %8.3f s   raw client %8.3f s   ratio %5.2f   (%zu commands)\n",
              ours_open, raw_open, ours_open / raw_open, kept.commands_open);
  std::printf("  (b) scroll to the oldest, %5d pages   program %8.3f s   raw client %8.3f s   ratio %5.2f   (%zu commands, "
              "%zu fetches, %.1f rows a fetch)\n",
              kept.pages, ours_scroll, raw_scroll, ours_scroll / raw_scroll, kept.commands_scroll,
              kept.fetches_scroll, kept.fetches_scroll ? double(messages) / double(kept.fetches_scroll) : 0.0);
  // A page should cost the same whatever the mailbox's size: compare this
  // line across sizes.
  if (kept.pages > 0)
    std::printf("      a page                       program %8.2f ms  raw client %8.2f ms\n",
                ours_scroll * 1000.0 / kept.pages, raw_scroll * 1000.0 / kept.pages);
  std::printf("  (c) memory per message             after (a) %7.0f bytes   after (b) %7.0f bytes\n",
              double(kept.rss_after_open - kept.base_rss) * per, double(kept.rss_after_scroll - kept.base_rss) * per);
  double fetch_off = 1e9, fetch_on = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double off = time_fetch_all(server.port, messages, home, false);
    const double on = time_fetch_all(server.port, messages, home, true);
    if (off < 0 || on < 0) {
      std::fprintf(stderr, "Select And Fetch All Headers did not finish\n");
      return false;
    }
    fetch_off = std::min(fetch_off, off);
    fetch_on = std::min(fetch_on, on);
  }
  std::printf("  (d) Select And Fetch All Headers   Debug=0 %8.3f s   Debug=1 %8.3f s   ratio %5.2f\n", fetch_off,
              fetch_on, fetch_on / fetch_off);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  BenchAnswers answers;
  install_modal_answerer(&answers);
  bool ok = true;
  std::vector<int> sizes = {10000, 100000};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  const bool open_only = argc > 2 && std::strcmp(argv[2], "open") == 0;
  for (int messages : sizes) ok = (open_only ? measure_open(messages) : measure(messages)) && ok;
  install_modal_answerer(nullptr);
  return ok ? 0 : 1;
}
