// "IMAP Server?": asks for the host name of the mail server, at start-up when
// none is set and when Connect needs one.
#pragma once
#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;

class ServerDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int edit_id = 3002;

  explicit ServerDialog(QWidget* parent = nullptr);

  // The text the edit control is bound to; starts empty.
  std::string server;
  // Data exchange between the field and the edit control.
  void load_fields();
  void store_fields();

  QLineEdit* edit() const { return edit_; }

  // Shows the dialog modally through the dialog layer: the typed text on OK,
  // nullopt on Cancel.
  static std::optional<std::string> ask(QWidget* parent = nullptr);

  void accept() override;

 private:
  QLineEdit* edit_ = nullptr;
};
