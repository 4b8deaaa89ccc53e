// The look the search and views windows share: labels and buttons in
// 11-pixel Arial on light grey, lists in 11-pixel Courier, controls in layouts
// that follow whatever size the desktop gives the window and scroll below the
// least it needs.
#pragma once

class QFont;
class QLabel;
class QMainWindow;
class QPushButton;
class QWidget;

QFont search_label_font();
QFont search_list_font();
// Light grey behind the labels and buttons of area.
void search_window_style(QWidget* area);

// A label and a button for a layout; a button is no narrower than its text,
// so a row of them fits a narrow window without cutting a word.
QLabel* search_label(QWidget* area, const char* text);
QPushButton* search_button(QWidget* area, const char* text);
// Makes area the window's central widget inside a scroll area: area fills the
// window down to the least its layout needs, and scrolls below that.
void set_scrolling_area(QMainWindow* window, QWidget* area);
