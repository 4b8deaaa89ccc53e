// The message list: rows, index, drawing with lazy headers, new mail, expunges.
#include "shell/mainwin/msg_scrolling_list.h"

#include <QScrollBar>
#include <algorithm>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/drop_target.h"
#include "shell/mainwin/list_line.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_list_filter.h"

namespace {

// Messages per fetch while every header is fetched (the driver takes up to 409).
constexpr long all_headers_batch = 400;

// Fetches the list is running, program-wide: a paint during one notes nothing.
int fetch_depth = 0;

// Scope counter: while one lives, fetch_depth is above zero and draw_item notes no unfetched rows,
// so the repaints a fetch causes do not queue further fetches.
struct FetchDepth {
  FetchDepth() { ++fetch_depth; }
  ~FetchDepth() { --fetch_depth; }
};

// Flushes stderr before aborting so the message is not lost; used when list and index no longer
// agree.
[[noreturn]] void list_fatal(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::abort();
}

// "Fetching headers..." with the countdown in a field of width digits.
std::string countdown_text(int width, long remaining) {
  char text[64];
  // With width 3 and remaining 7 the text is "Fetching headers...   7", so the status keeps one
  // length as the count falls from three digits.
  std::snprintf(text, sizeof text, "%s %*ld", "Fetching headers...", width, remaining);
  return text;
}

}  // namespace

MsgScrollingList::MsgScrollingList(MivoMenuWindow* owner, QWidget* parent, const char* name)
    : BitmapListBox(parent), owner_(owner) {
  setObjectName(QString::fromUtf8(name ? name : "Message_List"));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  set_minimum_extent(minimum_extent);
  setGeometry(10, 10, 640, 290);
  if (owner_) setFont(owner_->list_font());
  drop_target_ = new MsgListDropTarget(viewport());
  drop_target_->set_receiver([this](const DragRecord& record, Qt::DropAction) { drop_messages(record); });
  // One zero-interval single-shot timer serves both lazy header fetches and renumbered-row
  // refreshes, so many paints or expunges in one event cycle lead to a single run_pending_fetch.
  fetch_timer_ = new QTimer(this);
  fetch_timer_->setSingleShot(true);
  fetch_timer_->setInterval(0);
  connect(fetch_timer_, &QTimer::timeout, this, &MsgScrollingList::run_pending_fetch);
}

MsgScrollingList::~MsgScrollingList() {
  free_msgvec();
  bitvec_free(&visible_set_);
}

// ---- rows ----

void MsgScrollingList::load_lines(const std::vector<DisplayLine>& lines, long count) {
  reset_content();
  // count is clamped to the lines given, so a larger count loads every line and no more.
  if (count > static_cast<long>(lines.size())) count = static_cast<long>(lines.size());
  for (long i = 0; i < count; ++i) {
    const DisplayLine& line = lines[static_cast<size_t>(i)];
    add_item(line.text.c_str(), line.icon);
  }
}

void MsgScrollingList::replace_rows(const std::vector<long>& rows, const std::vector<DisplayLine>& lines) {
  for (size_t k = 0; k < rows.size() && k < lines.size(); ++k) replace_item(static_cast<int>(rows[k]), lines[k]);
}

void MsgScrollingList::replace_rows_from(long start, const std::vector<DisplayLine>& lines) {
  for (size_t k = 0; k < lines.size(); ++k) replace_item(static_cast<int>(start + static_cast<long>(k)), lines[k]);
}

void MsgScrollingList::delete_rows(const std::vector<long>& rows) {
  // Deleting from the highest row down keeps the lower row numbers still to be deleted valid: rows
  // 2 and 5 delete 5 first, then 2.
  std::vector<long> sorted(rows);
  std::sort(sorted.begin(), sorted.end());
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) delete_item(static_cast<int>(*it));
}

void MsgScrollingList::put_line(long i, const DisplayLine& line) {
  // The owner's display lines follow the widget: an index inside replaces, one past the end
  // appends, and any other index leaves them alone while the widget row is still replaced.
  if (owner_) {
    auto& lines = owner_->display_lines();
    if (i >= 0 && i < static_cast<long>(lines.size()))
      lines[static_cast<size_t>(i)] = line;
    else if (i == static_cast<long>(lines.size()))
      lines.push_back(line);
  }
  // The row keeps its selection when it is replaced in place.
  replace_item(static_cast<int>(i), line);
}

// ---- the index ----

void MsgScrollingList::reset_msgvec(long n) {
  // The index is created on first use, so reset works before any index exists.
  if (!index_) index_ = std::make_unique<msgvec>();
  index_->reset(static_cast<int32_t>(n));
}

std::unique_ptr<msgvec> MsgScrollingList::new_msgvec(long n) { return std::make_unique<msgvec>(static_cast<int32_t>(n)); }

void MsgScrollingList::replace_msgvec(std::unique_ptr<msgvec> index) { index_ = std::move(index); }

MsgEntry* MsgScrollingList::add_entry(long m, bool fetched) {
  if (!index_) index_ = std::make_unique<msgvec>();
  return index_->add_entry(static_cast<int32_t>(m), fetched);
}

MsgEntry* MsgScrollingList::add_entry(msgvec& index, long m, bool fetched) {
  return index.add_entry(static_cast<int32_t>(m), fetched);
}

MsgEntry* MsgScrollingList::msgvec_append(msgvec& index) { return index.append(); }

long MsgScrollingList::row(long m, MsgEntry** entry) {
  // Cleared before the lookup so entry is null whenever there is no index.
  if (entry) *entry = nullptr;
  return index_ ? index_->row(static_cast<int32_t>(m), entry) : -1;
}

long MsgScrollingList::find_entry(long m, MsgEntry** entry) {
  if (entry) *entry = nullptr;
  return index_ ? index_->find_entry(static_cast<int32_t>(m), entry) : -1;
}

long MsgScrollingList::msgno(long r, MsgEntry** entry) {
  int32_t m = 0;
  MsgEntry* found = nullptr;
  // A row without an entry means list and index have drifted apart; the program aborts rather than
  // answer a wrong message number.
  if (!index_ || !index_->lookup_row(static_cast<int32_t>(r), &m, &found))
    list_fatal("\nMsgScrollingList::msgno() - binary search failed!\n");
  if (entry) *entry = found;
  return m;
}

MsgEntry* MsgScrollingList::entry_at_row(long r) {
  MsgEntry* e = nullptr;
  if (index_) index_->lookup_row(static_cast<int32_t>(r), nullptr, &e);
  return e;
}

void MsgScrollingList::shrink_msgvec(long n) {
  if (!index_) return;
  // Asking for more entries than are live aborts here before shrink is reached.
  if (n > index_->live()) list_fatal("\nBUGHALT - shrink_msgvec: size > old size\n");
  index_->shrink(static_cast<int32_t>(n));
}

void MsgScrollingList::clear_msgvec() {
  if (index_) index_->clear();
}

void MsgScrollingList::free_msgvec() { index_.reset(); }

void MsgScrollingList::remove_entry(MsgEntry* e) {
  if (index_) index_->remove_entry(e);
}

MsgEntry* MsgScrollingList::unlink_entry(MsgEntry* e) { return index_ ? index_->unlink_entry(e) : nullptr; }

// ---- drawing and lazy headers ----

int MsgScrollingList::drawing_depth() { return fetch_depth; }

bool MsgScrollingList::session_online() const {
  MailSession* session = owner_ ? owner_->session() : nullptr;
  return session && session->stream && !session->offline;
}

void MsgScrollingList::draw_item(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
  BitmapListBox::draw_item(painter, option, index);
  // Rows are noted only outside fetches, and only for a message whose header is missing while the
  // session is online.
  if (!index.isValid() || fetch_depth > 0) return;
  MsgEntry* e = entry_at_row(index.row());
  if (e && !e->fetched() && e->shows_message() && session_online()) note_unfetched_row(index.row());
}

void MsgScrollingList::note_unfetched_row(long r) {
  // The topmost row painted without a header: the fetch around it covers the screen below.
  if (pending_row_ < 0 || r < pending_row_) pending_row_ = r;
  if (!fetch_timer_->isActive()) fetch_timer_->start();
}

void MsgScrollingList::run_pending_fetch() {
  // A pending renumber refresh runs first, so rows moved by an expunge show their new numbers
  // before headers are fetched around them.
  if (renumbered_from_ >= 0) refresh_renumbered_rows();
  const long r = pending_row_;
  pending_row_ = -1;
  if (r < 0 || r >= count()) return;
  // The scroll position is saved and put back after a successful fetch, since the fetch replaces
  // rows under the view.
  const int top = verticalScrollBar()->value();
  if (!fetch_around(r)) {
    // Another operation holds the guard: the rows are fetched once it is over.
    if (pending_row_ < 0 || r < pending_row_) pending_row_ = r;
    // Retries after 200 ms; the timer starts again only if a row is still pending and no run is
    // already queued.
    QTimer::singleShot(200, this, [this] {
      if (pending_row_ >= 0 && !fetch_timer_->isActive()) fetch_timer_->start();
    });
    return;
  }
  verticalScrollBar()->setValue(top);
}

DisplayLine MsgScrollingList::format_line(long m) {
  MailSession* session = owner_ ? owner_->session() : nullptr;
  // m must lie in 1..nmsgs of the current stream; anything else gives a placeholder line.
  if (!session || !session->stream || m < 1 || m > static_cast<long>(session->stream->nmsgs)) return DisplayLine();
  ListLineTexts texts;
  if (!session->list_line(m, texts.number_and_sender, texts.date, texts.size_and_subject, texts.cached))
    return DisplayLine();
  ListLineFlags flags;
  // Checked again because the message count can fall while list_line runs, and mail_elt needs m in
  // range.
  if (m > static_cast<long>(session->stream->nmsgs)) return DisplayLine();
  const CACHE_ELEMENT* elt = mail_elt(session->stream, static_cast<uint32_t>(m));
  flags.seen = elt_get(elt, ELT_SEEN) != 0;
  flags.recent = elt_get(elt, ELT_RECENT) != 0;
  flags.deleted = elt_get(elt, ELT_DELETED) != 0;
  flags.attachments = session->has_attachments(m);
  HeaderDecoder decode = [session](const std::string& text) {
    return session->decode_header(text.c_str());
  };
  return compose_list_line(flags, texts, decode);
}

bool MsgScrollingList::fetch_entry_line(MsgEntry* e, long i) {
  const int32_t m = e->msgno;
  const DisplayLine line = format_line(m);
  // The entry stays unfetched, so a later paint of the row asks for it again.
  if (line.is_placeholder()) return false;
  // An expunge reported during the fetch may have moved or renumbered the row.
  if (e->row != i || e->msgno != m) return false;
  e->set_fetched(true);
  put_line(i, line);
  return true;
}

void MsgScrollingList::scrollaction(long r) { fetch_around(r); }

bool MsgScrollingList::fetch_around(long r) {
  // The command guard is held for the whole fetch; when another operation holds it, false tells
  // run_pending_fetch to retry later.
  DoitGuard guard("MsgScrollingList::scrollaction()");
  if (guard.refused()) return false;
  // Nothing to fetch counts as success, so no retry is scheduled.
  if (!owner_ || !index_) return true;
  const long shown = std::min<long>(owner_->shown_lines(), count());
  if (shown <= 0 || !session_online()) return true;
  MailSession* session = owner_->session();
  const long read_ahead = session_app().read_ahead();
  // From read_ahead rows above r down to one screenful below it, cut at the last shown row:
  // read_ahead 20, r 50 and a viewport twenty rows tall give rows 30 through 70.
  const long first = std::max<long>(0, r - read_ahead);
  const long last = std::min<long>(r + viewport()->height() / status_icon_height, shown - 1);
  if (first > last) return true;

  long missing = 0;
  MsgEntry* start = entry_at_row(first);
  MsgEntry* e = start;
  for (long k = first; k <= last && e; ++k, e = index_->next(e))
    if (!e->fetched() && e->shows_message()) ++missing;
  if (missing == 0) return true;

  FetchDepth depth;
  const int width = digit_count(missing);
  owner_->progress_tick();
  owner_->begin_busy_with_total(missing);
  // The session's look-ahead is set to read_ahead so the server exchange can bring the window's
  // neighbours along.
  session->set_lookahead(read_ahead);
  long remaining = missing, done = 0;
  bool first_status = true;
  // Rows are looked up again at every step: a fetch may deliver an expunge that moves them.
  for (long i = first; i <= last && i < count(); ++i) {
    e = entry_at_row(i);
    if (!e || e->fetched() || !e->shows_message()) continue;
    // A row whose line could not be made is skipped without counting down, so remaining tracks
    // only headers actually shown.
    if (!fetch_entry_line(e, i)) continue;
    const std::string status = countdown_text(width, remaining);
    if (first_status)
      owner_->set_status(status.c_str());
    else
      owner_->set_status_text(status.c_str());
    first_status = false;
    --remaining;
    owner_->set_progress_count(++done);
    owner_->progress_tick();
    // If the session went offline mid-fetch, the rows left stay unfetched for a later paint.
    if (!session_online()) break;
  }
  owner_->end_busy();
  if (owner_->session()) owner_->session()->show_status();
  return true;
}

void MsgScrollingList::fetch_all_headers() {
  if (!owner_ || !index_) return;
  long missing = 0;
  for (MsgEntry* e = index_->first(); e; e = index_->next(e))
    if (!e->fetched() && e->shows_message()) ++missing;
  if (missing == 0) return;
  FetchDepth depth;
  const int width = digit_count(missing);
  owner_->progress_tick();
  owner_->begin_busy_with_total(missing);
  // Every header left comes in large batches, not in the screen's look-ahead:
  // a round trip costs the same whatever it carries, over TLS most of all.
  MailSession* session = owner_->session();
  // The screen's look-ahead is saved so it can be put back; a session without one is left at the
  // batch size.
  const long screen_lookahead = session ? session->lookahead() : 0;
  if (session) session->set_lookahead(all_headers_batch);
  long remaining = missing, done = 0;
  bool first_status = true;
  for (long i = 0; i < count(); ++i) {
    MsgEntry* e = entry_at_row(i);
    if (!e || e->fetched() || !e->shows_message()) continue;
    if (!fetch_entry_line(e, i)) continue;
    const std::string status = countdown_text(width, remaining);
    if (first_status)
      owner_->set_status(status.c_str());
    else
      owner_->set_status_text(status.c_str());
    first_status = false;
    --remaining;
    owner_->set_progress_count(++done);
    owner_->progress_tick();
  }
  if (session && owner_->session() == session && screen_lookahead > 0) session->set_lookahead(screen_lookahead);
  owner_->end_busy();
  // The countdown's last text would stay otherwise, as if one header were left.
  if (owner_->session()) owner_->session()->show_status();
}

// ---- new mail, filters, expunges ----

long MsgScrollingList::append_new_messages(long count_new, long first) {
  const long last = first + count_new - 1;
  // When view_filter answers 1 nothing is appended, yet the last new number is still answered as
  // handled.
  if (!owner_ || owner_->view_filter() == 1) return last;
  MailSession* session = owner_->session();
  if (!session) return last;
  // A view with an expression lists only the messages it matches; otherwise every message of the
  // mailbox is visible.
  if (const char* expression = owner_->view_expression()) {
    apply_filter(session, expression);
  } else {
    bitvec_free(&visible_set_);
    bitvec_init(&visible_set_, session->message_count);
    for (int32_t k = 1; k <= session->message_count; ++k) bitvec_set(&visible_set_, k);
  }
  // A message the list already holds is never listed twice.
  const long highest_listed = index_ ? index_->highest() : 0;
  long appended = 0;
  long through = last;
  for (long k = 0; k < count_new; ++k) {
    // With highest 10 and new messages 9 through 12, only 11 and 12 may be appended.
    if (first + k <= highest_listed) continue;
    if (!bitvec_test(&visible_set_, static_cast<int32_t>(first + k))) continue;
    // A message whose line cannot be made stops the run; through then answers the number before
    // it, marking how far the new mail was handled.
    if (!append_message(first + k)) {
      through = first + k - 1;
      break;
    }
    ++appended;
  }
  // Shown lines grow only by the messages actually appended, not by count_new.
  owner_->set_shown_lines(owner_->shown_lines() + appended);
  scroll_to_end();
  return through;
}

bool MsgScrollingList::append_message(long m) {
  const DisplayLine line = format_line(m);
  if (line.is_placeholder()) return false;
  if (owner_) owner_->display_lines().push_back(line);
  add_item(line.text.c_str(), line.icon);
  // The entry is added as fetched, since its line was just made.
  add_entry(m, true);
  return true;
}

void MsgScrollingList::apply_filter(MailSession* session, const char* expression) {
  if (!session) return;
  bitvec_free(&visible_set_);
  // Reset empty and sized to the mailbox before parsing, so an unreadable expression leaves no
  // message visible.
  bitvec_init(&visible_set_, session->message_count);
  std::vector<ListFilterTerm> terms;
  if (!list_filter_parse(session, owner_, expression, terms)) return;
  list_filter_combine(terms, [session](const ListFilterTerm& term, MsgBitVector* found) {
    list_filter_search_step(session, term, found);
  }, &visible_set_);
}

void MsgScrollingList::listed_messages(MsgBitVector* set) {
  if (!set) return;
  bitvec_zero(set);
  if (!index_) return;
  // Only entries with a real message number set a bit: collapsed lines (0) and expunged ones (-1)
  // are left out.
  for (MsgEntry* e = index_->first(); e; e = index_->next(e))
    if (e->msgno > 0) bitvec_set(set, e->msgno);
}

void MsgScrollingList::expunge_msgno(long m) {
  // The shown message becomes -1 if it is the one expunged and drops by one if it lies above it:
  // showing 7, expunging 3 gives 6.
  if (showing_msgno_ > 0 && m <= showing_msgno_)
    showing_msgno_ = m == showing_msgno_ ? -1 : showing_msgno_ - 1;
  if (!owner_ || owner_->shown_lines() <= 0 || !index_) return;
  MsgEntry* e = nullptr;
  // The message is not listed now, so only later numbers shift; if even the last entry's number is
  // below m nothing changes.
  if (find_entry(m, &e) < 0 || !e) {
    MsgEntry* tail = index_->last();
    if (!tail || tail->msgno < m) return;
    index_->renumber_after_expunge(static_cast<int32_t>(m));
    changed_ = true;
    MsgEntry* later = nullptr;
    // The first entry at or above m after renumbering marks where rows start showing stale
    // numbers.
    for (MsgEntry* x = index_->first(); x; x = index_->next(x))
      if (x->msgno >= m) {
        later = x;
        break;
      }
    if (later) note_renumbered_from(later->row);
    return;
  }
  // Rows, display lines and index move together, so no row is ever left
  // without its entry.
  const long r = e->row;
  auto& lines = owner_->display_lines();
  if (r >= 0 && r < static_cast<long>(lines.size())) lines.erase(lines.begin() + r);
  index_->remove_entry(e);
  // Set to -1 after leaving the chain so the binary searches step over its slot as expunged.
  e->msgno = -1;
  index_->renumber_after_expunge(static_cast<int32_t>(m));
  // The widget row is deleted only when it exists, after the index already shifted later rows up.
  if (r >= 0 && r < count()) delete_item(static_cast<int>(r));
  owner_->set_shown_lines(owner_->shown_lines() - 1);
  changed_ = true;
  note_renumbered_from(r);
}

void MsgScrollingList::note_renumbered_from(long r) {
  // The rows below show their old numbers until their lines are made again.
  // That waits for the zero-time timer: an expunge arrives in the middle of a
  // server reply, where the list must not start another exchange.
  if (r < 0) r = 0;
  if (renumbered_from_ < 0 || r < renumbered_from_) renumbered_from_ = r;
  if (!fetch_timer_->isActive()) fetch_timer_->start();
}

void MsgScrollingList::refresh_renumbered_rows() {
  const long from = renumbered_from_;
  // Cleared before the work so an expunge during the refresh records its own starting row again.
  renumbered_from_ = -1;
  if (from < 0 || !index_ || !owner_ || !owner_->session()) return;
  DoitGuard guard("MsgScrollingList::refresh_renumbered_rows()");
  if (guard.refused()) {
    // Another operation runs: try again a little later.
    renumbered_from_ = from;
    QTimer::singleShot(200, this, [this] {
      if (!fetch_timer_->isActive()) fetch_timer_->start();
    });
    return;
  }
  FetchDepth depth;
  for (long i = from; i < count(); ++i) {
    MsgEntry* e = entry_at_row(i);
    // Only lines already fetched are made again: they come from the cache.
    if (!e || !e->fetched() || !e->shows_message()) continue;
    // A line whose cached info is gone is skipped rather than fetched from the server here.
    if (!owner_->session()->has_short_info(e->msgno)) continue;
    const DisplayLine line = format_line(e->msgno);
    if (!line.is_placeholder()) put_line(i, line);
  }
}

void MsgScrollingList::rebuild() {
  if (!owner_) return;
  const long n = owner_->shown_lines();
  // The old lines are moved out so collapsed lines can copy their text into the rebuilt list.
  std::vector<DisplayLine> old_lines = std::move(owner_->display_lines());
  auto& lines = owner_->display_lines();
  lines.clear();
  // The look-ahead goes back to the read-ahead setting, undoing a batch size left from fetching
  // all headers.
  if (MailSession* session = owner_->session()) session->set_lookahead(session_app().read_ahead());
  if (n <= 0 || !index_) {
    clear_msgvec();
    owner_->set_shown_lines(0);
  } else {
    auto fresh = new_msgvec(n);
    long i = 0;
    // The old chain is walked in row order; expunged and removed entries are off it, so the fresh
    // index holds only listed rows, packed from row 0.
    for (MsgEntry* e = index_->first(); e && i < n; e = index_->next(e), ++i) {
      DisplayLine line;
      bool fetched = false;
      if (e->fetched() && e->shows_message()) {
        line = format_line(e->msgno);
        // An entry counts as fetched only if its line could be made again; otherwise it stays
        // unfetched with an empty line that a paint will fetch.
        fetched = !line.is_placeholder();
      } else if (!e->shows_message() && e->row >= 0 && e->row < static_cast<long>(old_lines.size())) {
        // A collapsed line keeps its text.
        line = old_lines[static_cast<size_t>(e->row)];
      }
      fresh->add_entry(e->msgno, fetched);
      lines.push_back(line);
    }
    // With fewer chain entries than shown lines, the pre-chained slots left unfilled are dropped.
    if (i < n) fresh->shrink(static_cast<int32_t>(i));
    owner_->set_shown_lines(i);
    index_ = std::move(fresh);
  }
  // The widget is reloaded from the rebuilt lines, which now match the fresh index row for row.
  load_lines(lines, static_cast<long>(lines.size()));
  scroll_to_end();
}

void MsgScrollingList::scroll_to_end() {
  if (count() > 0) scrollTo(model()->index(count() - 1, 0));
}

long MsgScrollingList::top_msgno() {
  // The point just inside the viewport's corner finds the top visible row; with none, row 0 is
  // used, and no entry answers 0.
  const QModelIndex top = indexAt(QPoint(1, 1));
  MsgEntry* e = entry_at_row(top.isValid() ? top.row() : 0);
  return e ? e->msgno : 0;
}
