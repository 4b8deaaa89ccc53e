/*
 * Draws the compose toolbar's Send and Clear pictures in code, each on a transparent 16 by 15
 * pixmap that is then wrapped in a QIcon. Both pictures are painted with antialiasing and a dark
 * grey 1-pixel outline before their coloured details.
 */
#include "msgwindows/composer/composer_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap blank_tool_pixmap() {
  // Both icons share this size and transparent background, so they line up in the toolbar.
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QIcon composer_send_icon() {
  // A letter with an arrow leaving it to the right.
  QPixmap pixmap = blank_tool_pixmap();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(QColor(0xFF, 0xF8, 0xD0));
  // Half-pixel coordinates put the 1-pixel pen on pixel centres, so the antialiased outline stays
  // sharp.
  p.drawRect(QRectF(0.5, 3.5, 10, 8));
  // The two lines from the top corners to the middle form the envelope's flap.
  p.drawLine(QPointF(0.5, 3.5), QPointF(5.5, 8));
  p.drawLine(QPointF(10.5, 3.5), QPointF(5.5, 8));
  QPainterPath arrow;
  arrow.moveTo(10, 6);
  arrow.lineTo(16, 9.5);
  arrow.lineTo(10, 13);
  arrow.closeSubpath();
  // The arrow is painted last and without an outline, so it covers the right edge of the envelope.
  p.setBrush(QColor(0x10, 0x80, 0x20));
  p.setPen(Qt::NoPen);
  p.drawPath(arrow);
  return QIcon(pixmap);
}

QIcon composer_clear_icon() {
  // A sheet with a red cross over it.
  QPixmap pixmap = blank_tool_pixmap();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(2.5, 0.5, 10, 13));
  // A 2-pixel red pen makes the cross stand out over the 1-pixel outline of the sheet.
  p.setPen(QPen(QColor(0xC0, 0x10, 0x10), 2));
  p.drawLine(QPointF(4, 3), QPointF(12, 12));
  p.drawLine(QPointF(12, 3), QPointF(4, 12));
  return QIcon(pixmap);
}
