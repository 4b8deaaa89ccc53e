// The viewer on a 20 MB message under a private Xvfb (a real X server, so the
// event pump and the repaints cost what they cost a user), against a private
// Dovecot: the program starts on an INBOX of 100 small messages and one of
// 20 MB of plain text (the newest, on the first screen); once the first screen
// is drawn the message is shown in the viewer, as a double-click shows it.
// Each view is one life of the program in a process of its own, so its peak
// memory is its own. A life reports:
//   text      seconds until the viewer holds the text, and its processor seconds
//   first     seconds until the view first paints a screen of the message's text
//             (the program may paint it before all of the text is in the view)
//   screen    seconds until the whole text is in the view and its first screen drawn
//   memory    resident before the view, while it is shown, after moving to a small
//             message, after ten views in a row (big and small by turns), after the
//             viewer closed, and the peak (VmHWM); the heap in use by the allocator's
//             count before, while shown, after ten views and after the close
// With "--before PROGRAM" (this benchmark built from the build before) the rounds
// alternate the two programs and each figure is printed for both, with the
// medians and each round's ratio. A raw client replaying the commands the
// program sent for the view is the floor. An argument gives the rounds (5).
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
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
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/desktop/xvfb_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Figures;
using bench::status_mb;

constexpr int SMALL_MESSAGES = 100;
constexpr size_t BIG_TEXT = 20u * 1000 * 1000;
constexpr int REPEATS = 10;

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

// Megabytes the program holds on the heap now, by the allocator's count: beside the
// resident figures, it tells memory still held from memory freed but kept by the allocator.
double heap_mb() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1e6;
}

// Runs events until nothing is left to do for a moment.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Notes when a body view of a viewer first paints with more than its header in it.
class FirstTextPaint : public QObject {
 public:
  explicit FirstTextPaint(Clock::time_point start) : start_(start) {}
  double seconds = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (seconds < 0 && event->type() == QEvent::Paint) {
      auto* view = qobject_cast<CViewMsgEdit*>(watched->parent());
      if (view && watched == view->viewport() && view->document()->characterCount() > header_chars)
        seconds = bench::seconds_since(start_);
    }
    return false;
  }

 private:
  static constexpr int header_chars = 4096;
  Clock::time_point start_;
};

// One life of the program: started, the first screen awaited, the newest message shown,
// then the other views. With a relay, the commands of the first view are kept.
Figures run_life(int port, const std::string& home, bench::Relay* relay, std::vector<std::string>* commands) {
  Figures f;
  bench::prepare_home(home, port, false);
  const int messages = SMALL_MESSAGES + 1;
  bool done = false, whole = false;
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
    settle();
    f["rss_before"] = status_mb("VmRSS:");
    f["heap_before"] = heap_mb();
    const size_t sent_before = relay && !relay->sent().empty() ? relay->sent().back().size() : 0;
    const double processor_start = bench::processor_seconds();
    const Clock::time_point start = Clock::now();
    FirstTextPaint first_paint(start);
    qApp->installEventFilter(&first_paint);
    list->display_message(messages, false, nullptr);
    f["text"] = bench::seconds_since(start);
    f["processor"] = bench::processor_seconds() - processor_start;
    ViewMsgWindow* viewer = window->current_reusable_viewer();
    if (!viewer || !viewer->body()) return app->on_exit();
    // The first screen: the view's visible part laid out and painted on the server.
    viewer->body()->viewport()->repaint();
    QApplication::sync();
    f["screen"] = bench::seconds_since(start);
    qApp->removeEventFilter(&first_paint);
    f["first"] = first_paint.seconds >= 0 ? first_paint.seconds : f["screen"];
    // The view holds the whole text (its line ends without CR; read without a copy of it).
    whole = size_t(viewer->body()->document()->characterCount()) >= BIG_TEXT - 1000;
    if (relay && commands && !relay->sent().empty())
      *commands = bench::split_commands(relay->sent().back().substr(sent_before));
    settle();
    f["rss_shown"] = status_mb("VmRSS:");
    f["heap_shown"] = heap_mb();
    list->display_message(1, false, nullptr);
    settle();
    f["rss_moved"] = status_mb("VmRSS:");
    double first = 0;
    for (int i = 0; i < REPEATS; ++i) {
      list->display_message(messages, false, nullptr);
      settle();
      if (i == 0) first = status_mb("VmRSS:");
      f["rss_tenth"] = status_mb("VmRSS:");
      f["heap_tenth"] = heap_mb();
      list->display_message(1, false, nullptr);
      settle();
    }
    f["growth"] = f["rss_tenth"] - first;
    if (ViewMsgWindow* v = window->current_reusable_viewer()) v->close();
    settle();
    f["rss_closed"] = status_mb("VmRSS:");
    f["heap_closed"] = heap_mb();
    f["hwm"] = status_mb("VmHWM:");
    app->on_exit();
  });
  poll.start();
  const int code = mivo_run();
  session_forget_login();
  if (code != 0 || !done || !whole) {
    std::fprintf(stderr, "the viewer did not show the message whole (exit %d)\n", code);
    f.clear();
  }
  return f;
}

// The raw client: logs in, selects INBOX (untimed), then replays the commands → seconds.
double time_raw(int port, const std::vector<std::string>& commands) {
  bench::RawClient client(port);
  bool ok = client.ok() && client.run(std::string("LOGIN ") + bench::user + " " + bench::password) &&
            client.run("SELECT INBOX");
  const Clock::time_point start = Clock::now();
  for (const std::string& c : commands) {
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

const char* const NAMES[] = {"text", "processor", "first", "screen", "rss_before", "rss_shown", "rss_moved",
                             "rss_tenth", "growth", "rss_closed", "hwm", "heap_before", "heap_shown",
                             "heap_tenth", "heap_closed"};

// A life in a process of its own: program is this benchmark, or the one of the build before.
Figures run_child(const std::string& program, int port, const std::string& home) {
  Figures f = bench::run_life_process(program, {"--life", std::to_string(port), home},
                                      std::vector<std::string>(std::begin(NAMES), std::end(NAMES)));
  if (!f.empty()) f["added"] = f["rss_shown"] - f["rss_before"];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--life") == 0)
    return bench::child_life(argc, argv, [&] { return run_life(std::atoi(argv[2]), argv[3], nullptr, nullptr); });
  std::string before;
  const int rounds = bench::parse_rounds(argc, argv, 5, before);
  mivo_test::XvfbDesktop x;
  if (!bench::draw_on_private_xvfb(x)) return 1;
  bench::Dovecot server(SMALL_MESSAGES, big_message());
  if (!server.port) {
    std::fprintf(stderr, "Dovecot did not start (%s)\n", bench::dovecot_script().c_str());
    return 1;
  }
  const std::string home = server.dir + "/program-home";
  std::vector<std::string> commands;
  // The commands of the view, from one life in this process through a relay.
  if (!bench::life_through_relay(argc, argv, server.port, [&](bench::Relay& relay) {
        return run_life(relay.port(), home, &relay, &commands);
      }))
    return 1;
  std::vector<Figures> ours, old;
  std::vector<double> raw;
  const bool ok = bench::alternate(
      rounds, before, [&](const std::string& program) { return run_child(program, server.port, home); },
      [&] {
        raw.push_back(time_raw(server.port, commands));
        return raw.back() >= 0;
      },
      ours, old);
  if (!ok) return 1;
  std::printf("viewer on a %.0f MB message under Xvfb (%zu commands; %d rounds%s)\n", double(BIG_TEXT) / 1e6,
              commands.size(), rounds, before.empty() ? "" : ", alternated with the build before");
  bench::print_figure("time to the text", "text", "s ", ours, old);
  bench::print_figure("processor time to the text", "processor", "s ", ours, old);
  bench::print_figure("time to the first screen of text", "first", "s ", ours, old);
  bench::print_figure("time to the whole text, screen drawn", "screen", "s ", ours, old);
  bench::print_figure("resident before the view", "rss_before", "MB", ours, old);
  bench::print_figure("resident while shown", "rss_shown", "MB", ours, old);
  bench::print_figure("added while shown", "added", "MB", ours, old);
  bench::print_figure("resident after a small message", "rss_moved", "MB", ours, old);
  bench::print_figure("resident after ten views", "rss_tenth", "MB", ours, old);
  bench::print_figure("growth over ten views", "growth", "MB", ours, old);
  bench::print_figure("resident after the viewer closed", "rss_closed", "MB", ours, old);
  bench::print_figure("peak resident (VmHWM)", "hwm", "MB", ours, old);
  bench::print_figure("heap in use before the view", "heap_before", "MB", ours, old);
  bench::print_figure("heap in use while shown", "heap_shown", "MB", ours, old);
  bench::print_figure("heap in use after ten views", "heap_tenth", "MB", ours, old);
  bench::print_figure("heap in use after the viewer closed", "heap_closed", "MB", ours, old);
  std::printf("  %-36s     %8.3f s    (raw client replaying the view's commands)\n", "floor", bench::median(raw));
  return 0;
}
