// The modal dialog that asks a new view's name ("Create New View"); the search
// window checks the name and asks again while it is refused.
#pragma once
#include <QDialog>
#include <string>

class QLineEdit;

class ViewNameDialog : public QDialog {
  Q_OBJECT

 public:
  enum : int { id_name = 3001 };
  explicit ViewNameDialog(QWidget* parent = nullptr);

  // The name typed; kept between runs of the dialog.
  const std::string& name() const { return name_; }
  void set_name(const std::string& name);
  QLineEdit* name_edit() const { return edit_; }

  // Data exchange: the edit's text into name() (accept does it too).
  void store();
  void accept() override;

 private:
  std::string name_;
  QLineEdit* edit_ = nullptr;
};
