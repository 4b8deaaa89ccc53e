/*
 * Chooses a screen for a window frame, moves and shrinks the frame into that screen's available
 * area, then applies the result to a Qt window. screen_for_frame picks the area by overlap,
 * fit_frame clamps the frame into it, and place_frame joins the two. fit_window_on_screen feeds
 * the live frame and desktop_areas through place_frame, then asks for the new size before the new
 * position through the request helpers.
 */
#include "shell/app/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// The product is taken in long long so large rectangles do not overflow int; an invalid rectangle,
// such as an empty intersection, counts as 0.
long long area_of(const QRect& r) { return r.isValid() ? static_cast<long long>(r.width()) * r.height() : 0; }

// The index of the area that overlaps part most, or -1 when none does.
int most_overlap(const QRect& part, const std::vector<QRect>& available) {
  int best = -1;
  long long best_area = 0;
  for (size_t i = 0; i < available.size(); ++i) {
    const long long a = area_of(part.intersected(available[i]));
    // Strictly greater, so a tie keeps the earlier index, which with desktop_areas is the primary
    // screen.
    if (a > best_area) {
      best_area = a;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Moves one edge pair into [low, low + extent), shrinking to the extent first.
void fit_span(int& start, int& length, int low, int extent) {
  length = std::min(length, extent);
  // Shrinking first keeps the clamp range valid: start 1900 with length 300 in low 0 and extent
  // 1920 moves to 1620, while length 2000 becomes 1920 at start 0.
  start = std::clamp(start, low, low + extent - length);
}

}  // namespace

int screen_for_frame(const QRect& frame, const std::vector<QRect>& available, int title_height) {
  if (available.empty()) return -1;
  // At least one pixel high, so a zero or negative title height still gives a strip to intersect.
  const QRect title(frame.left(), frame.top(), frame.width(), std::max(1, title_height));
  int chosen = most_overlap(title, available);
  if (chosen < 0) chosen = most_overlap(frame, available);
  return chosen < 0 ? 0 : chosen;
}

QRect fit_frame(const QRect& frame, const QRect& available) {
  if (!available.isValid()) return frame;
  int x = frame.x(), width = std::max(0, frame.width());
  int y = frame.y(), height = std::max(0, frame.height());
  fit_span(x, width, available.x(), available.width());
  fit_span(y, height, available.y(), available.height());
  return QRect(x, y, width, height);
}

QRect place_frame(const QRect& frame, const std::vector<QRect>& available, int title_height) {
  const int screen = screen_for_frame(frame, available, title_height);
  if (screen < 0) return frame;
  return fit_frame(frame, available[static_cast<size_t>(screen)]);
}

QSize inner_for_outer(const QSize& outer, const QSize& frame_extra) {
  return QSize(std::max(0, outer.width() - std::max(0, frame_extra.width())),
               std::max(0, outer.height() - std::max(0, frame_extra.height())));
}

std::vector<QRect> desktop_areas() {
  std::vector<QRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) areas.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) areas.push_back(screen->availableGeometry());
  return areas;
}

namespace {

// The native window of a shown top-level window, whose geometry the desktop decides.
QWindow* shown_native_window(QWidget* window) {
  QWindow* native = window->isVisible() ? window->windowHandle() : nullptr;
  return native && native->handle() ? native : nullptr;
}

}  // namespace

void request_window_size(QWidget* window, const QSize& size) {
  if (!window) return;
  if (QWindow* native = shown_native_window(window)) {
    // A widget resized itself would take the size at once, whether or not
    // the window manager grants it; the native window waits for its answer.
    native->resize(size.expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
  } else {
    window->resize(size);
  }
}

void request_frame_position(QWidget* window, const QPoint& position) {
  if (!window) return;
  if (QWindow* native = shown_native_window(window))
    native->setFramePosition(position);
  else
    window->move(position);
}

bool fit_window_on_screen(QWidget* window) {
  if (!window || !window->isWindow()) return false;
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  // The title height is the gap between the frame's top and the inner top. A 1000x800 frame with a
  // 990x770 inner area has 10x30 of extra, so a 1000x700 target asks for a 990x670 inner size.
  const QRect target = place_frame(frame, desktop_areas(), inner.top() - frame.top());
  if (target == frame) return false;
  if (target.size() != frame.size())
    request_window_size(window, inner_for_outer(target.size(), frame.size() - inner.size()));
  request_frame_position(window, target.topLeft());
  return true;
}
