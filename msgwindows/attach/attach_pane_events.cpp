// The pane's mouse handling: selecting by clicks, opening by double-clicks,
// the Info dialog on a right click, and drags of the selected attachments.
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "shell/mainwin/drag_record.h"

void ViewAttachArea::on_lbutton_down(const QPoint& point, bool control) {
  dragging = false;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    if (a.deleted) continue;
    Icon* icon = attachment_icon(a);
    if (!icon || !icon_hit(icon->draw_x, icon->draw_y, point.x(), point.y() - top_margin_)) continue;
    // A plain click only adds to the selection; Ctrl-click toggles.
    if (control || !icon->selected) icon->on_click(Icon::toggle_code);
  }
  // The drag itself waits until the pointer has moved past the drag distance,
  // so that clicks and double-clicks stay clicks.
  drag_pending_ = selected_count > 0;
  press_point_ = point;
}

QString ViewAttachArea::name_at(const QPoint& point) const {
  const int y = point.y() - top_margin_;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    const Attachment& a = attachments_.at(i);
    const Icon* icon = attachment_icon(a);
    if (a.deleted || !icon) continue;
    // The whole cell, the name under the picture included.
    if (point.x() >= icon->draw_x && point.x() < icon->draw_x + icon_cell::width && y >= icon->draw_y &&
        y < icon->draw_y + icon_cell::label_bottom)
      return QString::fromStdString(a.display_name);
  }
  return {};
}

bool ViewAttachArea::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  // The name under an icon may be cut short: the tooltip shows all of it.
  auto* help = static_cast<QHelpEvent*>(event);
  const QString name = name_at(help->pos());
  if (name.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), name, this);
  }
  return true;
}

void ViewAttachArea::on_lbutton_dblclk(const QPoint& point) {
  drag_pending_ = false;
  if (message_gone_) return;
  if (Attachment* a = attachment_at(point)) {
    if (Icon* icon = attachment_icon(*a)) icon->on_click(Icon::open_code);
  }
}

void ViewAttachArea::on_rbutton_down(const QPoint& point) {
  Attachment* a = attachment_at(point);
  if (!a) return;
  const Icon* icon = attachment_icon(*a);
  show_attachment_info(info_text(*a), icon ? icon->large_icon : QIcon());
}

void ViewAttachArea::on_info() {
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    const Icon* icon = attachment_icon(a);
    if (a.deleted || !icon || !icon->selected) continue;
    show_attachment_info(info_text(a), icon->large_icon);
    return;
  }
}

void ViewAttachArea::start_drag() {
  if (attachments_.empty() || selected_count == 0) return;
  dragging = true;
  QPointer<ViewAttachArea> self(this);
  run_record_drag(this, DragRecord::attachments, drag_loop_);
  if (self) self->dragging = false;
}

void ViewAttachArea::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (window_busy()) return;
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton)
    on_lbutton_down(point, event->modifiers().testFlag(Qt::ControlModifier));
  else if (event->button() == Qt::RightButton)
    on_rbutton_down(point);
}

void ViewAttachArea::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (!drag_pending_ || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->position().toPoint() - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
  drag_pending_ = false;
  start_drag();
}

void ViewAttachArea::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) drag_pending_ = false;
}

void ViewAttachArea::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  if (window_busy()) return;
  if (event->button() == Qt::LeftButton) on_lbutton_dblclk(event->position().toPoint());
}
