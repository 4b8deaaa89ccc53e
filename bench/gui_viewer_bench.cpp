// The viewer on a 20 MB message, offscreen, against a private Dovecot: the
// program starts on an INBOX of 100 small messages and one of 20 MB of plain
// text (the newest, on the first screen); once the first screen is drawn the
// message is shown in the viewer, as a double-click shows it, and timed until
// the viewer holds its text, wall and processor time. The program reaches the
// server once through a relay that keeps what it sent while the message was
// shown; a raw client then replays exactly those commands, and that is the
// floor. Rounds alternate the program and the raw client; medians and ranges.
// An argument gives the rounds (5 by default).
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_imap.h"
#include "bench/support/bench_program.h"
#include "mailsession/session_callbacks.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SMALL_MESSAGES = 100;
constexpr size_t BIG_TEXT = 20u * 1000 * 1000;

// The 20 MB message: a plain text body of numbered lines of 72 characters.
std::string big_message() {
  std::string text =
      "From big@example.org Sun Dec 14 09:05:03 1997\nFrom: Big Sender <big@example.org>\nTo: you@example.org\n"
      "Subject: the long one\nDate: Sun, 14 Dec 1997 09:05:03 +0100\nMessage-ID: <big@example.org>\n"
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
  text.reserve(BIG_TEXT + 1000);
  std::string line;
  for (size_t n = 1; text.size() < BIG_TEXT; ++n) {
    line = "Line " + std::to_string(n) + " of the long message, words to fill it out ";
    line.append(71 - std::min<size_t>(line.size(), 71), 'w');
    text += line + "\n";
  }
  return text + "\n";
}

struct View {
  double seconds = -1, processor_seconds = -1;
  size_t text_bytes = 0;
  std::vector<std::string> commands;  // what the mailbox's connection sent while showing it
};

// One run of the program: started, the first screen awaited, the newest message shown.
View run_program(int port, bench::Relay* relay, const std::string& home) {
  View view;
  bench::prepare_home(home, port, false);
  const int messages = SMALL_MESSAGES + 1;
  bool done = false;
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    MivoApp* app = mivo_app();
    if (done || !app || !app->started() || !app->primary_window()) return;
    MivoMenuWindow* window = app->primary_window();
    MsgScrollingList* list = window->list();
    if (!list || list->count() != messages || !bench::screen_fetched(list)) return;
    done = true;
    poll.stop();
    const size_t sent_before = relay && !relay->sent().empty() ? relay->sent().back().size() : 0;
    const double processor_start = bench::processor_seconds();
    const Clock::time_point start = Clock::now();
    list->display_message(messages, false, nullptr);
    view.seconds = bench::seconds_since(start);
    view.processor_seconds = bench::processor_seconds() - processor_start;
    if (ViewMsgWindow* viewer = window->current_reusable_viewer()) view.text_bytes = viewer->text().size();
    if (relay && !relay->sent().empty())
      view.commands = bench::split_commands(relay->sent().back().substr(sent_before));
    app->on_exit();
  });
  poll.start();
  const int code = mivo_run();
  session_forget_login();
  if (code != 0 || !done || view.text_bytes < BIG_TEXT) {
    std::fprintf(stderr, "the viewer did not show the message whole (exit %d, %zu bytes)\n", code, view.text_bytes);
    view.seconds = -1;
  }
  return view;
}

// The raw client: logs in, selects INBOX (untimed), then replays the commands → seconds.
double time_raw(int port, const std::vector<std::string>& commands) {
  bench::RawClient client(port);
  bool ok = client.ok() && client.run(std::string("LOGIN ") + bench::user + " " + bench::password) &&
            client.run("SELECT INBOX");
  const Clock::time_point start = Clock::now();
  for (const std::string& c : commands) ok = ok && client.replay(c);
  const double seconds = bench::seconds_since(start);
  client.run("LOGOUT");
  return ok ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  bench::BenchAnswers answers;
  install_modal_answerer(&answers);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::Dovecot server(SMALL_MESSAGES, big_message());
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return 1;
  }
  const std::string home = server.dir + "/program-home";
  View kept;
  {
    bench::Relay relay(server.port);
    kept = run_program(relay.port(), &relay, home);
  }
  std::vector<double> ours, processor, raw;
  for (int round = 0; round < rounds && kept.seconds >= 0; ++round) {
    const View view = run_program(server.port, nullptr, home);
    const double floor = time_raw(server.port, kept.commands);
    if (view.seconds < 0 || floor < 0) return 1;
    ours.push_back(view.seconds);
    processor.push_back(view.processor_seconds);
    raw.push_back(floor);
  }
  install_modal_answerer(nullptr);
  if (ours.empty()) return 1;
  std::printf("viewer on a %.0f MB message (%zu commands)\n", double(BIG_TEXT) / 1e6, kept.commands.size());
  std::printf("  program %7.3f s (range %.3f-%.3f, processor %.3f s)   raw client %7.3f s   ratio %5.2f   (medians of %zu)\n",
              median(ours), *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
              median(processor), median(raw), median(ours) / median(raw), ours.size());
  return 0;
}
