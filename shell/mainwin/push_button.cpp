/*
 * Places and shows a child push button from edge coordinates, keeping its control id.
 */
#include "shell/mainwin/push_button.h"

PushButton::PushButton(QWidget* parent, const QString& caption, int left, int top, int right, int bottom, int id)
    : QPushButton(caption, parent), id_(id) {
  // Right and bottom are edges, so (10, 20, 90, 44) yields an 80 by 24 button.
  setGeometry(left, top, right - left, bottom - top);
  show();
}
