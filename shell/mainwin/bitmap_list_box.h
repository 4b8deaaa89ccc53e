// A list whose rows each show a small bitmap and one line of text: the base of
// the message list. The rows live in a model (one item per row: text and bitmap
// id, no pixels); a delegate draws each row from it.
#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/mainwin/display_line.h"

// The rows of a bitmap list box.
class BitmapListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // The bitmap id of a row, as an int (Qt::DisplayRole gives the text).
  static constexpr int BitmapIdRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Inserts before row (-1 or the row count appends); answers the new row, or -1
  // when the row is refused (a row beyond the end), leaving nothing behind.
  int insert_row(int row, const QString& text, int32_t bitmap_id);
  // Replaces the text and bitmap of a row; false for a row that does not exist.
  bool replace_row(int row, const QString& text, int32_t bitmap_id);
  // The same without telling the views: the caller repaints the row itself.
  bool replace_row_unannounced(int row, const QString& text, int32_t bitmap_id);
  bool remove_row(int row);
  void clear();

  QString text(int row) const;
  int32_t bitmap_id(int row) const;  // 0 for a row that does not exist

 private:
  struct Item {
    QString text;
    int32_t bitmap_id = 0;
  };
  std::vector<Item> items_;
};

class BitmapListBox;

// Draws a row through its list box, so a subclass of the list box can draw more.
class BitmapItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit BitmapItemDelegate(BitmapListBox* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  BitmapListBox* list_;
};

class BitmapListBox : public QListView {
  Q_OBJECT
 public:
  // Space between the icon and the text, in pixels.
  static constexpr int text_gap = 5;
  // Row height when a row has no bitmap to measure.
  static constexpr int empty_row_height = 30;

  explicit BitmapListBox(QWidget* parent = nullptr);
  ~BitmapListBox() override;

  // Appends a row with a copy of the text and the bitmap id; answers its index,
  // or -1 when the list refuses it.
  int add_item(const char* text, int32_t bitmap_id);
  // Inserts a row from a line before row (-1 appends); answers its index or -1.
  int insert_item(int row, const DisplayLine& line);
  // Replaces a row by a line in place (its selection stays); false when there is no such row.
  bool replace_item(int row, const DisplayLine& line);
  bool delete_item(int row);
  void reset_content();

  int count() const;
  QString item_text(int row) const;
  int32_t item_bitmap(int row) const;

  BitmapListModel* bitmap_model() const { return model_; }

  // Draws one row: background (highlight when selected), the icon at the top
  // left with white transparent, the text text_gap pixels right of the icon on
  // one line, vertically centred, column by column (list_row_painter.h), and
  // the focus frame around the text only.
  // A subclass overrides it to draw more and calls this first. An invalid index
  // (an empty list with the focus) draws nothing.
  virtual void draw_item(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);

  // The height of a row: the height of its bitmap, at least the text's line
  // height; empty_row_height for a row that does not exist.
  virtual int measure_item(int row) const;

  // The right edge of what the list shows, in view coordinates: a row's last
  // column is cut there, so its beginning is in sight whatever its direction.
  int visible_right() const;

  // Where the text of a row is drawn and framed (for the focus mark), in view coordinates.
  QRect text_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  // The width every row is laid out in, so the horizontal scroll bar reaches
  // the end of the longest row whichever row comes last: at least the minimum
  // extent and the widest row the list has held since it was last emptied.
  int horizontal_extent() const { return std::max(minimum_extent_, widest_row_); }
  void set_minimum_extent(int pixels);
  // The width a row's icon and text take in the list's font.
  int row_width(const QString& text, int32_t bitmap_id) const;
  // A width row_width never exceeds, had without shaping the text, into *bound;
  // false when the text holds anything but printable ASCII, whose width only
  // shaping tells.
  bool row_width_bound(const QString& text, int32_t bitmap_id, int* bound) const;

 protected:
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Widens the extent for a row about to be shown; lays the rows out again
  // when the extent grows.
  void note_row_width(const QString& text, int32_t bitmap_id);

  BitmapListModel* model_;
  BitmapItemDelegate* delegate_;
  int minimum_extent_ = 0;
  int widest_row_ = 0;
};
