// The message list: showing a message in a viewer.
#include <cstdio>
#include <cstring>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "shell/mainwin/msg_scrolling_list_headers.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "msgwindows/viewer/view_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/cmd_guard.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

namespace {

bool message_seen(MailSession* session, long m) {
  if (!session->stream || m < 1 || m > static_cast<long>(session->stream->nmsgs)) return false;
  return elt_get(mail_elt(session->stream, static_cast<uint32_t>(m)), ELT_SEEN) != 0;
}

}  // namespace

void MsgScrollingList::open_caret_row() {
  if (!owner_ || owner_->busy() || count() == 0) return;
  std::vector<long> rows;
  if (!selected_rows(rows)) return;
  const long caret = caret_row();
  MsgEntry* e = caret >= 0 ? entry_at_row(caret) : nullptr;
  if (e && e->shows_message())
    display_message(e->msgno, false, nullptr);
  else
    deselect_all();
}

void MsgScrollingList::display_message(long n, bool new_viewer, ViewMsgWindow* viewer) {
  if (!owner_ || !owner_->session()) return;
  viewer = show_in_viewer(n, new_viewer, viewer);
  if (!viewer) return;
  // A connection lost during the fetch is handled once the guard is released.
  if (mivo_app()) mivo_app()->process_lost_connection();
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  viewer->focus_body();
}

ViewMsgWindow* MsgScrollingList::show_in_viewer(long n, bool new_viewer, ViewMsgWindow* viewer) {
  DoitGuard guard("MsgScrollingList::display_message()");
  if (guard.refused()) return nullptr;
  MailSession* session = owner_->session();
  owner_->begin_busy();
  char status[64];
  std::snprintf(status, sizeof status, "%s: %ld", "Fetching message", n);
  owner_->set_status(status);

  if (!viewer) viewer = (new_viewer || owner_->opens_new_viewers()) ? owner_->new_viewer() : owner_->reusable_viewer();
  if (!viewer) {
    owner_->end_busy();
    return nullptr;
  }
  viewer->set_msgno(n);
  showing_msgno_ = n;
  const bool was_seen = message_seen(session, n);
  bool redraw = true;
  viewer->clear_attachments();

  bool decoded = false;
  std::optional<std::string> text = session->message_text(n, &decoded);
  if (session->remote && session->offline && !text) {
    viewer->clear_text();
    viewer->set_text("*** Message text not cached ***");
    viewer->set_title("[Disconnected]");
    redraw = false;
  } else {
    viewer->clear_text();
    std::optional<std::string> header =
        owner_->full_header() ? session->fetch_header(n, true)
                              : session->fetch_header_lines(n, abbreviated_header_names());
    if (header)
      viewer->append_text(session->decode_header_block(*header).c_str());
    else
      viewer->append_text("");
    // The full header goes into the cache as well.
    if (!owner_->full_header()) session->fetch_header(n, false);
    // The text is the caller's copy: fetched again only when the first fetch failed.
    if (!text) text = session->message_text(n, &decoded);
    // A message whose text could not be had has not been read.
    const bool text_had = text.has_value();
    if (!text_had) {
      text = std::string();
      redraw = false;
    }
    viewer->append_body_text(std::move(*text));
    viewer->show_attachments(false);
    if (session->has_attachments(n)) {
      std::optional<AttachmentList> list = session->attachment_list(n);
      if (list && list->count() > 0) {
        viewer->show_attachments(true);
        while (list->count() > 0) viewer->add_attachment(list->take_at(0).release());
        viewer->layout_attachments();
      }
    }
    std::string title;
    char subject[513] = {};
    if (n > 0 && session->fetch_structure(n, nullptr) && session->fetch_subject(n, subject, sizeof subject)) {
      title = "[" + std::to_string(n) + "] " + subject;
    } else {
      title = "[" + std::to_string(n) + "] (No subject)";
    }
    viewer->set_title(title.c_str());
    // Read means seen on the server too: online the mark is stored even where the cache
    // already had it, since another client may have cleared it unheard of.  Offline the
    // recording keeps every read already.
    const bool online = session->remote && !session->offline && !session->is_recording();
    if (text_had && (!was_seen || online)) session->mark_seen(std::to_string(n).c_str());
  }
  viewer->message_shown_hook(n);

  // An expunge the fetches heard moved the message up, or took it: its row is found by its
  // number now, or there is none to select.
  const long now = showing_msgno_;
  showing_msgno_ = 0;
  if (redraw && now > 0) {
    const DisplayLine line = format_line(now);
    MsgEntry* e = nullptr;
    const long r = row(now, &e);
    if (r >= 0 && r < count()) {
      if (e && !line.is_placeholder()) e->set_fetched(true);
      put_line(r, line);
      select_row(r);
    }
  }
  if (text) session->show_status();
  owner_->end_busy();
  return viewer;
}
