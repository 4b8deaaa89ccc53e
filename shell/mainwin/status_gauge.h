// The mailbox window's status bar: pane 0 for status texts, pane 1 for the
// progress percentage, over which a gauge inverts the filled part.
#pragma once
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QWidget>

class QPainter;

// Width in pixels of the filled part of a pane: percent capped to 0..100 of the
// pane width, truncated toward zero.
int gauge_fill_width(int percent, int pane_width);

// The pane-1 text of a percentage: "      %2d%%".
QString gauge_percent_text(int percent);

// Pane 1: paints its text, then inverts the colours of the filled part, so the
// text shows through in inverted colours where the gauge covers it.
class StatusGauge : public QWidget {
  Q_OBJECT
 public:
  static constexpr int pane_width = 120;

  explicit StatusGauge(QWidget* parent = nullptr);

  void set_text(const QString& text);
  QString text() const { return text_; }
  // Stores the percent and repaints the pane, also when it is unchanged.
  void set_percent(int percent);
  int percent() const { return percent_; }

  // The rectangle the gauge inverts at the current percent (empty at 0).
  QRect gauge_rect() const;
  // Inverts the colours of gauge_rect on what is painted already.
  void draw_gauge(QPainter& painter) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int percent_ = 0;
};

class ProgressStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit ProgressStatusBar(QWidget* parent = nullptr);

  // Pane 0 (stretching) and pane 1 (the gauge) texts; other panes are ignored.
  void set_pane_text(int pane, const QString& text);
  QString pane_text(int pane) const;

  void set_percent(int percent);
  int percent() const;

  QLabel* status_pane() const { return status_; }
  StatusGauge* gauge() const { return gauge_; }

 private:
  QLabel* status_;
  StatusGauge* gauge_;
};
