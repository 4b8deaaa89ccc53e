/*
 * The process keeps one current drag. DragInProgress puts its record and a random hex token into a
 * file-level slot, and the MIME data carries only that token. drag_record_of answers the record
 * only while the data's token matches the slot. run_record_drag scopes a DragInProgress around the
 * drag loop, so the slot is cleared by the time it returns. live_records counts records
 * constructed but not yet destroyed.
 */
#include "shell/mainwin/drag_record.h"

#include <QDrag>
#include <QMimeData>
#include <QRandomGenerator>

namespace {

int live_records = 0;

// The one drag this process runs now (drags do not nest: the platform's loop is modal).
struct Current {
  const DragRecord* record = nullptr;
  QByteArray token;
};
Current current;

QByteArray new_token() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  // 16 random bytes, written as 32 hex characters.
  return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

}  // namespace

DragRecord::DragRecord(int32_t kind, QWidget* source) : kind(kind), source(source) { ++live_records; }

DragRecord::~DragRecord() { --live_records; }

int DragRecord::live_count() { return live_records; }

DragInProgress::DragInProgress(int32_t kind, QWidget* source)
    : record_(std::make_unique<DragRecord>(kind, source)), token_(new_token()) {
  current.record = record_.get();
  current.token = token_;
}

DragInProgress::~DragInProgress() {
  // Clears the slot only if it still names this drag's record, so a later drag that took the slot
  // over is left alone.
  if (current.record == record_.get()) current = Current{};
}

QMimeData* DragInProgress::make_mime_data() const {
  auto* data = new QMimeData;
  data->setData(drag_mime_type, token_);
  return data;
}

const DragRecord* drag_record_of(const QMimeData* data) {
  if (!data || !current.record || !data->hasFormat(drag_mime_type)) return nullptr;
  return data->data(drag_mime_type) == current.token ? current.record : nullptr;
}

const DragRecord* current_drag_record() { return current.record; }

Qt::DropAction run_record_drag(QWidget* source, int32_t kind, const DragLoop& loop) {
  const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
  DragInProgress drag(kind, source);
  if (loop) {
    // With a test loop, the data is owned here and freed when the call returns.
    std::unique_ptr<QMimeData> data(drag.make_mime_data());
    return loop(source, data.get(), allowed);
  }
  // QDrag takes the data and deletes itself later; the record ends with this call.
  auto* platform_drag = new QDrag(source);
  platform_drag->setMimeData(drag.make_mime_data());
  return platform_drag->exec(allowed, Qt::MoveAction);
}
