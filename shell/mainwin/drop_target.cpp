/*
 * Filters drag-enter, drag-move and drop events on one widget, accepting them only for data that
 * names this process's current drag. The action is copy with Ctrl held and move otherwise. A drop
 * hands the record and that action to the installed receiver.
 */
#include "shell/mainwin/drop_target.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>

namespace {

QWidget* drop_widget(QWidget* widget) {
  // Drag events reach a scroll area's viewport, not the area itself.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return area->viewport();
  return widget;
}

}  // namespace

DropTarget::DropTarget(QWidget* widget) : QObject(widget), widget_(drop_widget(widget)) {
  if (!widget_) return;
  widget_->setAcceptDrops(true);
  widget_->installEventFilter(this);
}

Qt::DropAction DropTarget::drag_effect(const QMimeData* data, Qt::KeyboardModifiers modifiers) {
  if (!drag_record_of(data)) return Qt::IgnoreAction;
  return (modifiers & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

bool DropTarget::drop(const QMimeData* data, Qt::DropAction action) {
  const DragRecord* record = drag_record_of(data);
  if (!record) return false;
  // With no receiver set, the drop is still accepted but nothing is transferred.
  if (receiver_) receiver_(*record, action);
  return true;
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
  // Events of other objects pass through untouched.
  if (watched != widget_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const Qt::DropAction effect = drag_effect(drag->mimeData(), drag->modifiers());
      if (effect == Qt::IgnoreAction) {
        drag->ignore();
      } else {
        drag->setDropAction(effect);
        drag->accept();
      }
      // Returning true keeps the widget's own drag handling from running.
      return true;
    }
    case QEvent::Drop: {
      auto* dropped = static_cast<QDropEvent*>(event);
      const Qt::DropAction effect = drag_effect(dropped->mimeData(), dropped->modifiers());
      // drop checks the token again, so the drop is accepted only if the drag is still current.
      if (effect != Qt::IgnoreAction && drop(dropped->mimeData(), effect)) {
        dropped->setDropAction(effect);
        dropped->accept();
      } else {
        dropped->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}
