#include "shell/mainwin/stop_key_pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include "mailaccess/tcp/tcp_hooks.h"

namespace {

class StopKeyFilter : public QObject {
 public:
  explicit StopKeyFilter(const QWidget* waiting) : waiting_(waiting) {}
  bool stop_pressed = false;
  bool close_asked = false;

  bool eventFilter(QObject* object, QEvent* event) override {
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
      case QEvent::Close:
        // The frame's close reaches the window system's window first, then the widget.
        if (waiting_ && (object == waiting_ || object == waiting_->windowHandle())) close_asked = true;
        return true;
      case QEvent::Shortcut:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::DragLeave:
      case QEvent::Drop:
        return true;
      default:
        return dynamic_cast<QInputEvent*>(event) != nullptr;
    }
  }

 private:
  const QWidget* waiting_;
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

bool pump_events_for_stop(const QWidget* waiting, bool* close_asked) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  StopKeyFilter filter(waiting);
  app->installEventFilter(&filter);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  app->removeEventFilter(&filter);
  if (close_asked) *close_asked = filter.close_asked;
  return filter.stop_pressed;
}
