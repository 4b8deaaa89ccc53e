// The About box: the program's name and version, the maker's notice and OK.
#pragma once
#include <QDialog>

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* version_text = "V2.0 (97/03/03)";

  explicit AboutDialog(QWidget* parent = nullptr);
};
