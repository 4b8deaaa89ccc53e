// Draws the text of a list row column by column: each column in its own cell
// at its own x, each text in its own direction, cut with an ellipsis at its
// logical end. The row's text itself stays one line for everything else that
// reads it; only the drawing splits it (list_row_cells).
#pragma once
#include <QFontMetricsF>
#include <QRectF>
#include <QString>

class QPainter;

// The width of one fixed-pitch column of a row in the font measured.
qreal list_column_width(const QFontMetricsF& metrics);

// Draws row in area, the first column at its left edge. The last column, open
// to the row's end, ends at open_right when that leaves it room, so a long
// subject shows its beginning and an ellipsis where the list's edge cuts it.
void draw_row_text(QPainter* painter, const QFontMetricsF& metrics, const QRectF& area, qreal open_right,
                   const QString& row);

// The width row takes drawn so with nothing cut: where its last column ends.
qreal row_text_width(const QFontMetricsF& metrics, const QString& row);
