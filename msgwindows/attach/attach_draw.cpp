#include "msgwindows/attach/attach_draw.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>

void draw_transparent_bitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, const QColor& transparent) {
  if (bitmap.isNull()) return;
  // A mask of the pixels of that colour, drawn through: the copy is ours, the bitmap stays as it was.
  QPixmap copy = bitmap;
  copy.setMask(bitmap.createMaskFromColor(transparent, Qt::MaskInColor));
  painter.drawPixmap(x, y, copy);
}
