#include "msgwindows/attach/file_dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <vector>

namespace {

QString& last_save_as_folder() {
  static QString folder;
  return folder;
}

bool is_folder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Watches a dialog and the lists of its completers.
class CompletionCloser : public QObject {
 public:
  static constexpr const char* name = "completion-closer";

  explicit CompletionCloser(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {
    setObjectName(name);
    dialog->installEventFilter(this);
    watch_popups();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_) {
      if (event->type() == QEvent::Show) watch_popups();
      if (event->type() == QEvent::Hide) close_popups();
    } else if (event->type() == QEvent::Show && dialog_ && !dialog_->isVisible()) {
      // The folder was read after the dialog closed: its list would stand
      // alone over the window below and take the next click.
      if (auto* popup = qobject_cast<QWidget*>(watched))
        QTimer::singleShot(0, popup, [p = QPointer<QWidget>(popup)] {
          if (p) p->hide();
        });
    }
    return false;
  }

 private:
  void watch_popups() {
    if (!dialog_) return;
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>()) {
      QAbstractItemView* popup = completer->popup();
      if (!popup) continue;
      bool known = false;
      for (const QPointer<QWidget>& p : popups_) known = known || p == popup;
      if (known) continue;
      popups_.emplace_back(popup);
      popup->installEventFilter(this);
    }
  }

  void close_popups() {
    for (const QPointer<QWidget>& p : popups_)
      if (p && p->isVisible()) p->hide();
  }

  QPointer<QWidget> dialog_;  // a widget: the filter still sees it while ~QDialog runs
  std::vector<QPointer<QWidget>> popups_;
};

}  // namespace

QString save_as_start_folder() {
  if (is_folder(last_save_as_folder())) return last_save_as_folder();
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (is_folder(downloads)) return downloads;
  return QDir::homePath();
}

void remember_save_as_folder(const QString& chosen_file) {
  if (chosen_file.isEmpty()) return;
  const QFileInfo chosen(chosen_file);
  // A folder chosen as such (the attachment goes inside it) is the folder itself.
  last_save_as_folder() = chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath();
}

void forget_save_as_folder() { last_save_as_folder().clear(); }

void close_completion_with(QFileDialog* dialog) {
  if (!dialog || dialog->findChild<QObject*>(CompletionCloser::name, Qt::FindDirectChildrenOnly)) return;
  new CompletionCloser(dialog);
}
