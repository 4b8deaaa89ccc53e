/*
 * Makes the screenshot directory, runs pending events so the widget is laid out and painted, then
 * saves its grab as name.png, answering the path or "".
 */
#include "tests/gui_support/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace mivo_test {

std::string save_screenshot(QWidget* widget, const std::string& name) {
  if (!widget) return "";
  QDir().mkpath(MIVO_SCREENSHOT_DIR);
  QApplication::processEvents();
  const QString path = QString(MIVO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png";
  return widget->grab().save(path, "PNG") ? path.toStdString() : "";
}

}  // namespace mivo_test
