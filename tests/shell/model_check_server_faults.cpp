// The server's own faults, through the cutting proxy: an untagged BYE in place
// of a command's answer (the link is gone, as after a cut), a NO or BAD to a
// COPY, a STORE or the reconnect's SELECT (the server never saw the command),
// and a slow server that answers late.  The model's rules: a refused COPY
// made nothing and its move marks nothing; a refused STORE changed nothing; a
// refused SELECT leaves the window offline with every recorded change waiting,
// nothing set aside; a slow answer changes nothing at all.  Remove Deleted Mail
// after the server ended the session (a kick, or a BYE for its EXPUNGE) cannot
// be recorded: the window goes offline and a box says nothing was removed; the
// server expunged only where the EXPUNGE reached it before its BYE.
#include <algorithm>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "resources/mailbox_window_ids.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "tests/shell/model_check_run.h"
#include "tests/support/cutting_proxy.h"

namespace mivo_model {

using mivo_test::ByteCutProxy;

bool ModelRun::server_fault_applicable(Action a) const {
  if (cut_armed_ || outside_traffic_ || answer_armed_ != ServerAnswer::none) return false;
  switch (a) {
    case w_server_bye:
      return link_ == Link::online || (playback_cuts() && link_ == Link::offline && has_pending());
    case w_server_no:
      return link_ == Link::online || link_ == Link::offline;
    case w_server_pause:
      return link_ == Link::online;
    default:
      return false;
  }
}

void ModelRun::server_fault_step(Action a) {
  if (!proxy_) return;
  if (a == w_server_bye) {
    // The link ends at the next command's answer: to the model a cut like any other. Offline,
    // the command is the window's reconnect.
    const bool offline = link_ == Link::offline;
    proxy_->answer_next(offline ? " SELECT " + place_.primary + "\r\n" : "\n", ByteCutProxy::Answer::bye);
    what_ += offline ? " (an untagged BYE for the answer to the reconnect's SELECT)"
                     : " (an untagged BYE for the answer to the next command line)";
    cut_armed_ = true;
    bye_armed_ = !offline;
    unknown_for_cut_ = link_ == Link::online;
    if (link_ == Link::online) link_ = Link::unknown;
    return;
  }
  if (a == w_server_pause) {
    const int ms = 200 + pick(1800);
    proxy_->answer_next("\n", ByteCutProxy::Answer::pause, ms);
    what_ += " (the answer to the next command line held back " + std::to_string(ms) + " ms)";
    answer_armed_ = ServerAnswer::pause;
    return;
  }
  // A script's number names the command online: 1 COPY, 0 STORE.
  const bool copy = pick(2) == 1;
  const bool bad = pick(2) == 1;
  std::string trigger;
  if (link_ == Link::offline) {
    // The reconnect's SELECT of the window's own mailbox, not one another window opens.
    trigger = " SELECT " + place_.primary + "\r\n";
    answer_armed_ = ServerAnswer::refuse_select;
  } else if (copy) {
    trigger = " COPY ";
    answer_armed_ = ServerAnswer::refuse_copy;
  } else {
    trigger = " STORE ";
    answer_armed_ = ServerAnswer::refuse_store;
  }
  proxy_->answer_next(trigger, bad ? ByteCutProxy::Answer::bad : ByteCutProxy::Answer::no);
  what_ += std::string(bad ? " (BAD" : " (NO") + " to the next" + trigger.substr(0, trigger.find('\r')) + ")";
}

void ModelRun::remove_deleted_step(MivoMenuWindow* w, Outcome& out) {
  if (!command_there(w, "Save", applicable(a_remove_deleted, w), "while the window is online", out)) return;
  const bool kicked = link_ == Link::unknown && session_ended_;
  const bool bye_armed = link_ == Link::unknown && cut_armed_ && bye_armed_;
  // A kill inside may have taken any message the expunge may take, or none; after a kick the
  // EXPUNGE reaches no server.
  std::vector<std::string> may_go;
  for (const ModelMessage& m : boxes_['P'].messages)
    if (!kicked && (m.flags.count("\\Deleted") || unheard_.count(m.subject))) may_go.push_back(m.subject);
  for (const std::string& subject : may_go) may_happen_expunge(subject);
  w->on_command_id(mbw_id::remove_deleted);
  // The BYE took the place of the EXPUNGE's answer: the server expunged and told the window of
  // each message before it; given to another command first, the EXPUNGE never went.
  const bool bye = bye_armed && proxy_ && proxy_->cut();
  const bool bye_on_expunge = bye && proxy_->answered_line().find(" EXPUNGE") != std::string::npos;
  if (bye) what_ += " (the server's BYE came for " + proxy_->answered_line() + ")";
  if (link_ == Link::online || bye_on_expunge) {
    std::vector<ModelMessage>& messages = boxes_['P'].messages;
    auto gone = [&](const ModelMessage& m) { return m.flags.count("\\Deleted") && !unheard_.count(m.subject); };
    messages.erase(std::remove_if(messages.begin(), messages.end(), gone), messages.end());
    for (ModelMessage& m : messages) {
      auto it = unheard_.find(m.subject);
      if (it != unheard_.end() && (m.flags.count("\\Deleted") || it->second)) m.may_be_gone = true;
    }
    heard_all();  // the expunge's answer tells of every message there
  }
  if (kicked || bye) {
    what_ += kicked ? " (after the server ended the session)" : "";
    judge_remove_deleted_lost(w, kicked || bye_on_expunge);
    return;
  }
  unheard_.clear();
}

void ModelRun::judge_remove_deleted_lost(MivoMenuWindow* w, bool box_due) {
  if (online(w)) {
    fail("Remove Deleted Mail after the server ended the session left the window online");
    return;
  }
  bool told = false;
  for (size_t i = boxes_at_step_; i < boxes_told_.size() && !told; ++i)
    told = boxes_told_[i] == MailSession::expunge_not_recorded_text;
  if (box_due && !told) fail("Remove Deleted Mail after the server ended the session said nothing of it in a box");
}

bool ModelRun::refused_in_step(ServerAnswer kind) {
  if (answer_armed_ != kind || !proxy_ || !proxy_->answered()) return false;
  answer_armed_ = ServerAnswer::none;
  what_ += " (the server refused " + proxy_->answered_line() + ")";
  return true;
}

bool ModelRun::transfer_refused(const std::string& subject, char box, size_t boxes_before) {
  if (refused_in_step(ServerAnswer::refuse_copy)) return true;  // nothing was made, nothing marked
  if (!refused_in_step(ServerAnswer::refuse_store)) return false;
  // The copy was made; only the mark on the original was refused.
  if (box != 'L' || exists(subject)) user_copied(subject, box, boxes_before);
  return true;
}

// A Connect's playback is not refused by an answer armed for an online step, nor the end's
// Connect by one armed for a reconnect.
void ModelRun::take_back_refusals(bool select_too) {
  const bool online_one = answer_armed_ == ServerAnswer::refuse_copy || answer_armed_ == ServerAnswer::refuse_store;
  if (!proxy_ || !(online_one || (select_too && answer_armed_ == ServerAnswer::refuse_select))) return;
  proxy_->take_back_answer();
  answer_armed_ = ServerAnswer::none;
  what_ += " (the server's refusal taken back)";
}

void ModelRun::server_faults_after_step() {
  copy_refused_in_step_ = false;
  if (answer_armed_ == ServerAnswer::none || !proxy_) return;
  if (proxy_->answered()) {
    if (answer_armed_ == ServerAnswer::pause) {
      steps_.back() += "  (the server was slow to answer " + proxy_->answered_line() + ")";
    } else if (failure_.empty()) {
      fail("the server refused " + proxy_->answered_line() + " in a step the model expects no such command of");
    }
    answer_armed_ = ServerAnswer::none;
    return;
  }
  // A refusal armed for an online window's command waits no longer once the link is in doubt.
  if (link_ != Link::online && answer_armed_ != ServerAnswer::refuse_select && answer_armed_ != ServerAnswer::pause) {
    take_back_refusals(false);
    steps_.back() += "  (the server's refusal taken back)";
  }
}

}  // namespace mivo_model
