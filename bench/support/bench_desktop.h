// What the benchmarks that run the program under a private Xvfb share: the
// X server the lives draw on, and the entry of a life run as a child process.
#pragma once
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "bench/support/bench_lives.h"
#include "bench/support/bench_program.h"
#include "shell/app/message_box.h"
#include "tests/desktop/xvfb_desktop.h"

namespace bench {

// Starts x and points this process and its children at it; false (said on
// stderr) where no Xvfb can be started.
inline bool draw_on_private_xvfb(mivo_test::XvfbDesktop& x) {
  if (!mivo_test::XvfbDesktop::installed() || !x.start()) {
    std::fprintf(stderr, "no Xvfb could be started: %s\n", x.error().c_str());
    return false;
  }
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

// Runs life() in this process with every box answered, as a child started by
// run_life_process: prints its figures; the exit code says whether it had any.
template <class Life>
int child_life(int argc, char** argv, Life life) {
  QApplication qt(argc, argv);
  BenchAnswers answers;
  install_modal_answerer(&answers);
  const Figures f = life();
  install_modal_answerer(nullptr);
  print_figures(f);
  return f.empty() ? 1 : 0;
}

// One life in this process through a relay to port, so that what the program
// sent is kept; false where the life did not finish.
template <class Life>
bool life_through_relay(int argc, char** argv, int port, Life life) {
  QApplication qt(argc, argv);
  BenchAnswers answers;
  install_modal_answerer(&answers);
  Relay relay(port);
  const Figures kept = life(relay);
  install_modal_answerer(nullptr);
  return !kept.empty();
}

}  // namespace bench
