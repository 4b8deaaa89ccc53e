// The property sheet, the settings editor: four pages (MIME, MailBox, Send
// Option, Miscellaneous) with OK, Cancel and Apply. Apply and OK store every
// opened page and write section "init" of the settings file, and section
// "MIME" when the MIME page was opened; a dotted IPv4 MailHost saves nothing.
#pragma once
#include <QDialog>

class QPushButton;
class QTabWidget;
class MimePage;
class MailBoxPage;
class SendOptionPage;
class MiscPage;
class PropPage;

class CPropSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int caption_string_id = 2038;
  static constexpr int apply_command_id = 12321;

  explicit CPropSheet(QWidget* parent = nullptr);
  ~CPropSheet() override;

  // Apply: stores the opened pages and writes the settings; false (nothing
  // saved) when a check refused.
  bool on_apply();
  // The same, then ends the sheet with OK; it stays open when a check refused.
  bool on_ok();
  // Runs the sheet modally through the program's dialog layer.
  int run();

  MimePage* mime_page() const { return mime_; }
  MailBoxPage* mailbox_page() const { return mailbox_; }
  SendOptionPage* send_option_page() const { return send_option_; }
  MiscPage* misc_page() const { return misc_; }
  QTabWidget* tabs() const { return tabs_; }
  QPushButton* apply_button() const { return apply_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  // Shows page (initialising it the first time), as a click on its tab does.
  void show_page(PropPage* page);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void open_current_page();
  void update_apply();

  QTabWidget* tabs_ = nullptr;
  MimePage* mime_ = nullptr;
  MailBoxPage* mailbox_ = nullptr;
  SendOptionPage* send_option_ = nullptr;
  MiscPage* misc_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
};
