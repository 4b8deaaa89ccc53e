// Fetching the selected messages into the cache before going offline.
#include "shell/commands/fetch_cmd.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "shell/mainwin/msg_selection.h"

namespace {

// Fetches the k-th message of the selection; answers whether the fetch was stopped. Each
// call to the server may hear an expunge, which the selection follows: its number is read
// afresh before every call, and a message gone meanwhile is passed over.
bool fetch_one(MailSession* session, MivoMenuWindow* window, const MsgSelection& selection, size_t k,
               bool with_attachments) {
  long m = 0;
  auto here = [&] {
    m = selection.msgnos[k];
    return session->stream && m >= 1 && m <= static_cast<long>(session->stream->nmsgs);
  };
  if (!here()) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%s: %d", "Fetching message", static_cast<int>(m));
  window->set_status(text_hook(text));
  long total = session->short_info_size(m);
  const bool attachments = with_attachments && here() && session->has_attachments(m);
  if (attachments) total *= 2;
  window->begin_busy_with_total(total);
  if (!here()) {
    window->end_busy();
    return false;
  }
  const bool was_seen = elt_get(mail_elt(session->stream, static_cast<uint32_t>(m)), ELT_SEEN);
  session->fetch_header(m, false);
  bool stopped = false;
  if (attachments) {
    if (here()) session->fetch_text(m);
    if (session->fetch_aborted()) {
      stopped = true;
    } else if (here()) {
      window->set_status(text_hook("Fetching attachments"));
      stopped = !session->fetch_all_parts(m) || session->fetch_aborted();
    }
  } else if (here()) {
    stopped = !session->prefetch_text(m) || session->fetch_aborted();
  } else {
    stopped = session->fetch_aborted();
  }
  // Fetching never changes a message's seen state.
  if (!was_seen && here()) session->mark_unread(m);
  window->end_busy();
  return stopped;
}

}  // namespace

bool FetchCmd::doit() {
  MailSession* session = session_;
  MivoMenuWindow* window = window_;
  if (!window) return false;
  const bool with_attachments = strcasecmp(name().c_str(), "TextAttachments") == 0;
  MsgScrollingList* list = window->list();
  std::unique_ptr<MsgSelection> selection = list ? list->selected_messages() : nullptr;
  complete_ = true;
  const long saved_lookahead = session ? session->lookahead() : 0;

  if (session && session->stream && selection && selection->count > 0 && name().rfind("Text", 0) == 0) {
    const bool stop_enabled = session->extension_server;
    if (stop_enabled) window->enable_command("Stop");
    session->set_lookahead(1);
    for (size_t k = 0; k < selection->msgnos.size(); ++k) {
      if (fetch_one(session, window, *selection, k, with_attachments)) {
        complete_ = false;
        break;
      }
    }
    if (stop_enabled) window->disable_command("Stop");
    if (list) list->refresh_selected();
    session->set_lookahead(saved_lookahead);
  }
  selection.reset();
  window->set_status(text_hook(complete_ ? "Fetch complete" : "Fetch aborted"));
  return true;
}

const char* FetchCmd::class_name() const { return "FetchCmd"; }
