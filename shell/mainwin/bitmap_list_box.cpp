#include "shell/mainwin/bitmap_list_box.h"

#include <QEvent>
#include <QtMath>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QPen>
#include <QScrollBar>

#include "resources/icon_ids.h"
#include "shell/mainwin/list_row_painter.h"

#include <algorithm>

namespace {

// The row icon drawn for the painter's device: sharp on high-density screens,
// laid out by its natural size.
QPixmap row_bitmap(int32_t id, qreal device_ratio) {
  QPixmap natural = icon_pixmap(id);
  if (natural.isNull() || device_ratio <= 1.0) return natural;
  QPixmap sharp = icon_pixmap(id, qRound(natural.width() * device_ratio), qRound(natural.height() * device_ratio));
  if (sharp.isNull()) return natural;
  sharp.setDevicePixelRatio(device_ratio);
  return sharp;
}

}  // namespace

// ---- model ----

int BitmapListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant BitmapListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Item& item = items_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return item.text;
  if (role == BitmapIdRole) return item.bitmap_id;
  return {};
}

int BitmapListModel::insert_row(int row, const QString& text, int32_t bitmap_id) {
  const int count = rowCount();
  if (row < 0) row = count;
  if (row > count) return -1;
  beginInsertRows(QModelIndex(), row, row);
  items_.insert(items_.begin() + row, Item{text, bitmap_id});
  endInsertRows();
  return row;
}

bool BitmapListModel::replace_row(int row, const QString& text, int32_t bitmap_id) {
  if (!replace_row_unannounced(row, text, bitmap_id)) return false;
  const QModelIndex changed = index(row);
  emit dataChanged(changed, changed);
  return true;
}

bool BitmapListModel::replace_row_unannounced(int row, const QString& text, int32_t bitmap_id) {
  if (row < 0 || row >= rowCount()) return false;
  items_[static_cast<size_t>(row)] = Item{text, bitmap_id};
  return true;
}

bool BitmapListModel::remove_row(int row) {
  if (row < 0 || row >= rowCount()) return false;
  beginRemoveRows(QModelIndex(), row, row);
  items_.erase(items_.begin() + row);
  endRemoveRows();
  return true;
}

void BitmapListModel::clear() {
  beginResetModel();
  items_.clear();
  endResetModel();
}

QString BitmapListModel::text(int row) const {
  return row >= 0 && row < rowCount() ? items_[static_cast<size_t>(row)].text : QString();
}

int32_t BitmapListModel::bitmap_id(int row) const {
  return row >= 0 && row < rowCount() ? items_[static_cast<size_t>(row)].bitmap_id : 0;
}

// ---- delegate ----

BitmapItemDelegate::BitmapItemDelegate(BitmapListBox* list) : QStyledItemDelegate(list), list_(list) {}

void BitmapItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  list_->draw_item(painter, option, index);
}

QSize BitmapItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  (void)option;
  return QSize(list_->horizontal_extent(), list_->measure_item(index.row()));
}

// ---- list box ----

BitmapListBox::BitmapListBox(QWidget* parent)
    : QListView(parent), model_(new BitmapListModel(this)), delegate_(new BitmapItemDelegate(this)) {
  setModel(model_);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

BitmapListBox::~BitmapListBox() = default;

int BitmapListBox::add_item(const char* text, int32_t bitmap_id) {
  const QString row_text = QString::fromUtf8(text ? text : "");
  note_row_width(row_text, bitmap_id);
  return model_->insert_row(-1, row_text, bitmap_id);
}

int BitmapListBox::insert_item(int row, const DisplayLine& line) {
  const QString text = QString::fromStdString(line.text);
  note_row_width(text, line.icon);
  return model_->insert_row(row, text, line.icon);
}

bool BitmapListBox::replace_item(int row, const DisplayLine& line) {
  const QString text = QString::fromStdString(line.text);
  if (row >= 0 && row < count()) note_row_width(text, line.icon);
  // QListView lays every row out again after any change signal, which costs
  // time in proportion to the rows on every header fetch. With uniform row
  // sizes the layout takes its one measured size from the last row, so only
  // a new last row can change it; any other row is just repainted.
  if (!uniformItemSizes() || row == count() - 1) return model_->replace_row(row, text, line.icon);
  if (!model_->replace_row_unannounced(row, text, line.icon)) return false;
  // A row out of sight has nothing to repaint: every header of a big mailbox
  // is put in while the screen shows a few of them.
  const QRect rect = visualRect(model_->index(row));
  if (rect.intersects(viewport()->rect())) viewport()->update(rect);
  return true;
}

bool BitmapListBox::delete_item(int row) { return model_->remove_row(row); }

void BitmapListBox::reset_content() {
  model_->clear();
  widest_row_ = 0;
}

void BitmapListBox::set_minimum_extent(int pixels) {
  const int before = horizontal_extent();
  minimum_extent_ = std::max(0, pixels);
  if (horizontal_extent() != before) scheduleDelayedItemsLayout();
}

bool BitmapListBox::row_width_bound(const QString& text, int32_t bitmap_id, int* bound) const {
  // Text in other scripts may be drawn from other fonts, wider than this one's
  // widest character: only shaping measures it.
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
  // A pixel more a character for the rounding of each advance.
  const qsizetype characters = text.size();
  *bound = icon_natural_width(bitmap_id) + text_gap + int(characters) * (fontMetrics().maxWidth() + 1) + 2;
  return true;
}

int BitmapListBox::row_width(const QString& text, int32_t bitmap_id) const {
  const QPixmap bitmap = icon_pixmap(bitmap_id);
  // A pixel either side for the focus frame drawn around the text.
  const int text_width = qCeil(row_text_width(QFontMetricsF(font()), text));
  return (bitmap.isNull() ? 0 : bitmap.width()) + text_gap + text_width + 2;
}

void BitmapListBox::note_row_width(const QString& text, int32_t bitmap_id) {
  // Shaping every row costs the start of a big mailbox most of its time; a row
  // that cannot pass the extent is not measured.
  int bound = 0;
  if (row_width_bound(text, bitmap_id, &bound) && bound <= horizontal_extent()) return;
  const int width = row_width(text, bitmap_id);
  if (width <= widest_row_) return;
  const int before = horizontal_extent();
  widest_row_ = width;
  // With uniform row sizes the view measures one row and keeps that size:
  // a wider extent needs the rows laid out again.
  if (horizontal_extent() != before) scheduleDelayedItemsLayout();
}

void BitmapListBox::changeEvent(QEvent* event) {
  QListView::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  // The rows are measured again in the new font, as far as they can widen it.
  widest_row_ = 0;
  for (int row = 0; row < count(); ++row) note_row_width(model_->text(row), model_->bitmap_id(row));
  scheduleDelayedItemsLayout();
}

int BitmapListBox::visible_right() const { return viewport()->width(); }

void BitmapListBox::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  // The last column ends at the list's edge: a sideways scroll draws it anew.
  if (dx != 0) viewport()->update();
}

void BitmapListBox::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  viewport()->update();
}

int BitmapListBox::count() const { return model_->rowCount(); }

QString BitmapListBox::item_text(int row) const { return model_->text(row); }

int32_t BitmapListBox::item_bitmap(int row) const { return model_->bitmap_id(row); }

int BitmapListBox::measure_item(int row) const {
  if (row < 0 || row >= count()) return empty_row_height;
  const QPixmap bitmap = icon_pixmap(item_bitmap(row));
  // 17 for the status icons; never less than the text needs, so no font clips.
  const int text_height = fontMetrics().height() + 2;
  return std::max(bitmap.isNull() ? 0 : bitmap.height(), text_height);
}

QRect BitmapListBox::text_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QPixmap bitmap = icon_pixmap(item_bitmap(index.row()));
  QRect rect = option.rect;
  rect.setLeft(rect.left() + (bitmap.isNull() ? 0 : bitmap.width()) + text_gap);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QRect line = option.fontMetrics.boundingRect(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  // As wide as the row's columns are drawn, no wider than the list shows.
  const int width = qCeil(row_text_width(QFontMetricsF(font()), text));
  const QRect needed(rect.left(), line.top(), std::min(width, visible_right() - rect.left()), line.height());
  return needed.intersected(option.rect);
}

void BitmapListBox::draw_item(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return;
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QColor background = palette.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
  const QColor foreground =
      palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);

  painter->save();
  painter->fillRect(option.rect, background);
  // Looked up per draw from the shared picture cache: rows keep only the id.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const QPixmap bitmap = row_bitmap(item_bitmap(index.row()), ratio);
  if (!bitmap.isNull()) painter->drawPixmap(option.rect.topLeft(), bitmap);
  const int bitmap_width = bitmap.isNull() ? 0 : qRound(bitmap.deviceIndependentSize().width());
  QRect text_area = option.rect;
  text_area.setLeft(text_area.left() + bitmap_width + text_gap);
  painter->setPen(foreground);
  painter->setFont(option.font);
  draw_row_text(painter, QFontMetricsF(option.font), text_area, visible_right(),
                index.data(Qt::DisplayRole).toString());
  if (option.state & QStyle::State_HasFocus) {
    // A dotted frame around the text alone, whatever the style does with focus.
    const QRect frame = text_rect(option, index).adjusted(-1, 0, 1, 0).intersected(option.rect);
    painter->setPen(QPen(foreground, 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(frame.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}
