// The three small modal dialogs of the attachment commands: Attachment Info
// (a read-only text in a fixed-pitch font beside the attachment's icon),
// Rename Attachment and Description (one line of text each). Each is made
// without a parent and centred on the desktop when it opens; its text is
// loaded into the edit when it opens and stored back on OK.
#pragma once
#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <string>

class QLineEdit;
class QPlainTextEdit;

class AttachInfoDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int template_id = 124;
  static constexpr int edit_id = 3003;

  AttachInfoDialog();
  // The text shown and the icon painted beside it.
  std::string text;
  QIcon icon;

  QPlainTextEdit* edit() const { return edit_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPlainTextEdit* edit_ = nullptr;
};

// A dialog with one labelled line of text, OK and Cancel.
class AttachTextDialog : public QDialog {
  Q_OBJECT

 public:
  AttachTextDialog(const char* title, const char* label, int edit_id);
  std::string text;

  QLineEdit* edit() const { return edit_; }
  // Runs the dialog modally (through the program's dialog layer) with the
  // text in the edit; on OK the edit's text is stored back. True on OK.
  bool run();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_ = nullptr;
};

class AttachRenameDialog : public AttachTextDialog {
  Q_OBJECT

 public:
  static constexpr int template_id = 128;
  AttachRenameDialog() : AttachTextDialog("Rename Attachment", "Rename to:", 3005) {}
};

class AttachDescriptionDialog : public AttachTextDialog {
  Q_OBJECT

 public:
  static constexpr int template_id = 129;
  AttachDescriptionDialog() : AttachTextDialog("Description", "Description:", 3006) {}
};

// The Save As file dialog: confirming a directory (selected in the list or
// typed) accepts it, so the attachment is saved inside it; a plain file dialog
// would only open the directory. ".." still goes up, and a double click still
// opens a directory.
class AttachSaveFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override;
};

// Shows the Info dialog with text and icon, modally.
void show_attachment_info(const std::string& text, const QIcon& icon);
