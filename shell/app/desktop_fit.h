// Keeps every top-level window of the program usable whatever the desktop:
// window managers read a window's size hints in device pixels, frames arrive
// after a window is shown, and some grow a window when asked nothing. One
// watcher on the application does for every window, dialogs and boxes
// included, what no single window can be trusted to remember.
#pragma once
#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

class DesktopFit : public QObject {
 public:
  // Watches every top-level window of the application from now on.
  DesktopFit();
  ~DesktopFit() override;
  DesktopFit(const DesktopFit&) = delete;
  DesktopFit& operator=(const DesktopFit&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void shown(QWidget* window);
  void moved_or_resized(QWidget* window);

  // Shown windows whose frame the window manager had not reported yet: they
  // are fitted once more when it does.
  std::vector<QPointer<QWidget>> awaiting_frame_;
};

// True for the windows the program places: frames and dialogs, not menus,
// tool tips or other popups.
bool is_placed_window(const QWidget* widget);
