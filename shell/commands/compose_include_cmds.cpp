/*
 * Implements the compose window's Include commands. Bracketed and Indented gather the texts of the
 * messages selected in the mailbox window's list through one shared helper. Bracketed then wraps
 * them between begin and end marker lines, and Indented quotes each with the working prefix.
 * Highlighted quotes the application's highlighted text instead. Each command does nothing once
 * its compose window is gone, and every doit returns true.
 */
#include "shell/commands/compose_include_cmds.h"

#include <QAbstractScrollArea>

#include "mailsession/mail_session.h"
#include "msgwindows/composer/send_msg_window.h"
#include "shell/app/mivo_app.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

std::string included_text_prefix() {
  MivoApp* app = mivo_app();
  // Without an application object the prefix falls back to "> ".
  return app ? app->included_text() : std::string("> ");
}

ComposeIncludeCmd::ComposeIncludeCmd(const std::string& name, bool enabled, MailSession* session,
                                     MivoMenuWindow* window, SendMsgWindow* compose)
    : MivoCmd(name, enabled, session, window), compose_(compose) {}

namespace {

// The texts of the messages selected in the window's list, in list order;
// messages without a text give nothing.
std::vector<std::string> selected_texts(MailSession* session, MivoMenuWindow* window, bool& any_selected) {
  std::vector<std::string> texts;
  any_selected = false;
  MsgScrollingList* list = main_list(window);
  if (!list || !session) return texts;
  std::unique_ptr<MsgSelection> selection = list->selected_messages();
  if (!selection) return texts;
  // This is set as soon as a selection exists, even if every text fetch then fails, so Bracketed
  // can still insert an empty pair of markers.
  any_selected = true;
  WindowBusy busy(window);
  for (long m : selection->msgnos) {
    if (m <= 0) continue;  // expunged while the texts were fetched
    bool decoded = false;
    std::optional<std::string> text = session->message_text(m, &decoded);
    if (text) texts.push_back(std::move(*text));
  }
  list->viewport()->update();
  return texts;
}

}  // namespace

bool BracketedCmd::doit() {
  if (!compose_) return true;
  bool any = false;
  const std::vector<std::string> texts = selected_texts(session_, window_, any);
  if (!any) return true;
  // A blank line follows the begin marker and one CRLF follows the end marker; with nothing
  // selected neither marker is inserted.
  compose_->insert_text((std::string("\r\n") + include_begin_marker + "\r\n\r\n").c_str());
  for (const std::string& text : texts) compose_->insert_text(text.c_str());
  compose_->insert_text((std::string("\r\n") + include_end_marker + "\r\n").c_str());
  return true;
}

bool IndentedCmd::doit() {
  if (!compose_) return true;
  bool any = false;
  const std::vector<std::string> texts = selected_texts(session_, window_, any);
  const std::string prefix = included_text_prefix();
  for (const std::string& text : texts) compose_->include_text(text.c_str(), prefix.c_str());
  return true;
}

bool HighlightedCmd::doit() {
  if (!compose_) return true;
  MivoApp* app = mivo_app();
  if (!app) return true;
  const std::string text = app->highlighted_text();
  // An empty highlighted text inserts nothing.
  if (!text.empty()) compose_->include_text(text.c_str(), included_text_prefix().c_str());
  return true;
}
