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
    for (long m : selection->msgnos) {
      if (!session->stream || m < 1 || m > static_cast<long>(session->stream->nmsgs)) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%s: %d", "Fetching message", static_cast<int>(m));
      window->set_status(text_hook(text));
      long total = session->short_info_size(m);
      const bool attachments = with_attachments && session->has_attachments(m);
      if (attachments) total *= 2;
      window->begin_busy_with_total(total);
      const bool was_seen = elt_get(mail_elt(session->stream, static_cast<uint32_t>(m)), ELT_SEEN);
      session->fetch_header(m, false);
      bool stopped = false;
      if (attachments) {
        session->fetch_text(m);
        if (session->fetch_aborted()) {
          stopped = true;
        } else {
          window->set_status(text_hook("Fetching attachments"));
          stopped = !session->fetch_all_parts(m) || session->fetch_aborted();
        }
      } else {
        stopped = !session->prefetch_text(m) || session->fetch_aborted();
      }
      // Fetching never changes a message's seen state.
      if (!was_seen && session->stream) session->mark_unread(m);
      window->end_busy();
      if (stopped) {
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
