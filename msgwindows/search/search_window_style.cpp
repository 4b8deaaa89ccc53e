#include "msgwindows/search/search_window_style.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

QFont search_label_font() {
  QFont f("Arial");
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(11);
  return f;
}

QFont search_list_font() {
  QFont f("Courier");
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(11);
  return f;
}

void search_window_style(QWidget* area) {
  QPalette p = area->palette();
  p.setColor(QPalette::Window, QColor(192, 192, 192));
  p.setColor(QPalette::Button, QColor(192, 192, 192));
  area->setPalette(p);
  area->setAutoFillBackground(true);
}

void place(QWidget* w, int left, int top, int right, int bottom) { w->setGeometry(left, top, right - left, bottom - top); }

QLabel* search_label(QWidget* area, const char* text, int left, int top, int right, int bottom) {
  auto* l = new QLabel(text, area);
  l->setFont(search_label_font());
  place(l, left, top, right, bottom);
  return l;
}

QPushButton* search_button(QWidget* area, const char* text, int left, int top, int right, int bottom) {
  auto* b = new QPushButton(text, area);
  b->setFont(search_label_font());
  place(b, left, top, right, bottom);
  return b;
}
