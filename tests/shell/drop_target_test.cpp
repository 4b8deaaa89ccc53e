// Drags between the program's windows: only a drag of ours that is still
// running is accepted, and its record is gone when the drag ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QStringListModel>
#include <memory>
#include <optional>

#include "shell/mainwin/drag_record.h"
#include "shell/mainwin/drop_target.h"

namespace {

// What a receiver saw.
struct Received {
  int count = 0;
  int32_t kind = 0;
  QWidget* source = nullptr;
  Qt::DropAction action = Qt::IgnoreAction;
};

DropTarget::Receiver recorder(Received& received) {
  return [&received](const DragRecord& record, Qt::DropAction action) {
    ++received.count;
    received.kind = record.kind;
    received.source = record.source;
    received.action = action;
  };
}

// Sends the platform's drag events for data to the target's widget, as a drag over it would.
struct DeliveredDrag {
  bool enter_accepted = false;
  Qt::DropAction enter_action = Qt::IgnoreAction;
  bool drop_accepted = false;
};

DeliveredDrag deliver(QWidget* widget, const QMimeData* data, Qt::KeyboardModifiers modifiers) {
  DeliveredDrag result;
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
  enter.ignore();
  QApplication::sendEvent(widget, &enter);
  result.enter_accepted = enter.isAccepted();
  result.enter_action = enter.dropAction();
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, modifiers);
  drop.ignore();
  QApplication::sendEvent(widget, &drop);
  result.drop_accepted = drop.isAccepted();
  return result;
}

class DropTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.setObjectName("source list");
    target.setObjectName("target list");
    drop_target = new MsgListDropTarget(&target);
    drop_target->set_receiver(recorder(received));
  }
  void TearDown() override { EXPECT_EQ(DragRecord::live_count(), 0); }

  QListView source;
  QListView target;
  MsgListDropTarget* drop_target = nullptr;
  Received received;
};

TEST_F(DropTargetTest, RegistersOnTheListViewport) {
  EXPECT_EQ(drop_target->widget(), target.viewport());
  EXPECT_TRUE(target.viewport()->acceptDrops());
}

TEST_F(DropTargetTest, OwnDragReachesTheReceiverWithCtrlForCopy) {
  struct Case {
    Qt::KeyboardModifiers modifiers;
    Qt::DropAction action;
  };
  for (const Case& c : {Case{Qt::NoModifier, Qt::MoveAction}, Case{Qt::ControlModifier, Qt::CopyAction},
                        Case{Qt::ShiftModifier, Qt::MoveAction}}) {
    received = Received{};
    std::optional<DeliveredDrag> seen;
    const Qt::DropAction result =
        run_record_drag(&source, DragRecord::messages, [&](QWidget* from, QMimeData* data, Qt::DropActions allowed) {
          EXPECT_EQ(from, &source);
          EXPECT_EQ(allowed, Qt::CopyAction | Qt::MoveAction);
          EXPECT_FALSE(data->hasText()) << "the drag must not offer plain text";
          EXPECT_EQ(DragRecord::live_count(), 1);
          seen = deliver(target.viewport(), data, c.modifiers);
          return seen->drop_accepted ? c.action : Qt::IgnoreAction;
        });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->enter_accepted);
    EXPECT_EQ(seen->enter_action, c.action);
    EXPECT_TRUE(seen->drop_accepted);
    EXPECT_EQ(result, c.action);
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.kind, DragRecord::messages);
    EXPECT_EQ(received.source, &source);
    EXPECT_EQ(received.action, c.action);
    // The record is freed as soon as the drag has ended.
    EXPECT_EQ(DragRecord::live_count(), 0);
    EXPECT_EQ(current_drag_record(), nullptr);
  }
}

TEST_F(DropTargetTest, ForeignDataIsRefusedWithNoDrop) {
  QMimeData text;
  text.setText("some text dragged from another program");
  QMimeData uris;
  uris.setData("text/uri-list", "file:///tmp/x\r\n");
  QMimeData forged;  // our type, but a token no drag of ours made
  forged.setData(drag_mime_type, "00112233445566778899aabbccddeeff");
  QMimeData empty_token;
  empty_token.setData(drag_mime_type, "");
  for (const QMimeData* data : {&text, &uris, &forged, &empty_token}) {
    const DeliveredDrag seen = deliver(target.viewport(), data, Qt::ControlModifier);
    EXPECT_FALSE(seen.enter_accepted);
    EXPECT_FALSE(seen.drop_accepted);
    EXPECT_EQ(DropTarget::drag_effect(data, Qt::NoModifier), Qt::IgnoreAction);
  }
  // Also while a drag of ours is running: only its own token counts.
  run_record_drag(&source, DragRecord::messages, [&](QWidget*, QMimeData*, Qt::DropActions) {
    EXPECT_FALSE(deliver(target.viewport(), &forged, Qt::NoModifier).drop_accepted);
    EXPECT_FALSE(deliver(target.viewport(), &text, Qt::NoModifier).drop_accepted);
    return Qt::IgnoreAction;
  });
  EXPECT_EQ(received.count, 0);
}

TEST_F(DropTargetTest, StaleTokenAfterTheDragEndedIsRefused) {
  std::unique_ptr<QMimeData> kept;
  run_record_drag(&source, DragRecord::attachments, [&](QWidget*, QMimeData* data, Qt::DropActions) {
    // Another program could keep a copy of the data and give it back later.
    kept = std::make_unique<QMimeData>();
    kept->setData(drag_mime_type, data->data(drag_mime_type));
    EXPECT_NE(drag_record_of(kept.get()), nullptr);
    return Qt::IgnoreAction;
  });
  EXPECT_EQ(drag_record_of(kept.get()), nullptr);
  EXPECT_FALSE(deliver(target.viewport(), kept.get(), Qt::NoModifier).drop_accepted);
  // Nor does it name the next drag.
  run_record_drag(&source, DragRecord::messages, [&](QWidget*, QMimeData* data, Qt::DropActions) {
    EXPECT_NE(data->data(drag_mime_type), kept->data(drag_mime_type));
    EXPECT_FALSE(drop_target->drop(kept.get(), Qt::MoveAction));
    EXPECT_TRUE(drop_target->drop(data, Qt::MoveAction));
    return Qt::MoveAction;
  });
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.kind, DragRecord::messages);
}

TEST_F(DropTargetTest, RecordForgetsASourceDestroyedDuringTheDrag) {
  auto* doomed = new QListView;
  run_record_drag(doomed, DragRecord::messages, [&](QWidget*, QMimeData* data, Qt::DropActions) {
    delete doomed;
    EXPECT_TRUE(drop_target->drop(data, Qt::MoveAction));
    return Qt::MoveAction;
  });
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.source, nullptr);
}

// The platform's own drag loop (nothing to drop on offscreen): the drag ends and
// its record is gone when the call returns.
TEST_F(DropTargetTest, PlatformDragFreesItsRecord) {
  source.show();
  EXPECT_EQ(run_record_drag(&source, DragRecord::messages), Qt::IgnoreAction);
  EXPECT_EQ(DragRecord::live_count(), 0);
  EXPECT_EQ(current_drag_record(), nullptr);
  QApplication::processEvents();  // QDrag deletes itself later
}

TEST_F(DropTargetTest, TargetWithoutReceiverAcceptsQuietly) {
  AttachDropTarget pane_target(&source);
  run_record_drag(&target, DragRecord::attachments, [&](QWidget*, QMimeData* data, Qt::DropActions) {
    EXPECT_TRUE(deliver(source.viewport(), data, Qt::NoModifier).drop_accepted);
    return Qt::MoveAction;
  });
  EXPECT_EQ(received.count, 0);
}

}  // namespace
