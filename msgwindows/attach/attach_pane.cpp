/*
 * Implements the attachment pane. Construction sets up a horizontal scroll bar whose moves come
 * back through on_hscroll, and create builds the commands with their menu actions. Layout gives
 * each undeleted attachment a cell x, and place_icons shifts those by the scroll position into
 * draw coordinates. Painting, hit tests and tooltips all read those draw coordinates. Selection
 * changes come back through selection_changed, which recounts sizes, command states and the status
 * label. The syncing flag keeps the pane's own scroll bar updates from coming back as user
 * scrolls.
 */
#include "msgwindows/attach/attach_pane.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_commands.h"
#include "msgwindows/attach/attach_dialogs.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_window.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/mainwin/mivo_menu_window.h"

ViewAttachArea::ViewAttachArea(QWidget* parent_window, MailSession* session, const char* name)
    : QWidget(parent_window), session_(session), parent_window_(parent_window) {
  install_attach_icons();
  // A null name becomes an empty object name.
  setObjectName(QString::fromUtf8(name ? name : ""));
  setFocusPolicy(Qt::ClickFocus);
  scroll_bar_ = new QScrollBar(Qt::Horizontal, this);
  scroll_bar_->setRange(0, 0);
  scroll_bar_->setSingleStep(1);
  scroll_bar_->setPageStep(icon_cell::scroll_unit);
  // Only moves the pane did not make itself reach on_hscroll, since set_scroll_position and layout
  // raise syncing_scroll_bar_ around their own changes.
  connect(scroll_bar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (!syncing_scroll_bar_) on_hscroll(ScrollCode::thumb_track, value);
  });
}

ViewAttachArea::ViewAttachArea() : ViewAttachArea(nullptr, nullptr, "") {}

ViewAttachArea::~ViewAttachArea() {
  // Bindings go first because each holds a raw pointer to a command in commands_. Contents are
  // freed while the list still exists, and only then is the list deleted.
  bindings_.clear();
  commands_.clear();
  file_dialog.reset();
  rename_dialog.reset();
  description_dialog.reset();
  free_contents();
  delete_list();
}

// ---- virtual operations ----

void ViewAttachArea::set_status_text(const char* text) {
  if (!text) return;
  // Text reaches a status bar only when the parent window is a message viewer; other parents get
  // nothing here.
  if (auto* viewer = qobject_cast<ViewMsgWindow*>(parent_window_.data())) viewer->set_status_text(text);
}

void ViewAttachArea::create() {
  // update_commands comes last because it looks the commands up by name, so they must exist first.
  set_scroll_position(0);
  create_viewer_commands();
  update_label();
  update_commands();
}

void ViewAttachArea::update_commands() {
  PaneCommandStates states = pane_command_states(selected_count);
  // Every command but the selection's would read another message's parts.
  if (message_gone_) states = PaneCommandStates{};
  for (const char* name : {"Open", "SaveAs", "Info", "Print", "ViewText"}) {
    // The five single-selection commands share one state; a name with no command is skipped.
    if (Cmd* c = command(name)) states.single ? c->enable() : c->disable();
  }
  if (Cmd* c = command("Fetch")) states.fetch ? c->enable() : c->disable();
}

std::string ViewAttachArea::info_text(Attachment& attachment) {
  const BODY* part = nullptr;
  const long msgno = message_number();
  // part stays null unless the session is open, the message number is positive and the attachment
  // has a section, and attachment_info_text then works from the attachment alone.
  if (session_ && session_->is_open() && msgno > 0 && attachment.section)
    part = session_->find_part(msgno, attachment.section->c_str());
  return attachment_info_text(attachment, part);
}

void ViewAttachArea::show() {
  QWidget::show();
  setFocus();
  emit visibility_changed(true);
}

void ViewAttachArea::hide() {
  QWidget::hide();
  emit visibility_changed(false);
}

long ViewAttachArea::message_number() const {
  QWidget* parent = parent_window_.data();
  // parent_window_ is a QPointer, so a parent that has been deleted reads as null and gives 0. A
  // pane opened from a pane asks that pane in turn.
  if (auto* viewer = qobject_cast<ViewMsgWindow*>(parent)) return viewer->msgno();
  if (auto* pane = qobject_cast<ViewAttachArea*>(parent)) return pane->message_number();
  return 0;
}

void ViewAttachArea::message_expunged(long m, bool own) {
  // The mark is set once; later calls for other messages only renumber.
  if (own && !message_gone_) {
    message_gone_ = true;
    update_commands();
  }
  // Every attachment's window is told, whether the expunged message was the pane's own or another.
  for (size_t i = 0; i < attachments_.count(); ++i)
    if (ViewAttachAreaDialog* window = attachment_window_of(attachments_[i])) window->renumber_after_expunge(m);
}

// ---- commands ----

Cmd* ViewAttachArea::add_command(std::unique_ptr<Cmd> cmd, int id, const char* text, const char* prompt) {
  // The action is a child of the pane, so Qt deletes it with the pane.
  auto* a = new QAction(QString::fromUtf8(text), this);
  a->setData(id);
  if (prompt) a->setStatusTip(QString::fromUtf8(prompt));
  actions_.add(id, a);
  action_list_.push_back(a);
  Cmd* raw = cmd.get();
  commands_.push_back(std::move(cmd));
  auto binding = std::make_unique<CmdBinding>(raw, false, id, &actions_);
  CmdBinding* b = binding.get();
  bindings_.push_back(std::move(binding));
  // The lambda keeps a raw binding pointer; bindings_ keeps the binding alive until the destructor
  // clears it.
  connect(a, &QAction::triggered, this, [b] { b->run(); });
  return raw;
}

void ViewAttachArea::create_viewer_commands() {
  // Calling create again leaves the commands and actions as they are instead of adding duplicates.
  if (!commands_.empty()) return;
  add_command(std::make_unique<AttachOpenCmd>(this, "Open", true), id_open, "&Open", "Open Selected Attachment");
  add_command(std::make_unique<AttachSaveAsCmd>(this, "SaveAs", true), id_save_as, "Save &As...",
              "Save Selected Attachment with a New Name");
  add_command(std::make_unique<AttachInfoCmd>(this, "Info", true), id_info, "&Info", "Show Attachment Info");
  add_command(std::make_unique<AttachPrintCmd>(this, "Print", true), id_print, "&Print", nullptr);
  add_command(std::make_unique<AttachViewTextCmd>(this, "ViewText", true), id_view_text, "View As&Text",
              "View Selected Attachment as Plain Text");
  add_command(std::make_unique<AttachSelectAllCmd>(this, "SelectAll", true), id_select_all, "&Select All",
              "Select All Attachments");
  add_command(std::make_unique<AttachUnselectAllCmd>(this, "UnselectAll", true), id_unselect_all, "&Unselect All",
              "Unselect All Attachments");
  add_command(std::make_unique<AttachFetchCmd>(this, "Fetch", true), id_fetch, "&Fetch",
              "Fetch the Content of Attachments from Server");
  // The Info item shows the dialog itself; its command does nothing.
  if (QAction* info = action(id_info)) connect(info, &QAction::triggered, this, [this] { on_info(); });
}

Cmd* ViewAttachArea::command(const char* name) const {
  if (!name) return nullptr;
  // Linear search; the first command with the name wins.
  for (const auto& c : commands_)
    if (c->name() == name) return c.get();
  return nullptr;
}

QAction* ViewAttachArea::action(int id) const { return actions_.action(id); }

void ViewAttachArea::fill_viewer_menu(QMenu* menu) {
  if (!menu) return;
  // Cleared first, so refilling the menu never doubles its items; Print gets no menu item here.
  menu->clear();
  QMenu* edit = menu->addMenu("&Edit");
  for (int id : {id_select_all, id_unselect_all})
    if (QAction* a = action(id)) edit->addAction(a);
  for (int id : {id_open, id_save_as, id_fetch, id_info, id_view_text})
    if (QAction* a = action(id)) menu->addAction(a);
}

// ---- filling ----

void ViewAttachArea::add_attachment(std::unique_ptr<Attachment> attachment) {
  if (!attachment) return;
  attachment->set_pane(this);
  attachment->create_icon();
  append_attachment(std::move(attachment));
}

void ViewAttachArea::append_attachment(std::unique_ptr<Attachment> attachment) {
  if (!attachment) return;
  attachments_.append(std::move(attachment));
  ++attachment_count;
  update_label();
}

void ViewAttachArea::add_children(AttachmentList& children) {
  // Taking index 0 until the list is empty moves ownership of each child into this pane's list,
  // and the label is updated once per child.
  while (children.count() > 0) {
    std::unique_ptr<Attachment> child = children.take_at(0);
    child->set_pane(this);
    child->create_icon_in_place();
    append_attachment(std::move(child));
  }
}

// ---- drawing ----

void ViewAttachArea::layout() {
  syncing_scroll_bar_ = true;
  // The range grows with attachment_count. With 3 attachments it runs from 0 to 3 × scroll_unit.
  scroll_bar_->setRange(0, icon_cell::scroll_unit * attachment_count);
  syncing_scroll_bar_ = false;
  int32_t place = 0;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    // A deleted attachment takes no cell. With attachments A, deleted B and C, A gets x 0 and C
    // gets x icon_cell::width.
    if (a.deleted) continue;
    if (Icon* icon = attachment_icon(a)) {
      icon->layout_x = icon_cell::width * place;
      icon->layout_y = 0;
    }
    ++place;
  }
  place_icons();
}

void ViewAttachArea::place_icons() {
  for (size_t i = 0; i < attachments_.count(); ++i) {
    if (Icon* icon = attachment_icon(attachments_.at(i))) {
      // With scroll position 2, every icon is drawn 2 × scroll_unit pixels left of its layout x.
      // Deleted attachments are placed too but never painted.
      icon->draw_x = icon->layout_x - icon_cell::scroll_unit * scroll_position_;
      icon->draw_y = 0;
    }
  }
}

void ViewAttachArea::redraw() { update(); }

void ViewAttachArea::relayout() {
  layout();
  redraw();
  // update only queues a paint; repaint paints at once, and only while the pane is visible.
  if (isVisible()) repaint();
  update_commands();
}

void ViewAttachArea::draw_icons() { update(); }

void ViewAttachArea::erase() { update(); }

QRect ViewAttachArea::strip_rect() const {
  const int bar = scroll_bar_ ? scroll_bar_->sizeHint().height() : 0;
  // The height is clamped at 0 when the pane is shorter than the top margin plus the bar.
  return QRect(0, top_margin_, width(), std::max(0, height() - top_margin_ - bar));
}

void ViewAttachArea::set_top_margin(int pixels) {
  top_margin_ = std::max(0, pixels);
  // A null event only repositions the scroll bar; resizeEvent skips QWidget's handler for it.
  resizeEvent(nullptr);
  update();
}

void ViewAttachArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect strip = strip_rect();
  painter.fillRect(strip, palette().color(QPalette::Base));
  painter.setClipRect(strip);
  // Icons draw with y 0 at the strip's top. Hit tests undo this by subtracting top_margin_ from
  // the point's y.
  painter.translate(0, strip.top());
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    if (a.deleted) continue;
    if (Icon* icon = attachment_icon(a)) icon->draw(painter, scroll_position_);
  }
}

void ViewAttachArea::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (!scroll_bar_) return;
  const int bar = scroll_bar_->sizeHint().height();
  // The bar sits at the bottom edge but never above the top margin.
  scroll_bar_->setGeometry(0, std::max(top_margin_, height() - bar), width(), bar);
}

// ---- emptying ----

void ViewAttachArea::clear() {
  drag_pending_ = false;
  while (attachments_.count() > 0) attachments_.take_at(attachments_.count() - 1);
  attachment_count = selected_count = deleted_count = 0;
  total_size_ = selected_size_ = 0;
  // Emptied for the next message, which is still in the mailbox.
  message_gone_ = false;
  update_commands();
  update_label();
  erase();
  // Scrolling to 0 also repositions the (now absent) icons and the scroll bar.
  set_scroll_position(0);
}

void ViewAttachArea::delete_list() {
  // Unlike clear, this touches neither the label, the commands nor the drawing; the destructor
  // uses it after free_contents.
  attachments_ = AttachmentList();
  attachment_count = selected_count = deleted_count = 0;
  total_size_ = selected_size_ = 0;
}

void ViewAttachArea::free_contents() {
  for (size_t i = 0; i < attachments_.count(); ++i) attachments_.at(i).free_contents();
}

// ---- offline and online ----

MivoMenuWindow* ViewAttachArea::mailbox_window() const {
  const ViewAttachArea* pane = this;
  // Walks up through panes opened from panes until it reaches a viewer. A parent that is neither a
  // viewer nor a pane ends the walk with null, and the depth limit of 64 stops an endless chain.
  for (int depth = 0; pane && depth < 64; ++depth) {
    QWidget* parent = pane->parent_window();
    if (auto* viewer = qobject_cast<ViewMsgWindow*>(parent)) return viewer->main_window();
    pane = qobject_cast<ViewAttachArea*>(parent);
  }
  return nullptr;
}

bool ViewAttachArea::window_busy() const {
  const MivoMenuWindow* window = mailbox_window();
  return window && window->busy();
}

// A null session, or one that is not remote, counts as online.
bool ViewAttachArea::session_offline() const { return session_ && session_->remote && session_->offline; }

void ViewAttachArea::update_availability() {
  if (attachments_.empty()) return;
  update_attachment_availability(attachments_, !session_offline());
}

void ViewAttachArea::unselect_when_offline() {
  if (!session_offline()) return;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    // Only undeleted attachments whose state is ATTACH_ON_SERVER or ATTACH_NOT_HERE lose their
    // selection.
    if (a.deleted || (a.state != ATTACH_ON_SERVER && a.state != ATTACH_NOT_HERE)) continue;
    Icon* icon = attachment_icon(a);
    if (icon && icon->selected) icon->unselect();
  }
}

void ViewAttachArea::session_went_offline() {
  update_availability();
  // Availability and drawing come first; unselecting afterwards changes the selection counts and
  // the label.
  draw_icons();
  unselect_when_offline();
}

void ViewAttachArea::session_came_online() {
  update_availability();
  draw_icons();
}

// ---- sizes and the label ----

uint32_t ViewAttachArea::total_size() {
  uint64_t sum = 0;
  for (size_t i = 0; i < attachments_.count(); ++i)
    if (!attachments_.at(i).deleted) sum += attachments_.at(i).size;
  // The sum is taken in 64 bits and capped, so it saturates instead of wrapping. Two attachments
  // of 3 GiB give UINT32_MAX. Deleted attachments are left out.
  total_size_ = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  return total_size_;
}

uint32_t ViewAttachArea::selected_size() {
  uint64_t sum = 0;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    const Attachment& a = attachments_.at(i);
    const Icon* icon = attachment_icon(a);
    // Only the icon's selected mark counts here, not whether the attachment is deleted.
    if (icon && icon->selected) sum += a.size;
  }
  selected_size_ = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  return selected_size_;
}

void ViewAttachArea::update_label() {
  // Both sizes counted afresh: a fetch changes sizes to the decoded ones behind the selection.
  label_ = attachment_label(attachment_count, deleted_count, total_size(), selected_count, selected_size());
  set_status_text(label_.c_str());
}

// ---- the selection ----

void ViewAttachArea::selection_changed(int delta) {
  // The count is clamped at 0, so an extra unselect never makes it negative.
  selected_count = std::max(0, selected_count + delta);
  selected_size();
  redraw();
  update_commands();
  update_label();
}

Attachment* ViewAttachArea::first_selected() const {
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    const Icon* icon = attachment_icon(a);
    if (icon && icon->selected) return &a;
  }
  return nullptr;
}

Attachment* ViewAttachArea::attachment_at(const QPoint& point) const {
  // Turns the widget point into strip coordinates, matching the translation in paintEvent.
  const int y = point.y() - top_margin_;
  for (size_t i = 0; i < attachments_.count(); ++i) {
    Attachment& a = attachments_.at(i);
    if (a.deleted) continue;
    const Icon* icon = attachment_icon(a);
    if (icon && icon_hit(icon->draw_x, icon->draw_y, point.x(), y)) return &a;
  }
  return nullptr;
}

// ---- scrolling ----

void ViewAttachArea::set_scroll_position(int32_t position) {
  scroll_position_ = position;
  syncing_scroll_bar_ = true;
  // The scroll bar's valueChanged would otherwise call on_hscroll back with the same value.
  if (scroll_bar_) scroll_bar_->setValue(position);
  syncing_scroll_bar_ = false;
  place_icons();
}

void ViewAttachArea::on_hscroll(ScrollCode code, int32_t thumb) {
  // scroll_move works out the new position from the code, the current position, the thumb and
  // attachment_count. A repaint is queued only when it moved by a nonzero step.
  const ScrollMove move = scroll_move(code, scroll_position_, thumb, attachment_count);
  set_scroll_position(move.position);
  if (move.step != 0) update();
}
