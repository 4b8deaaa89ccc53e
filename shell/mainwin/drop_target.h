// Drop targets: the windows where the program's own drags can end.
//
// A target watches one widget (the viewport of a list). Over it, data of a
// current drag of ours shows copy with Ctrl held and move otherwise; anything
// else shows no-drop. A drop hands the record to the receiver its owner
// installed; the receiver checks kind and source and does the transfer.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <Qt>
#include <functional>

#include "shell/mainwin/drag_record.h"

class QMimeData;

class DropTarget : public QObject {
  Q_OBJECT
 public:
  // The receiver of a drop: the record and the action the cursor showed.
  using Receiver = std::function<void(const DragRecord& record, Qt::DropAction action)>;

  // Registers for widget (for a scroll area, its viewport); lives as long as the widget.
  explicit DropTarget(QWidget* widget);

  void set_receiver(Receiver receiver) { receiver_ = std::move(receiver); }
  QWidget* widget() const { return widget_; }

  // The effect shown over the target: copy with Ctrl, move without, no drop
  // for data that is not a current drag of ours.
  static Qt::DropAction drag_effect(const QMimeData* data, Qt::KeyboardModifiers modifiers);

  // Delivers data to the receiver when it names a current drag of ours;
  // answers whether it did. Foreign or stale data has no effect.
  bool drop(const QMimeData* data, Qt::DropAction action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> widget_;
  Receiver receiver_;
};

// The Mailboxes window's target: messages dropped on a mailbox.
class MailBoxDropTarget : public DropTarget {
  Q_OBJECT
 public:
  using DropTarget::DropTarget;
};

// A message list's target: messages dropped from another list.
class MsgListDropTarget : public DropTarget {
  Q_OBJECT
 public:
  using DropTarget::DropTarget;
};

// The compose window's attachment pane: messages and attachments.
class AttachDropTarget : public DropTarget {
  Q_OBJECT
 public:
  using DropTarget::DropTarget;
};
