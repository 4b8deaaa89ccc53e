// The Outbox window: a thin view over the queue walks of mailsession/delivery.h.
#include "shell/tools/outbox_window.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "shell/app/columns_font.h"
#include "mailsession/delivery.h"
#include "mailsession/mail_session.h"
#include "mailsession/outbox_file.h"
#include "mailsession/session_app.h"
#include "platform/files.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/app/window_placement.h"

namespace {

// The stop-box text shared by delete, deliver and edit when no row is selected.
constexpr const char no_selection[] = "No message selected";

}  // namespace

// ---- the header dialog ----

OutBoxHeaderDialog::OutBoxHeaderDialog(QWidget* parent) : QDialog(parent) {
  // The caller sets the public to, cc and subject, calls load before showing the dialog and store
  // after it is accepted, as edit_selected does.
  setWindowTitle("Edit Outbox Header Information");
  auto* form = new QFormLayout(this);
  to_edit_ = new QLineEdit(this);
  subject_edit_ = new QLineEdit(this);
  cc_edit_ = new QLineEdit(this);
  to_edit_->setObjectName("to");
  subject_edit_->setObjectName("subject");
  cc_edit_->setObjectName("cc");
  // No length limit: a long recipient list shown cut short would lose the
  // recipients past the cut when the dialog is confirmed.
  form->addRow("To:", to_edit_);
  form->addRow("Subject:", subject_edit_);
  form->addRow("Cc:", cc_edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  // 460 wide; the height is what the form's rows ask for.
  resize(460, sizeHint().height());
}

void OutBoxHeaderDialog::load() {
  to_edit_->setText(QString::fromStdString(to));
  cc_edit_->setText(QString::fromStdString(cc));
  subject_edit_->setText(QString::fromStdString(subject));
}

void OutBoxHeaderDialog::store() {
  to = to_edit_->text().toStdString();
  cc = cc_edit_->text().toStdString();
  subject = subject_edit_->text().toStdString();
}

// ---- the window ----

OutBoxMsgDialog::OutBoxMsgDialog(const char* name, SessionApp* app, const std::string& queue_path)
    : name_(name ? name : ""), app_(app), queue_path_(queue_path) {}

OutBoxMsgDialog::~OutBoxMsgDialog() = default;

// A null app given at construction falls back to session_app().
SessionApp& OutBoxMsgDialog::app() { return app_ ? *app_ : session_app(); }

// May be null; every caller checks before using it.
RWMailFileManager* OutBoxMsgDialog::queue() { return app().outbox(); }

// Runs once, guarded by list_; refresh and deliver_all call it when the window was never built.
void OutBoxMsgDialog::initialize() {
  if (list_) return;
  setObjectName(QString::fromStdString(name_));
  setWindowTitle("OutBox");
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(10, 10, 10, 10);
  list_ = new QListWidget(central);
  list_->setObjectName("outbox_list");
  // Several rows can be chosen, and deliver, delete and edit each work on all of them.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setFont(columns_font());
  column->addWidget(list_, 1);
  auto* row = new QHBoxLayout();
  deliver_ = new QPushButton("Deliver", central);
  delete_ = new QPushButton("Delete", central);
  cancel_ = new QPushButton("Cancel", central);
  edit_ = new QPushButton("Edit", central);
  for (QPushButton* b : {deliver_, delete_, cancel_, edit_}) {
    b->setMinimumWidth(60);
    row->addWidget(b);
  }
  row->addStretch(1);
  column->addLayout(row);
  setCentralWidget(central);
  connect(deliver_, &QPushButton::clicked, this, [this] { deliver_selected(); });
  connect(delete_, &QPushButton::clicked, this, [this] { delete_selected(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { hide(); });
  connect(edit_, &QPushButton::clicked, this, [this] { edit_selected(); });
  // 340 x 300 leaves a row cut short in the fixed font used here: the window
  // opens as wide as a whole row needs, and never narrower than that.
  resize(std::max(340, width_for_whole_rows()), 300);
  // Deliver, Delete and Edit stay off until refresh finds rows.
  set_buttons(false);
}

// A row's width is outbox_row_characters of 'M' in the list's font, plus the item's focus margins,
// the list frame, the vertical scroll bar and the central layout's margins. It reads
// centralWidget()->layout(), so initialize must have built them first.
int OutBoxMsgDialog::width_for_whole_rows() const {
  // Rows are laid out at fractional widths and rounded up: so is this.
  const QFontMetricsF metrics(list_->font());
  const int text =
      static_cast<int>(std::ceil(metrics.horizontalAdvance(QString(outbox_row_characters, QLatin1Char('M')))));
  const QStyle* style = list_->style();
  // One focus-frame margin plus one pixel on each side of the item.
  const int item_margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1);
  const int list_edges = 2 * list_->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
  const QMargins outer = centralWidget()->layout()->contentsMargins();
  return text + item_margins + list_edges + outer.left() + outer.right();
}

// Buttons are switched off on each show; only refresh turns them back on, and only when it lists
// rows.
void OutBoxMsgDialog::show() {
  set_buttons(false);
  QMainWindow::show();
  fit_window_on_screen(this);
  raise();
  activateWindow();
}

void OutBoxMsgDialog::set_buttons(bool enabled) {
  // Cancel is never switched off; the null checks cover calls made before initialize built the
  // buttons.
  for (QPushButton* b : {deliver_, delete_, edit_})
    if (b) b->setEnabled(enabled);
}

// Rebuilds the list from the queue: cleared first, left empty with buttons off when there is no
// queue or its file (queue_path_, else the app's outbox path) does not exist.
void OutBoxMsgDialog::refresh() {
  if (!list_) initialize();
  list_->clear();
  entries_.clear();
  RWMailFileManager* q = queue();
  if (!q || !fs_exists(queue_path_.empty() ? app().outbox_path() : queue_path_)) {
    set_buttons(false);
    return;
  }
  std::vector<OutboxRow> rows;
  // A damaged queue is set aside rather than listed.
  if (outbox_rows(q, rows, app().send_session()) == OutboxWalk::damaged) {
    discard_queue();
    return;
  }
  for (const OutboxRow& r : rows) {
    auto* item = new QListWidgetItem(QString::fromStdString(r.text), list_);
    // The queue entry is kept in the row and read back by selected_entries, so rows need not
    // follow queue order.
    item->setData(Qt::UserRole, r.entry);
    entries_.push_back(r.entry);
  }
  if (!rows.empty()) set_buttons(true);
}

// Queue entries of the selected rows, in row order; empty before initialize.
std::vector<int32_t> OutBoxMsgDialog::selected_entries() {
  std::vector<int32_t> chosen;
  if (!list_) return chosen;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->isSelected()) chosen.push_back(list_->item(i)->data(Qt::UserRole).toInt());
  return chosen;
}

void OutBoxMsgDialog::reset_if_empty() {
  RWMailFileManager* q = queue();
  // When the queue reports no entries, the buttons go off and the app resets its outgoing queue.
  if (q && q->has_entries() == 0) {
    set_buttons(false);
    app().reset_outgoing_queue();
  }
}

void OutBoxMsgDialog::deliver_all() {
  if (!list_) initialize();
  // A missing queue file empties the list and stops; the buttons are left as they are.
  if (!fs_exists(queue_path_.empty() ? app().outbox_path() : queue_path_)) {
    list_->clear();
    entries_.clear();
    return;
  }
  RWMailFileManager* q = queue();
  if (!q) return;
  // A null filter delivers every entry.
  const OutboxDelivery result = outbox_deliver(q, app().send_session(), app().log_file(), nullptr);
  if (result.walk == OutboxWalk::damaged) {
    discard_queue();
    return;
  }
  // A queue that cannot be written is reported, and the list is still rebuilt to show what
  // remains.
  if (result.walk == OutboxWalk::unwritable) tell_unwritable();
  refresh();
  reset_if_empty();
}

void OutBoxMsgDialog::deliver_selected() {
  RWMailFileManager* q = queue();
  if (!q) {
    if (deliver_) deliver_->setEnabled(true);
    if (delete_) delete_->setEnabled(true);
    return;
  }
  const std::vector<int32_t> chosen = selected_entries();
  if (chosen.empty()) {
    // The box appears only when has_entries reports 1; otherwise an empty selection does nothing.
    if (q->has_entries() == 1) message_box(no_selection, BoxKind::stop_ok, this);
    return;
  }
  // The set drops repeated entries before delivery.
  const std::set<int32_t> only(chosen.begin(), chosen.end());
  const OutboxDelivery result = outbox_deliver(q, app().send_session(), app().log_file(), &only);
  if (result.walk == OutboxWalk::damaged) {
    discard_queue();
    return;
  }
  if (result.walk == OutboxWalk::unwritable) tell_unwritable();
  refresh();
  reset_if_empty();
}

void OutBoxMsgDialog::delete_selected() {
  const std::vector<int32_t> chosen = selected_entries();
  if (chosen.empty()) {
    message_box(no_selection, BoxKind::stop_ok, this);
    return;
  }
  // The user confirms before the queue is even looked up; any answer but yes leaves it untouched.
  if (message_box(text_hook("Delete the selected unsent messages?"), BoxKind::stop_yes_no, this) != BoxAnswer::yes)
    return;
  RWMailFileManager* q = queue();
  if (!q) {
    set_buttons(false);
    return;
  }
  if (outbox_delete(q, std::set<int32_t>(chosen.begin(), chosen.end())) == OutboxWalk::damaged) {
    discard_queue();
    return;
  }
  refresh();
  reset_if_empty();
}

void OutBoxMsgDialog::edit_selected() {
  RWMailFileManager* q = queue();
  if (!q) {
    if (deliver_) deliver_->setEnabled(true);
    if (delete_) delete_->setEnabled(true);
    return;
  }
  const std::vector<int32_t> chosen = selected_entries();
  if (chosen.empty()) {
    if (q->has_entries() == 1) message_box(no_selection, BoxKind::stop_ok, this);
    return;
  }
  MivoApp* application = mivo_app();
  // Aliases are resolved through the application's outbox session when there is one, else the send
  // session.
  MailSession* alias_session = application ? application->outbox_alias_session() : app().send_session();
  for (int32_t entry : chosen) {
    OutboxHeaderTexts texts;
    // One dialog per selected entry, in row order: an entry gone from the queue is skipped, any
    // other failed read sets the whole queue aside.
    const OutboxWalk read = outbox_read_header(q, entry, texts);
    if (read == OutboxWalk::missing) continue;
    if (read != OutboxWalk::done) {
      discard_queue();
      return;
    }
    OutBoxHeaderDialog dialog(this);
    dialog.to = texts.to;
    dialog.cc = texts.cc;
    dialog.subject = texts.subject;
    dialog.load();
    // Cancel changes nothing.
    if (exec_dialog(&dialog) != QDialog::Accepted) continue;
    dialog.store();
    const OutboxHeaderTexts edited{dialog.to, dialog.cc, dialog.subject};
    int32_t moved = entry;
    if (outbox_edit(q, entry, edited, alias_session, &moved) == OutboxWalk::damaged) {
      discard_queue();
      return;
    }
  }
  // The list is rebuilt once, after all edits.
  refresh();
  reset_if_empty();
}

void OutBoxMsgDialog::tell_unwritable() {
  // Nothing is wrong with the file: it stays, and what it holds goes at a later delivery.
  const std::string path = queue_path_.empty() ? app().outbox_path() : queue_path_;
  message_box(
      text_hook("The outgoing mail queue \"" + path +
                "\" cannot be written now (is the disk full?).\nNothing more was sent; the mail in it "
                "waits for the next delivery."),
      BoxKind::stop_ok, this);
}

void OutBoxMsgDialog::discard_queue() {
  // The queued mail is never thrown away: the file is set aside and the user told.
  app().set_aside_outgoing_queue();
  // The list and its entries are emptied so no row points into the set-aside file.
  if (list_) list_->clear();
  entries_.clear();
  set_buttons(false);
}

void OutBoxMsgDialog::closeEvent(QCloseEvent* event) {
  // Closing only hides the window: the program keeps it for the run.
  event->ignore();
  // The object and its list survive, so the next show or refresh finds them built.
  hide();
}
