#include "shell/mainwin/list_row_painter.h"

#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <string>

#include "shell/mainwin/list_line.h"

namespace {

// The least an open column is given before it is laid out past the list's edge.
constexpr int least_open_columns = 10;

QString cell_text(const std::string& row, const ListRowCell& cell) {
  return QString::fromUtf8(row.data() + cell.begin, static_cast<qsizetype>(cell.length));
}

void draw_cell(QPainter* painter, const QFontMetricsF& metrics, const QRectF& cell, const QString& text,
               bool right_justified) {
  if (text.isEmpty() || cell.width() <= 0) return;
  // The direction of the first strong character, as a paragraph of its own.
  const bool right_to_left = text.isRightToLeft();
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  const bool at_right = right_justified || right_to_left;
  option.setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (at_right ? Qt::AlignRight : Qt::AlignLeft));
  painter->drawText(cell, metrics.elidedText(text, Qt::ElideRight, cell.width()), option);
}

}  // namespace

qreal list_column_width(const QFontMetricsF& metrics) {
  // In a fixed-pitch font every ASCII column is this wide; a proportional one
  // gets its average, so columns stay as wide as their texts mostly are.
  return std::max(metrics.horizontalAdvance(QLatin1Char('0')), metrics.averageCharWidth());
}

void draw_row_text(QPainter* painter, const QFontMetricsF& metrics, const QRectF& area, qreal open_right,
                   const QString& row) {
  const std::string text = row.toStdString();
  const qreal unit = list_column_width(metrics);
  for (const ListRowCell& cell : list_row_cells(text)) {
    const qreal left = area.left() + cell.column * unit;
    qreal right = left + cell.columns * unit;
    if (cell.columns == 0) right = std::max(std::min(open_right, area.right()), left + least_open_columns * unit);
    draw_cell(painter, metrics, QRectF(left, area.top(), right - left, area.height()), cell_text(text, cell),
              cell.right_justified);
  }
}

qreal row_text_width(const QFontMetricsF& metrics, const QString& row) {
  const std::string text = row.toStdString();
  const qreal unit = list_column_width(metrics);
  qreal width = 0;
  for (const ListRowCell& cell : list_row_cells(text)) {
    const qreal left = cell.column * unit;
    const qreal needed = cell.columns > 0 ? cell.columns * unit : metrics.horizontalAdvance(cell_text(text, cell));
    width = std::max(width, left + needed);
  }
  return width;
}
