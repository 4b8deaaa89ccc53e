/*
 * Builds the attachment dialogs at fixed sizes with widgets placed by hand, the sizes taken from
 * dialog units through pixels_of_dialog_units. Each dialog centres itself on the primary screen's
 * available area when it is shown. The Info dialog paints its icon beside a read-only text. The
 * text dialogs copy their text into the edit in run and copy it back on OK. The Save As dialog's
 * accept lets a selected directory close the dialog.
 */
#include "msgwindows/attach/attach_dialogs.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "shell/app/columns_font.h"
#include "shell/app/message_box.h"

namespace {

// Dialog units of the templates, at the usual 8-point dialog font.
QSize pixels_of_dialog_units(int width, int height) { return QSize(width * 3 / 2, height * 13 / 8); }

void centre_on_desktop(QWidget* dialog) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the dialog stays where it is; otherwise the dialog's centre is placed
  // on the centre of the available area.
  if (!screen) return;
  const QRect desktop = screen->availableGeometry();
  dialog->move(desktop.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

QPushButton* add_button(QWidget* parent, const char* text, int x, int y) {
  auto* b = new QPushButton(text, parent);
  // Every button is 75 by 24 pixels and is owned by parent through Qt's parent-child tree.
  b->setGeometry(x, y, 75, 24);
  return b;
}

}  // namespace

// ---- Attachment Info ----

AttachInfoDialog::AttachInfoDialog() {
  setWindowTitle("Attachment Info");
  setObjectName(QString::number(template_id));
  // Wider than the template, so the Info lines fit without scrolling in this
  // platform's fixed-pitch font.
  setFixedSize(pixels_of_dialog_units(183, 104) + QSize(180, 60));
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QString::number(edit_id));
  edit_->setReadOnly(true);
  edit_->setFont(columns_font());
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The 183x104 units give 274x169 pixels, plus the margin, so the dialog is 454x229. The edit
  // starts at x 48, which leaves room for the 32-pixel icon painted at x 5, and OK is centred at
  // (189, 193).
  edit_->setGeometry(48, 6, width() - 54, height() - 50);
  QPushButton* ok = add_button(this, "OK", (width() - 75) / 2, height() - 36);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void AttachInfoDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // CR LF line ends are shown as LF; the text is reloaded on every show, so any change made before
  // showing is picked up.
  QString shown = QString::fromUtf8(text.c_str());
  shown.remove(QChar('\r'));
  edit_->setPlainText(shown);
  centre_on_desktop(this);
}

void AttachInfoDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Without an icon, only the dialog itself is painted.
  if (icon.isNull()) return;
  QPainter painter(this);
  icon.paint(&painter, QRect(5, 30, 32, 32));
}

void show_attachment_info(const std::string& text, const QIcon& icon) {
  AttachInfoDialog dialog;
  dialog.text = text;
  dialog.icon = icon;
  // The text goes into the edit when the dialog opens, and also now, so that a
  // dialog answered without being shown holds it too.
  QString shown = QString::fromUtf8(text.c_str());
  shown.remove(QChar('\r'));
  dialog.edit()->setPlainText(shown);
  exec_dialog(&dialog);
}

// ---- one-line text dialogs ----

AttachTextDialog::AttachTextDialog(const char* title, const char* label, int edit_id) {
  setWindowTitle(title);
  // The 160x85 units give 240x138 pixels, widened by 20 to 260x138; OK lands at x 45 and Cancel at
  // x 140, both at y 98.
  setFixedSize(pixels_of_dialog_units(160, 85) + QSize(20, 0));
  auto* caption = new QLabel(label, this);
  caption->setGeometry(12, 14, width() - 24, 20);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QString::number(edit_id));
  edit_->setGeometry(12, 38, width() - 24, 24);
  QPushButton* ok = add_button(this, "OK", width() / 2 - 85, height() - 40);
  QPushButton* cancel = add_button(this, "Cancel", width() / 2 + 10, height() - 40);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AttachTextDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  centre_on_desktop(this);
}

bool AttachTextDialog::run() {
  // The edit is loaded from text on every run; on Cancel, text keeps its old value.
  edit_->setText(QString::fromUtf8(text.c_str()));
  if (exec_dialog(this) != QDialog::Accepted) return false;
  text = edit_->text().toStdString();
  return true;
}

void AttachSaveFileDialog::accept() {
  const QStringList files = selectedFiles();
  const QLineEdit* name = findChild<QLineEdit*>("fileNameEdit");
  // When the name edit is not found, up is false, and a selected directory is accepted.
  const bool up = name && name->text() == "..";
  // A selected directory closes the dialog through QDialog::accept, which skips QFileDialog's step
  // of opening it; a typed ".." and anything else go to QFileDialog::accept, which still navigates
  // or accepts a file.
  if (!up && !files.isEmpty() && QFileInfo(files.first()).isDir()) {
    QDialog::accept();
    return;
  }
  QFileDialog::accept();
}
