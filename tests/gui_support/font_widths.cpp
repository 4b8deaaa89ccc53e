/*
 * Measures 20-character rows of six characters; unless every row matches the 'i' row and is
 * positive, it answers the family and every width.
 */
#include "tests/gui_support/font_widths.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QString>

namespace mivo_test {

std::string columns_differ(const QFont& font) {
  const QFontMetricsF metrics(font);
  std::string widths;
  bool differ = false;
  const qreal first = metrics.horizontalAdvance(QString(20, QLatin1Char('i')));
  for (char c : {'i', 'M', 'W', '0', '.', ' '}) {
    const qreal width = metrics.horizontalAdvance(QString(20, QLatin1Char(c)));
    // A width of zero or less fails too, so a font that draws nothing never passes.
    differ |= width != first || width <= 0;
    widths += std::string(" '") + c + "' " + std::to_string(width);
  }
  if (!differ) return "";
  return QFontInfo(font).family().toStdString() + ": 20 characters of each measure" + widths;
}

}  // namespace mivo_test
