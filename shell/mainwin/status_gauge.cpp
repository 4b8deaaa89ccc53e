/*
 * Draws the status bar's progress pane and routes pane-numbered texts to two widgets.
 * ProgressStatusBar owns a stretching label for pane 0 and a fixed-width StatusGauge for pane 1,
 * and forwards texts and percents to them. The gauge paints its background, frame and text, then
 * XORs white over the filled width that gauge_fill_width computes, so text under the filled part
 * shows inverted. The setters call update() to schedule the repaint.
 */
#include "shell/mainwin/status_gauge.h"

#include <QPainter>
#include <algorithm>

int gauge_fill_width(int percent, int pane_width) {
  // Clamping comes before the width check, so 150 percent fills the whole pane and -5 fills
  // nothing.
  const int capped = std::clamp(percent, 0, 100);
  if (pane_width <= 0) return 0;
  // The product is taken in 64 bits so it cannot overflow int; 37 percent of 118 pixels gives 4366
  // / 100 = 43.
  return static_cast<int>(static_cast<long long>(capped) * pane_width / 100);
}

QString gauge_percent_text(int percent) { return QString::asprintf("      %2d%%", percent); }

StatusGauge::StatusGauge(QWidget* parent) : QWidget(parent) {
  setFixedWidth(pane_width);
  setAutoFillBackground(false);
}

void StatusGauge::set_text(const QString& text) {
  // An unchanged text causes no repaint, so repeated identical texts are cheap.
  if (text == text_) return;
  text_ = text;
  update();
}

void StatusGauge::set_percent(int percent) {
  percent_ = percent;
  update();
}

QRect StatusGauge::gauge_rect() const {
  // Inside the pane's one-pixel border, so the frame is never inverted.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const int width = gauge_fill_width(percent_, inner.width());
  return QRect(inner.left(), inner.top(), width, inner.height());
}

// The height leaves room for one line of text plus the frame and padding.
QSize StatusGauge::sizeHint() const { return QSize(pane_width, fontMetrics().height() + 6); }

void StatusGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();
  painter.fillRect(rect(), colours.color(QPalette::Window));
  painter.setPen(colours.color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(colours.color(QPalette::WindowText));
  painter.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
  draw_gauge(painter);
}

void StatusGauge::draw_gauge(QPainter& painter) const {
  const QRect filled = gauge_rect();
  if (filled.width() <= 0) return;
  // XOR with white inverts every pixel beneath it, the text included.
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.fillRect(filled, Qt::white);
  painter.restore();
}

ProgressStatusBar::ProgressStatusBar(QWidget* parent)
    : QStatusBar(parent), status_(new QLabel(this)), gauge_(new StatusGauge(this)) {
  status_->setTextFormat(Qt::PlainText);
  status_->setMinimumWidth(10);
  addWidget(status_, 1);
  addPermanentWidget(gauge_);
}

void ProgressStatusBar::set_pane_text(int pane, const QString& text) {
  if (pane == 0) {
    status_->setText(text);
  } else if (pane == 1) {
    gauge_->set_text(text);
  }
}

QString ProgressStatusBar::pane_text(int pane) const {
  if (pane == 0) return status_->text();
  if (pane == 1) return gauge_->text();
  return {};
}

void ProgressStatusBar::set_percent(int percent) { gauge_->set_percent(percent); }

int ProgressStatusBar::percent() const { return gauge_->percent(); }
