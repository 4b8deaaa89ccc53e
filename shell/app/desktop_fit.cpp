#include "shell/app/desktop_fit.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "shell/app/window_placement.h"

namespace {

bool frame_known(const QWidget* window) {
  return window->testAttribute(Qt::WA_DontShowOnScreen) || (window->windowFlags() & Qt::FramelessWindowHint) ||
         window->frameGeometry() != window->geometry();
}

bool sized_by_the_desktop(const QWidget* window) {
  return window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

// The frame is larger than the free area of the screen it belongs on.
bool larger_than_its_screen(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  const std::vector<QRect> areas = desktop_areas();
  const int screen = screen_for_frame(frame, areas, window->geometry().top() - frame.top());
  if (screen < 0) return false;
  const QRect& area = areas[static_cast<size_t>(screen)];
  return frame.width() > area.width() || frame.height() > area.height();
}

// A base size of at least 0: an unset one is -1, which the platform scales
// with the window (-2 at 1.5) into hints window managers misread.
void make_size_hints_valid(QWidget* window) {
  QWindow* native = window->windowHandle();
  if (!native) return;
  const QSize base = native->baseSize();
  if (base.width() < 0 || base.height() < 0) native->setBaseSize(base.expandedTo(QSize(0, 0)));
}

}  // namespace

bool is_placed_window(const QWidget* widget) {
  if (!widget || !widget->isWindow()) return false;
  const Qt::WindowType type = widget->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Drawer;
}

DesktopFit::DesktopFit() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

DesktopFit::~DesktopFit() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool DesktopFit::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::Hide)
    return false;
  if (!watched->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(watched);
  if (!is_placed_window(window)) return false;
  if (type == QEvent::Show) {
    shown(window);
  } else if (type == QEvent::Hide) {
    std::erase_if(awaiting_frame_, [window](const QPointer<QWidget>& w) { return !w || w == window; });
  } else if (window->isVisible()) {
    moved_or_resized(window);
  }
  return false;
}

void DesktopFit::shown(QWidget* window) {
  // The native window exists by now and is mapped only after this event.
  make_size_hints_valid(window);
  fit_window_on_screen(window);
  if (!frame_known(window) &&
      std::find(awaiting_frame_.begin(), awaiting_frame_.end(), window) == awaiting_frame_.end())
    awaiting_frame_.emplace_back(window);
}

void DesktopFit::moved_or_resized(QWidget* window) {
  if (sized_by_the_desktop(window)) return;
  const auto waiting = std::find(awaiting_frame_.begin(), awaiting_frame_.end(), window);
  if (waiting != awaiting_frame_.end() && frame_known(window)) {
    // Placed while its frame was unknown, it may reach below the free area
    // by the height of its title bar.
    awaiting_frame_.erase(waiting);
    fit_window_on_screen(window);
  } else if (larger_than_its_screen(window)) {
    fit_window_on_screen(window);
  }
}
