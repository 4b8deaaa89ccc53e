// The full list of 50,000 messages under a private Xvfb, against a private
// Dovecot: from the start of the program to the first screen of list lines
// drawn, then Select And Fetch All Headers until every row has its line. Each
// life runs in a process of its own. The program reaches the server once
// through a relay that keeps what it sent; a raw client then replays exactly
// the commands of each phase, and that is its floor. With "--before PROGRAM"
// (this benchmark built from the build before) the rounds alternate the two
// programs and each figure is printed for both, with the medians and each
// round's ratio. Arguments: [rounds (5)] [--before PROGRAM]; MIVO_BENCH_MESSAGES
// changes the mailbox's size.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_desktop.h"
#include "bench/support/bench_imap.h"
#include "bench/support/bench_lives.h"
#include "bench/support/bench_program.h"
#include "mailsession/session_callbacks.h"
#include "resources/mailbox_window_ids.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/desktop/xvfb_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Figures;

int message_count() {
  const char* n = std::getenv("MIVO_BENCH_MESSAGES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 50000;
}

// The commands of each phase, kept from a life through the relay.
struct Phases {
  std::vector<std::string> open, full;
};

// One life: the first screen, then every header. With a relay, the commands of each phase are kept.
Figures run_life(int port, const std::string& home, int messages, bench::Relay* relay, Phases* phases) {
  Figures f;
  bench::prepare_home(home, port, false);
  bool done = false;
  const Clock::time_point start = Clock::now();
  const double processor_start = bench::processor_seconds();
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The command waits on the network with the event loop running: this
    // timer comes round again meanwhile and must leave it alone.
    MivoApp* app = mivo_app();
    if (done || !app || !app->started() || !app->primary_window()) return;
    MivoMenuWindow* window = app->primary_window();
    MsgScrollingList* list = window->list();
    if (!list || list->count() != messages || !bench::screen_fetched(list)) return;
    QAction* command = window->action(mbw_id::select_fetch_all);
    if (!command) return;
    done = true;
    poll.stop();
    list->viewport()->repaint();
    f["screen"] = bench::seconds_since(start);
    f["screen_processor"] = bench::processor_seconds() - processor_start;
    f["rss_screen"] = bench::status_mb("VmRSS:");
    const size_t sent_at_screen = relay && !relay->sent().empty() ? relay->sent().back().size() : 0;
    const Clock::time_point full_start = Clock::now();
    const double full_processor = bench::processor_seconds();
    command->trigger();
    f["full"] = bench::seconds_since(full_start);
    f["full_processor"] = bench::processor_seconds() - full_processor;
    for (long r = 0; r < list->count(); ++r) {
      MsgEntry* e = list->entry_at_row(r);
      if (!e || !e->fetched()) f.clear();
    }
    if (!f.empty()) f["hwm"] = bench::status_mb("VmHWM:");
    if (!f.empty() && relay && phases && !relay->sent().empty()) {
      const std::string all = relay->sent().back();
      phases->open = bench::split_commands(all.substr(0, sent_at_screen));
      phases->full = bench::split_commands(all.substr(sent_at_screen));
    }
    app->on_exit();
  });
  poll.start();
  const int code = mivo_run();
  session_forget_login();
  if (code != 0 || !done || f.empty()) {
    std::fprintf(stderr, "the list was not filled (exit %d)\n", code);
    f.clear();
  }
  return f;
}

// The raw client replaying a phase → seconds; the open phase includes its connect.
double time_raw(int port, const std::vector<std::string>& before, const std::vector<std::string>& timed,
                bool with_connect) {
  const Clock::time_point connect = Clock::now();
  bench::RawClient client(port);
  bool ok = client.ok();
  for (const std::string& c : before) ok = ok && client.replay(c);
  const Clock::time_point start = with_connect ? connect : Clock::now();
  for (const std::string& c : timed) {
    ok = ok && client.replay(c);
    if (!ok) {
      std::fprintf(stderr, "the raw client's replay failed at: %.200s (%s)\n", c.c_str(), client.status().c_str());
      break;
    }
  }
  const double seconds = bench::seconds_since(start);
  client.run("LOGOUT");
  return ok ? seconds : -1;
}

const std::vector<std::string> NAMES = {"screen", "screen_processor", "rss_screen", "full", "full_processor", "hwm"};

}  // namespace

int main(int argc, char** argv) {
  const int messages = message_count();
  if (argc == 4 && std::strcmp(argv[1], "--life") == 0)
    return bench::child_life(argc, argv, [&] { return run_life(std::atoi(argv[2]), argv[3], messages, nullptr, nullptr); });
  std::string before;
  const int rounds = bench::parse_rounds(argc, argv, 5, before);
  mivo_test::XvfbDesktop x;
  if (!bench::draw_on_private_xvfb(x)) return 1;
  bench::Dovecot server(messages);
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return 1;
  }
  const std::string home = server.dir + "/program-home";
  Phases phases;
  if (!bench::life_through_relay(argc, argv, server.port, [&](bench::Relay& relay) {
        return run_life(relay.port(), home, messages, &relay, &phases);
      })) {
    std::fprintf(stderr, "the list was not filled\n");
    return 1;
  }
  while (!phases.full.empty() && phases.full.back().find(" LOGOUT") != std::string::npos) phases.full.pop_back();
  std::vector<Figures> ours, old;
  std::vector<double> raw_open, raw_full;
  const bool ok = bench::alternate(
      rounds, before,
      [&](const std::string& program) {
        return bench::run_life_process(program, {"--life", std::to_string(server.port), home}, NAMES);
      },
      [&] {
        raw_open.push_back(time_raw(server.port, {}, phases.open, true));
        raw_full.push_back(time_raw(server.port, phases.open, phases.full, false));
        return raw_open.back() >= 0 && raw_full.back() >= 0;
      },
      ours, old);
  if (!ok) return 1;
  std::printf("list of %d messages under Xvfb (%zu commands to the first screen, %zu for every header; %d rounds%s)\n",
              messages, phases.open.size(), phases.full.size(), rounds,
              before.empty() ? "" : ", alternated with the build before");
  bench::print_figure("start to the first screen", "screen", "s ", ours, old);
  bench::print_figure("  its processor time", "screen_processor", "s ", ours, old);
  bench::print_figure("Select And Fetch All Headers", "full", "s ", ours, old);
  bench::print_figure("  its processor time", "full_processor", "s ", ours, old);
  bench::print_figure("resident at the first screen", "rss_screen", "MB", ours, old);
  bench::print_figure("peak resident (VmHWM)", "hwm", "MB", ours, old);
  const double open_floor = bench::median(raw_open), full_floor = bench::median(raw_full);
  std::printf("  %-36s     %8.3f s   every header %8.3f s   (raw client replaying the same commands)\n",
              "floor: first screen", open_floor, full_floor);
  auto against_floor = [&](const char* who, const std::vector<Figures>& lives) {
    if (lives.empty()) return;
    std::vector<double> screen, full;
    for (const Figures& f : lives) {
      screen.push_back(f.at("screen"));
      full.push_back(f.at("full"));
    }
    std::printf("  %-36s     first screen %5.2fx   every header %5.2fx its floor\n", who,
                bench::median(screen) / open_floor, bench::median(full) / full_floor);
  };
  against_floor("now", ours);
  against_floor("before", old);
  return 0;
}
