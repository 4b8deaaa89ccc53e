// The mivo program: the QApplication, the application object and the loop.
#include "shell/app/mivo_main.h"

#include <QApplication>

#include "shell/app/desktop_fit.h"
#include "shell/app/mivo_app.h"

int mivo_run() {
  // The program ends when both window lists are empty, not when Qt sees the
  // last visible window close (the debug window may stay up, hidden windows count).
  const bool quit_on_last = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    const DesktopFit desktop_fit;
    MivoApp app("Mivo");
    app.create_primary_window();
    if (app.InitInstance() && !app.ended()) status = QApplication::exec();
    app.shut_down();
  }
  QApplication::setQuitOnLastWindowClosed(quit_on_last);
  return status;
}

int mivo_main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("mivo");
  return mivo_run();
}
