#include "shell/mainwin/stop_key_pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QObject>

#include "mailaccess/tcp/tcp_hooks.h"

namespace {

class StopKeyFilter : public QObject {
 public:
  bool stop_pressed = false;

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
        // Taken as overridden, so no shortcut fires; the key press follows.
        event->accept();
        return true;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) stop_pressed = true;
        return true;
      }
      case QEvent::Shortcut:
      case QEvent::Close:
      case QEvent::Timer:  // a timer left undelivered fires again later
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::DragLeave:
      case QEvent::Drop:
        return true;
      default:
        return dynamic_cast<QInputEvent*>(event) != nullptr;
    }
  }
};

}  // namespace

bool stop_pump_due() {
  static uint64_t last_pass = 0;
  static bool passed = false;
  // The wait's own clock, so a wait that tests run in no time is paced as a real one.
  const uint64_t now = tcp_hooks().now_ms();
  if (passed && now >= last_pass && now - last_pass < stop_pump_interval_ms) return false;
  last_pass = now;
  passed = true;
  return true;
}

bool pump_events_for_stop() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  StopKeyFilter filter;
  app->installEventFilter(&filter);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  app->removeEventFilter(&filter);
  return filter.stop_pressed;
}
