// What a drag between the program's own windows carries.
//
// The drag offers data of a private type holding a random token. Only the
// record of the drag this process is running right now answers to that token,
// so data from another program, or left over from a drag that has ended, is
// never taken for one of ours. The record lives exactly as long as its drag.
#pragma once
#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>

class QDrag;
class QMimeData;

// The private type of the drag data.
inline constexpr char drag_mime_type[] = "application/x-mivo-drag";

struct DragRecord {
  // Kinds: messages (the source is a message list, the dragged messages are its
  // selected rows) and attachments (the source is an attachment pane, the
  // dragged attachments are its selected ones).
  static constexpr int32_t messages = 1;
  static constexpr int32_t attachments = 2;

  int32_t kind = 0;
  // The list or pane the drag started from, not owned; null once it is gone.
  QPointer<QWidget> source;

  DragRecord(int32_t kind, QWidget* source);
  ~DragRecord();
  DragRecord(const DragRecord&) = delete;
  DragRecord& operator=(const DragRecord&) = delete;

  // Records alive in the process (0 whenever no drag runs).
  static int live_count();
};

// A drag in progress: makes the record and its token, and is the process's
// current drag until it is destroyed, which frees the record.
class DragInProgress {
 public:
  DragInProgress(int32_t kind, QWidget* source);
  ~DragInProgress();
  DragInProgress(const DragInProgress&) = delete;
  DragInProgress& operator=(const DragInProgress&) = delete;

  const DragRecord& record() const { return *record_; }
  // New data that carries this drag's token; the caller (or QDrag) owns it.
  QMimeData* make_mime_data() const;

 private:
  std::unique_ptr<DragRecord> record_;
  QByteArray token_;
};

// The record that data names, when it comes from the drag this process is
// running now; null for foreign data, data without the private type and tokens
// of drags that have ended.
const DragRecord* drag_record_of(const QMimeData* data);

// The drag running now, or null.
const DragRecord* current_drag_record();

// Runs the platform's drag loop for the data and answers the action taken; the
// default runs QDrag::exec. Tests put in their own loop.
using DragLoop = std::function<Qt::DropAction(QWidget* source, QMimeData* data, Qt::DropActions allowed)>;

// Drags {kind, source} from source with copy and move allowed, blocking until
// the drag ends (drops are delivered inside); the record is freed before it
// answers the action taken.
Qt::DropAction run_record_drag(QWidget* source, int32_t kind, const DragLoop& loop = DragLoop());
