#include "shell/commands/main_cache_ops.h"

#include "mailsession/mail_session.h"
#include "mailsession/session_offline.h"
#include "shell/app/message_box.h"
#include "shell/app/mivo_app.h"
#include "shell/commands/connect_commands.h"
#include "shell/commands/mivo_cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

bool checkpoint_session_cache(MailSession* session, MivoMenuWindow* window) {
  (void)window;
  if (!session || !session->stream) return false;
  session->checkpoint(false);
  return true;
}

bool cache_removal_refused(MailSession* session, MivoMenuWindow* window) {
  if (!session || session->mailbox.empty()) return false;
  const long waiting = session->recorded_changes_waiting();
  if (waiting <= 0) return false;
  message_box(message_box_caption, text_hook(offline_changes_waiting_text(waiting)), BoxKind::stop_ok, window);
  return true;
}

bool remove_session_cache(MailSession* session, MivoMenuWindow* window) {
  // Without a stream there is no cache to drop; the files stay for a later restore.
  if (!session || !window || !session->stream) return false;
  // Every way to the command asks here, not only the menu's.
  if (cache_removal_refused(session, window)) return false;
  const bool was_offline = session->offline;
  // The viewers' message numbers die with the stream: they find their messages again afterwards.
  const MivoMenuWindow::ViewedMessages viewed = window->viewed_messages();
  if (was_offline) {
    // The restored stream replaces the one that recorded; closing it drops both.
    session->restore_cache(session->mailbox.c_str());
  } else {
    session->disconnect(false);
  }
  window->disable_busy_commands();
  session->close();
  if (MsgScrollingList* list = main_list(window)) {
    list->clear_msgvec();
    list->load_lines({}, 0);
  }
  if (was_offline) {
    // No stream is left: the status line counts what the empty list shows.
    session->message_count = 0;
    session->listed_total = 0;
    window->set_shown_lines(0);
  }
  if (!was_offline) {
    // Straight to the doit: Connect's enable and disable lists are not processed.
    if (auto* connect = dynamic_cast<ConnectCmd*>(window->command("Connect"))) connect->doit();
  }
  window->find_viewed_messages(viewed);
  return true;
}
