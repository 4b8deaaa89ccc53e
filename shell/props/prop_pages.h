// The four pages of the property sheet. Each fills its controls from the
// application's working settings when first shown (opened := 1) and stores
// them back when the sheet applies; a page never shown keeps its settings.
#pragma once
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/app/mime_entry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
struct MivoSettings;
class MivoApp;

class PropPage : public QWidget {
  Q_OBJECT
 public:
  PropPage(const char* caption, int template_id, QWidget* parent = nullptr);
  const char* caption() const { return caption_; }
  int template_id() const { return template_id_; }
  // Set by the first initialisation; only opened pages are read back.
  int32_t opened = 0;
  bool modified() const { return modified_; }
  void set_modified(bool on);
  // Fills the controls from the settings (first show).
  virtual void initialize(MivoSettings& settings) = 0;
  // Stores the controls into the settings.
  virtual void store(MivoSettings& settings) { (void)settings; }

 signals:
  void modified_changed(bool on);

 protected:
  QLineEdit* add_edit(int id, const char* label, int row, const char* after = nullptr);
  QCheckBox* add_check(int id, const char* label, int row);
  class QGridLayout* grid() const { return grid_; }

 private:
  const char* caption_;
  int template_id_;
  bool modified_ = false;
  class QGridLayout* grid_ = nullptr;
};

class MailBoxPage : public PropPage {
  Q_OBJECT
 public:
  explicit MailBoxPage(QWidget* parent = nullptr);
  void initialize(MivoSettings& settings) override;
  void store(MivoSettings& settings) override;
  QLineEdit* mail_server = nullptr;   // 3001
  QLineEdit* mail_files = nullptr;    // 3002
  QLineEdit* in_box = nullptr;        // 3003
  QLineEdit* log_file = nullptr;      // 3004
  QLineEdit* interval = nullptr;      // 3005
  QCheckBox* delete_on_copy = nullptr;     // 3006
  QCheckBox* copy_same_mailbox = nullptr;  // 3007
  QCheckBox* show_outbox = nullptr;        // 3009
};

class SendOptionPage : public PropPage {
  Q_OBJECT
 public:
  explicit SendOptionPage(QWidget* parent = nullptr);
  void initialize(MivoSettings& settings) override;
  void store(MivoSettings& settings) override;
  QLineEdit* smtp_server = nullptr;    // 3004
  QLineEdit* full_name = nullptr;      // 4006
  QLineEdit* user_name = nullptr;      // 3005
  QLineEdit* mail_host = nullptr;      // 3003
  QLineEdit* included_text = nullptr;  // 3002
  QCheckBox* deliver_on_connect = nullptr;  // 4017
  QCheckBox* log_message = nullptr;         // 3006
  QCheckBox* oxa_format = nullptr;          // 3007
  QCheckBox* send_80_col = nullptr;         // 3009
  QCheckBox* return_receipt = nullptr;      // 3010
  QCheckBox* hide_attachments = nullptr;    // 3008
};

class MiscPage : public PropPage {
  Q_OBJECT
 public:
  explicit MiscPage(QWidget* parent = nullptr);
  void initialize(MivoSettings& settings) override;
  void store(MivoSettings& settings) override;
  QCheckBox* debug = nullptr;              // 3006
  QCheckBox* exit_confirm = nullptr;       // 3007
  QLineEdit* initial_headers = nullptr;    // 3001
  QCheckBox* save_cache_exit = nullptr;    // 3008
  QCheckBox* save_cache_disc = nullptr;    // 3009
  QCheckBox* save_cache_inbox = nullptr;   // 3010
};

// The MIME open-method table: edits take effect in the application's table at
// once; the sheet writes section "MIME" when this page was opened.
class MimePage : public PropPage {
  Q_OBJECT
 public:
  explicit MimePage(QWidget* parent = nullptr);
  void initialize(MivoSettings& settings) override;
  void on_select_row();
  void on_known();
  void on_unknown();
  void on_browse();
  void on_accept_change();
  void on_new_type();
  // The table the page edits (the application's), and its count at initialisation.
  std::vector<MimeEntry>* table = nullptr;
  size_t initial_count = 0;
  QListWidget* list = nullptr;        // 3011
  QLineEdit* type = nullptr;          // 3007
  QLineEdit* subtype = nullptr;       // 3013
  QLineEdit* extensions = nullptr;    // 3012
  QLineEdit* open_method = nullptr;   // 3008
  QRadioButton* known = nullptr;      // 3009
  QRadioButton* unknown = nullptr;    // 3010
  QPushButton* new_type = nullptr;    // 3014
  QPushButton* browse = nullptr;      // 3015
  QPushButton* accept = nullptr;      // 3000

  // The file dialog of Browse; tests put in their own. Answers the chosen path or "".
  using FileChooser = std::string (*)(QWidget* parent);
  static void set_file_chooser(FileChooser chooser);

 private:
  void add_row(size_t index, bool whole_method);
};
