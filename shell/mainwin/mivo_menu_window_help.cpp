// Help: the program's own help page, written under the program directory and
// opened by the desktop.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include "platform/app_directory.h"
#include "resources/mailbox_window_help.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/mivo_menu_window.h"

namespace {

bool open_with_desktop(const QString& path_and_anchor) {
  const int hash = path_and_anchor.indexOf('#');
  QUrl url = QUrl::fromLocalFile(hash < 0 ? path_and_anchor : path_and_anchor.left(hash));
  if (hash >= 0) url.setFragment(path_and_anchor.mid(hash + 1));
  return QDesktopServices::openUrl(url);
}

MivoMenuWindow::HelpOpener g_opener = open_with_desktop;

}  // namespace

void MivoMenuWindow::set_help_opener(HelpOpener opener) { g_opener = opener ? opener : open_with_desktop; }

void MivoMenuWindow::open_help(bool search) {
  const QString dir = QString::fromStdString(app_directory());
  QDir().mkpath(dir);
  const QString path = dir + "/mivo-help.html";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    message_box(text_hook("Could not write the help page \"" + path.toStdString() + "\"."), BoxKind::stop_ok, this);
    return;
  }
  file.write(mailbox_window_help_html());
  file.close();
  // Without a browser the desktop only writes a line on stderr: the user is told here.
  if (!g_opener(path + "#" + (search ? help_search_anchor : help_contents_anchor)))
    message_box(text_hook("No web browser was found to show the help.\nThe help page is \"" + path.toStdString() +
                          "\"."),
                BoxKind::information_ok, this);
}
