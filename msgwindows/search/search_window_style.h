// The look the search and views windows share: controls placed at fixed
// coordinates, labels and buttons in 11-pixel Arial on light grey, lists in
// 11-pixel Courier.
#pragma once

class QFont;
class QLabel;
class QPushButton;
class QWidget;

QFont search_label_font();
QFont search_list_font();
// Light grey behind the labels and buttons of area.
void search_window_style(QWidget* area);
// Places w at left, top, right, bottom of its parent.
void place(QWidget* w, int left, int top, int right, int bottom);
QLabel* search_label(QWidget* area, const char* text, int left, int top, int right, int bottom);
QPushButton* search_button(QWidget* area, const char* text, int left, int top, int right, int bottom);
