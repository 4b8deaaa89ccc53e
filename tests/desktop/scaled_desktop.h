// What the scaled-desktop tests judge in every top-level window, read back
// from the X server as a window manager reads it: valid size hints (base size
// at least 0, sane increments, a minimum that fits the screen), a size within
// the screen, the frame inside the free area between the panels, and a title
// that is not the name the window is looked up by.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class QWidget;

namespace mivo_test {

// The X display of the test program's private Xvfb; empty when there is none.
extern std::string scaled_desktop_display;

#define SKIP_WITHOUT_XVFB()                                                      \
  if (::mivo_test::scaled_desktop_display.empty()) GTEST_SKIP() << "no Xvfb here"

class WindowCheck : public QObject {
 public:
  WindowCheck();  // opens a connection of its own to the X server
  ~WindowCheck() override;
  WindowCheck(const WindowCheck&) = delete;
  WindowCheck& operator=(const WindowCheck&) = delete;

  // Waits until window is on the X server, then records what is wrong with it.
  void check(QWidget* window);
  // check() for every shown top-level window not checked yet.
  void check_all_shown();

  // "Class: what is wrong" lines, in the order found.
  const std::vector<std::string>& faults() const { return faults_; }
  // The class names of the windows checked.
  const std::set<std::string>& checked() const { return checked_; }

  // Resizes window from outside, as a window manager may, and waits until the
  // program has had the resize; answers the frame it then has.
  QRect resize_from_outside(QWidget* window, int device_width, int device_height);

 protected:
  // Records the title every top-level window is shown with.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fault(const QWidget* window, const std::string& what);

  struct XConnection;
  XConnection* x_;
  std::vector<std::string> faults_;
  std::set<std::string> checked_;
  // Null once a window is gone: a later one at its address is checked too.
  std::vector<QPointer<QWidget>> done_;
  const QObject* resized_ = nullptr;  // the window resize_from_outside waits on
  int resizes_ = 0;
};

}  // namespace mivo_test
