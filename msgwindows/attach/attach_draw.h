// Drawing a bitmap with one colour left transparent, as the program's older
// bitmaps (the message list's row icons among them) are meant to be drawn.
#pragma once
#include <QColor>

class QPainter;
class QPixmap;

// Draws bitmap at (x, y) with every pixel of the colour transparent colour left out.
void draw_transparent_bitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, const QColor& transparent);
