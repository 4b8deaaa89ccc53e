/*
 * A modal settings dialog with four tab pages. Each page is initialised from the application's
 * settings only when it is first shown, whether by showing the sheet, switching tabs or calling
 * show_page. Each page's opened flag then decides whether Apply reads and stores it. Each page's
 * modified_changed signal re-evaluates whether Apply is enabled. on_apply runs its checks first
 * (MailHost not an IP address, mail server and in-box accepted by the application) and only then
 * stores the opened pages and saves. on_ok closes the sheet only when that succeeded.
 */
#include "shell/props/prop_sheet.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/props/prop_pages.h"
#include "shell/props/props_logic.h"

CPropSheet::CPropSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Properties...");
  setObjectName("CPropSheet");
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  mime_ = new MimePage(tabs_);
  mailbox_ = new MailBoxPage(tabs_);
  send_option_ = new SendOptionPage(tabs_);
  misc_ = new MiscPage(tabs_);
  // The four pages in tab order. A change on any page rechecks the Apply button.
  for (PropPage* page : std::initializer_list<PropPage*>{mime_, mailbox_, send_option_, misc_}) {
    tabs_->addTab(page, page->caption());
    connect(page, &PropPage::modified_changed, this, [this] { update_apply(); });
  }
  layout->addWidget(tabs_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  ok_ = new QPushButton("OK", this);
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  apply_ = new QPushButton("&Apply", this);
  // Apply stays disabled until some page reports itself modified.
  apply_->setEnabled(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { on_ok(); });
  // Cancel only rejects: nothing on any page is stored.
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { on_apply(); });
  // Tab changes made before the sheet is visible open nothing. showEvent opens whichever page is
  // current once it appears.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (isVisible()) open_current_page();
  });
  resize(520, 440);
}

CPropSheet::~CPropSheet() = default;

void CPropSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The current page is opened after the base show. The sheet is then centred in the primary
  // screen's available area.
  open_current_page();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void CPropSheet::open_current_page() {
  auto* page = qobject_cast<PropPage*>(tabs_->currentWidget());
  // A page with its opened flag set is never initialised again.
  if (!page || page->opened) return;
  MivoApp* app = mivo_app();
  // Without an application, the page reads a default-constructed settings object. It is static so
  // the reference stays valid after the call.
  static MivoSettings no_settings;
  page->initialize(app ? app->settings() : no_settings);
}

void CPropSheet::show_page(PropPage* page) {
  if (!page) return;
  tabs_->setCurrentWidget(page);
  if (!page->opened) {
    MivoApp* app = mivo_app();
    static MivoSettings no_settings;
    page->initialize(app ? app->settings() : no_settings);
  }
}

void CPropSheet::update_apply() {
  bool any = false;
  for (PropPage* page : std::initializer_list<PropPage*>{mime_, mailbox_, send_option_, misc_})
    any = any || page->modified();
  apply_->setEnabled(any);
}

bool CPropSheet::on_apply() {
  MivoApp* app = mivo_app();
  // Without an application nothing is checked or saved, and the sheet reports failure.
  if (!app) return false;
  MivoSettings& settings = app->settings();
  // Every check comes before anything is stored: a refusal saves nothing at all.
  if (send_option_->opened && is_ip_address(send_option_->mail_host->text().toStdString().c_str())) {
    message_box(text_hook("You are not allowed to use IP Address for the MailHost."), BoxKind::stop_ok, this);
    return false;
  }
  if (mailbox_->opened) {
    // A changed server or in-box name must keep the mailbox name well formed
    // ("{server}inbox"); the application's own rules say why in a box.
    const std::string server = mailbox_->mail_server->text().toStdString();
    const std::string in_box = mailbox_->in_box->text().toStdString();
    const std::string old_server = settings.mail_server.working;
    // The application is asked to change the server only when the text differs from the working
    // value.
    if (server != old_server && !app->set_mail_server(server.c_str())) return false;
    if (in_box != settings.in_box.working && !app->set_in_box(in_box.c_str())) {
      // If the in-box is refused, the server value read before the change goes back, so the
      // refusal leaves the settings as they were.
      settings.mail_server.working = old_server;
      return false;
    }
  }
  // Each opened page stores into the settings and drops its modified flag. The MIME page saves its
  // table separately.
  if (send_option_->opened) {
    send_option_->store(settings);
    send_option_->set_modified(false);
  }
  if (mime_->opened) {
    app->save_mime_table();
    mime_->set_modified(false);
  }
  if (mailbox_->opened) {
    mailbox_->store(settings);
    mailbox_->set_modified(false);
  }
  if (misc_->opened) {
    misc_->store(settings);
    misc_->set_modified(false);
  }
  // The settings are written once, after every opened page has been stored.
  app->save_settings();
  return true;
}

bool CPropSheet::on_ok() {
  if (!on_apply()) return false;
  accept();
  return true;
}

int CPropSheet::run() { return exec_dialog(this); }
