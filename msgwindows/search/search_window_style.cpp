/*
 * Builds the look shared by the search windows. It makes two 11-pixel fonts whose style hints are
 * the fallback when the named family is missing. It paints a grey palette behind an area. It
 * creates labels and buttons owned by that area in the label font. It puts the area into a
 * frameless scroll area that becomes a window's central widget.
 */
#include "msgwindows/search/search_window_style.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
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
  // Without autofill the palette's Window colour is not painted behind the area.
  area->setAutoFillBackground(true);
}

QLabel* search_label(QWidget* area, const char* text) {
  auto* l = new QLabel(text, area);
  l->setFont(search_label_font());
  return l;
}

QPushButton* search_button(QWidget* area, const char* text) {
  auto* b = new QPushButton(text, area);
  b->setFont(search_label_font());
  // The style's preferred width is wider than the text; the least is the text.
  b->setMinimumWidth(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 12);
  return b;
}

void set_scrolling_area(QMainWindow* window, QWidget* area) {
  auto* scroll = new QScrollArea(window);
  scroll->setFrameShape(QFrame::NoFrame);
  // A resizable widget grows with the window; scroll bars appear only when the window is smaller
  // than the area's layout minimum.
  scroll->setWidgetResizable(true);
  scroll->setWidget(area);
  window->setCentralWidget(scroll);
}
