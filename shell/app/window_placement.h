// Where a top-level window goes on the desktop: its frame within the available
// area of a screen, so the title bar can always be reached and nothing opens
// below the bottom. The rules work on rectangles and test without a display;
// fit_window_on_screen applies them to a window.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

// The screen a frame belongs on: the one whose available area holds most of
// its title bar, else most of the frame, else the first (the primary). -1 for
// no screens.
int screen_for_frame(const QRect& frame, const std::vector<QRect>& available, int title_height);

// The frame made no larger than the available area and moved into it, the
// least distance; a frame that already fits is unchanged.
QRect fit_frame(const QRect& frame, const QRect& available);

// The frame fitted on the screen it belongs on; unchanged when there are no screens.
QRect place_frame(const QRect& frame, const std::vector<QRect>& available, int title_height);

// The inner size that gives an outer (frame) size, given the frame's extra size.
QSize inner_for_outer(const QSize& outer, const QSize& frame_extra);

// The available areas of the desktop's screens, the primary first.
std::vector<QRect> desktop_areas();

// Ask for a top-level window's inner size and its frame's position. Before
// the window is shown they are set; once it is on the desktop they go to the
// window manager as requests, and the window lays itself out to whatever the
// desktop then reports: a tiler that keeps its own size is followed, not
// contradicted by a layout for the size asked.
void request_window_size(QWidget* window, const QSize& size);
void request_frame_position(QWidget* window, const QPoint& position);

// Moves and, when it must, shrinks a top-level window so its frame lies on
// the screen it belongs on. Answers true when it changed anything.
bool fit_window_on_screen(QWidget* window);
