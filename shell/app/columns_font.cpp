/*
 * Picks a font in which every printable ASCII character has the same advance width. It tests the
 * system fixed font first and then a list of common monospaced families.
 */
#include "shell/app/columns_font.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <cmath>
#include <vector>

namespace {

bool fixed_in_fact(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
  // A zero or negative width for M fails at once. Each character from space to tilde must then lie
  // within 0.01 of M's width.
  if (width <= 0) return false;
  for (char c = ' '; c <= '~'; ++c)
    if (std::abs(metrics.horizontalAdvance(QLatin1Char(c)) - width) > 0.01) return false;
  return true;
}

}  // namespace

QFont columns_font() {
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  std::vector<QFont> candidates = {system};
  // Families that are monospaced in fact, from the font packages most desktops have.
  for (const char* family : {"monospace", "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Nimbus Mono PS",
                             "Courier New", "FreeMono", "Courier"}) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    // pointSizeF is -1 when the system font is sized in pixels, and in that case the candidate
    // keeps its default size.
    if (system.pointSizeF() > 0) font.setPointSizeF(system.pointSizeF());
    candidates.push_back(font);
  }
  for (const QFont& font : candidates)
    if (fixed_in_fact(font)) return font;
  return system;
}
