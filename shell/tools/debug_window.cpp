#include "shell/tools/debug_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "shell/app/columns_font.h"
#include "shell/app/window_placement.h"

CDebugWnd::CDebugWnd(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Debug Window"));
  resize(400, 400);
  // A window's position is its frame's: the title bar stays on the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());
}

void CDebugWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fit_window_on_screen(this);
}

void CDebugWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_ && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
    view_->setGeometry(0, 0, width(), height());
}

void CDebugWnd::closeEvent(QCloseEvent* event) {
  // The application hides and destroys the frame itself at the end.
  event->ignore();
  hide();
}

CDebugEdit::CDebugEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("debug_edit_%1").arg(control_id));
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::Box);
  setUndoRedoEnabled(false);  // an undo stack would keep every replaced log
  setFont(columns_font());
}

CDebugEdit* CDebugEdit::create_in(CDebugWnd* frame) {
  auto* view = new CDebugEdit(frame);
  view->setGeometry(0, 0, frame->width(), frame->height());
  frame->view_ = view;
  view->show();
  return view;
}

int CDebugEdit::text_length() const {
  // The document counts one more character than it holds (its final block end).
  return document()->characterCount() - 1;
}

QString CDebugEdit::log_form(const std::string& text) {
  QString added = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  added.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  added.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return added;
}

void CDebugEdit::queue_text(const std::string& text) {
  const QString added = log_form(text);
  if (queued_.isEmpty() && !queued_replaces_) queued_length_ = text_length();
  if (queued_length_ > text_cap) {
    // This append would replace all but the first character: whatever is
    // queued goes with it, except that character when the view has none yet.
    if (text_length() > 0) {
      queued_ = added;
      queued_replaces_ = true;
    } else {
      queued_ = queued_.left(1) + added;
    }
    queued_length_ = 1 + static_cast<int>(added.size());
  } else {
    queued_ += added;
    queued_length_ += static_cast<int>(added.size());
  }
  if (!flush_posted_) {
    flush_posted_ = true;
    QTimer::singleShot(0, this, &CDebugEdit::flush_queued);
  }
}

void CDebugEdit::flush_queued() {
  flush_posted_ = false;
  if (queued_.isEmpty() && !queued_replaces_) return;
  const int n = text_length();
  QTextCursor cursor(document());
  if (queued_replaces_) {
    cursor.setPosition(1);
    cursor.setPosition(n, QTextCursor::KeepAnchor);
  } else {
    cursor.setPosition(n);
  }
  cursor.insertText(queued_);
  queued_.clear();
  queued_replaces_ = false;
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CDebugEdit::append_text(const std::string& text) {
  flush_queued();  // kept in order with what was queued
  const QString added = log_form(text);
  const int n = text_length();
  QTextCursor cursor(document());
  if (n > text_cap) {
    cursor.setPosition(1);
    cursor.setPosition(n, QTextCursor::KeepAnchor);
  } else {
    cursor.setPosition(n);
  }
  setTextCursor(cursor);
  ensureCursorVisible();
  cursor.insertText(added);
  setTextCursor(cursor);
  ensureCursorVisible();
}
