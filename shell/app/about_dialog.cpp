/*
 * Builds the About box in its constructor: a bold title with the version, a notice, a note and an
 * OK button, stacked in one vertical layout.
 */
#include "shell/app/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "shell/app/message_box.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutDialog");
  // Every shown text passes through text_hook and its result is read as UTF-8, while version_text
  // is read as Latin-1.
  setWindowTitle(QString::fromUtf8(text_hook("About Mivo")));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QString::fromUtf8(text_hook("Mivo Internet Mail Client")) + "  " +
                               QString::fromLatin1(version_text),
                           this);
  // Bolds a copy of the label's own font, so the family and size still follow the label.
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* notice = new QLabel(QString::fromUtf8(text_hook("Copyright Brevanta. All rights reserved.")), this);
  auto* note = new QLabel(
      QString::fromUtf8(text_hook("This client is a reference implementation of IMAP4, the\n"
                                  "Internet Message Access Protocol, built to go on working\n"
                                  "when the network is not there.")),
      this);
  // The widgets are parented to the dialog, which deletes them along with itself. OK's accepted
  // signal calls accept, which closes the box with the Accepted result.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &AboutDialog::accept);
  layout->addWidget(title);
  layout->addWidget(notice);
  layout->addWidget(note);
  layout->addWidget(buttons);
}
