// "New MIME Entry": a type chosen from the six main types and a typed subtype.
#pragma once
#include <QDialog>
#include <string>

class QComboBox;
class QLineEdit;

class NewMimeEntryDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int template_id = 131;
  explicit NewMimeEntryDialog(QWidget* parent = nullptr);
  // The texts exchanged with the controls: set before the run, read after OK.
  std::string type = "application";
  std::string subtype = "X-";
  // Runs modally through the program's dialog layer; true on OK (texts stored).
  bool run();
  QComboBox* type_list() const { return type_list_; }  // 3014
  QLineEdit* subtype_edit() const { return subtype_; }  // 3016

 private:
  QComboBox* type_list_ = nullptr;
  QLineEdit* subtype_ = nullptr;
};
