// A push button made in code at a fixed place of its parent.
#pragma once
#include <QPushButton>

class PushButton : public QPushButton {
  Q_OBJECT
 public:
  // A visible child of parent with that caption over the rectangle from
  // (left, top) to (right, bottom), carrying the control id.
  PushButton(QWidget* parent, const QString& caption, int left, int top, int right, int bottom, int id);

  int id() const { return id_; }

 private:
  int id_;
};
