#include "msgwindows/viewer/view_msg_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include "shell/app/message_box.h"

namespace {

// Plain text lays every paragraph out with the one alignment of the document;
// this layout puts each paragraph at the side its own direction starts from,
// as a printed page does. The alignment is applied whenever a paragraph's
// place is asked for, which every paint and caret move does first.
class DirectionAlignedLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout) return rect;
    QTextOption option = layout->textOption();
    const Qt::Alignment side = block.textDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    if ((option.alignment() & Qt::AlignHorizontal_Mask) != side) {
      option.setAlignment(side | (option.alignment() & Qt::AlignVertical_Mask));
      layout->setTextOption(option);
    }
    return rect;
  }
};

// A page margin in points (1/72 inch) for a margin in twips.
double twips_to_points(int twips) { return twips / 20.0; }

// Lays the text out on the printer's pages (inside its margins) and prints them.
bool print_document(const QString& text, const QFont& font, QPrinter& printer) {
  QTextDocument doc;
  doc.setDefaultFont(font);
  doc.setPlainText(text);
  doc.documentLayout()->setPaintDevice(&printer);
  doc.setDocumentMargin(0);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  if (page.width() <= 0 || page.height() <= 0) return false;
  doc.setPageSize(QSizeF(page.width(), page.height()));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const int pages = doc.pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0 && !printer.newPage()) break;
    painter.save();
    painter.translate(0, -i * page.height());
    doc.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
    painter.restore();
  }
  return painter.end();
}

}  // namespace

CViewMsgEdit::CViewMsgEdit(QWidget* parent) : QPlainTextEdit(parent), owner_(parent) {
  setObjectName(QString::number(child_id));
  auto* doc = new QTextDocument(this);
  doc->setDocumentLayout(new DirectionAlignedLayout(doc));
  setDocument(doc);
  follow_paragraph_directions();
}

void CViewMsgEdit::follow_paragraph_directions() {
  // Each paragraph finds its direction from its own text, whatever the window's is.
  QTextOption option = document()->defaultTextOption();
  if (option.textDirection() == Qt::LayoutDirectionAuto) return;
  option.setTextDirection(Qt::LayoutDirectionAuto);
  document()->setDefaultTextOption(option);
}

void CViewMsgEdit::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) follow_paragraph_directions();
}

CViewMsgEdit::~CViewMsgEdit() = default;

namespace {

// Drops the CRs of CR LF line ends in place; the view shows LF only. A lone CR stays.
void drop_line_end_crs(QString& shown) {
  QChar* chars = shown.data();
  const qsizetype size = shown.size();
  qsizetype kept = 0;
  for (qsizetype i = 0; i < size; ++i)
    if (chars[i] != u'\r' || i + 1 == size || chars[i + 1] != u'\n') chars[kept++] = chars[i];
  shown.truncate(kept);
}

// Joins the lines of a big text some dozens to a paragraph, lines counting on from the piece before.
void join_lines(QString& shown, int& lines) {
  for (QChar& c : shown) {
    if (c != u'\n') continue;
    if (++lines == CViewMsgEdit::lines_per_paragraph)
      lines = 0;
    else
      c = QChar::LineSeparator;
  }
}

}  // namespace

QString CViewMsgEdit::display_text(std::string_view text, bool* as_latin1) {
  // Decoded straight from the bytes: a big message is millions of characters,
  // and a second full-size copy of it costs as much as the view itself.
  const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString shown = utf8.decode(bytes);
  // Text that is not UTF-8 is shown byte for byte as Latin-1, not as replacement marks.
  const bool latin1 = utf8.hasError();
  if (latin1) shown = QString::fromLatin1(bytes);
  if (as_latin1) *as_latin1 = latin1;
  drop_line_end_crs(shown);
  return shown;
}

QString CViewMsgEdit::big_display_text(std::string_view text, bool* as_latin1) {
  QString shown = display_text(text, as_latin1);
  int lines = 0;
  if (text.size() >= big_text_bytes) join_lines(shown, lines);
  return shown;
}

QString CViewMsgEdit::display_piece(std::string_view piece, bool latin1, bool big, int& lines) {
  const QByteArrayView bytes(piece.data(), static_cast<qsizetype>(piece.size()));
  QString shown = latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
  drop_line_end_crs(shown);
  if (big) join_lines(shown, lines);
  return shown;
}

void CViewMsgEdit::create_in_window(QWidget* window) {
  owner_ = window;
  if (window) {
    setParent(window);
    setGeometry(window->rect());
  }
  setFrameShape(QFrame::StyledPanel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  print_margin_ = view_margin_twips;
  show();
}

bool CViewMsgEdit::print_plain_text(const QString& text, const QFont& font, QWidget* dialog_parent) {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, dialog_parent);
  dialog.setWindowTitle("Print");
  if (exec_dialog(&dialog) != QDialog::Accepted) return false;
  // The printed page always gets the print margins, whatever the dialog set.
  const double margin = twips_to_points(print_margin_twips);
  printer.setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Point);
  return print_document(text, font, printer);
}

bool CViewMsgEdit::print_text(const char* text) {
  if (text) setPlainText(display_text(text));
  print_margin_ = print_margin_twips;
  return print_plain_text(toPlainText(), font(), window());
}

void CViewMsgEdit::insert_at_caret(const char* text) {
  setFocus();
  QTextCursor cursor = textCursor();
  cursor.setPosition(cursor.selectionStart());
  cursor.insertText(display_text(text ? text : ""));
  setTextCursor(cursor);
}

void CViewMsgEdit::get_all_text(std::string& out) const {
  if (document()->isEmpty()) return;
  out = toPlainText().toStdString();
}
