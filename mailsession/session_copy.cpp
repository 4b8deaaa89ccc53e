// Copying and moving messages from the session's mailbox to another mailbox:
// one library copy on the same server (recorded while offline), else every
// message fetched and appended to the destination.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/held_messages.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/mailbox_identity.h"
#include "mailsession/message_parts.h"
#include "mailsession/session_app.h"
#include "mailsession/session_window.h"

namespace {

constexpr size_t copy_buffer_step = 8192;
constexpr long default_progress_total = 1024;

bool is_remote_name(const char* name) { return name && name[0] == '{'; }

// Both local files: on this platform, absolute paths or names under the program directory.
bool both_local(const char* a, const char* b) { return a && b && !is_remote_name(a) && !is_remote_name(b); }

}  // namespace

// On this platform a local path with a drive letter is an absolute path.
bool MailSession::is_drive_path(const char* mailbox_name) { return mailbox_name && mailbox_name[0] == '/'; }

std::string MailSession::sequence_text(long* numbers, size_t count) {
  if (!numbers || count == 0) return {};
  std::sort(numbers, numbers + count);
  std::string text = std::to_string(numbers[0]);
  long run_last = numbers[0];
  bool in_run = false;
  for (size_t i = 1; i < count; ++i) {
    const long n = numbers[i];
    if (n == run_last) continue;  // a repeated number adds nothing
    if (n == run_last + 1) {
      in_run = true;
    } else {
      if (in_run) text += ":" + std::to_string(run_last);
      in_run = false;
      text += "," + std::to_string(n);
    }
    run_last = n;
  }
  if (in_run) text += ":" + std::to_string(run_last);
  return text;
}

const char* MailSession::fetch_copy_text(long msgno, BODY* body, bool source_remote, uint32_t* length) {
  uint32_t size = 0;
  const char* text = nullptr;
  if (body && body->type == TYPE_MULTIPART) {
    text = mail_fetchtext(stream, static_cast<uint32_t>(msgno), &size, fetch_options);
    const PART* first = body->contents.part;
    if ((!text || !*text) && body->bytes != 0 && source_remote && offline && first && first->body.type == TYPE_TEXT)
      text = mail_fetchbody(stream, static_cast<uint32_t>(msgno), "1.1", &size, fetch_options + 2);
  } else {
    text = mail_fetchbody(stream, static_cast<uint32_t>(msgno), "1", &size, fetch_options + 2);
  }
  if (!text) size = 0;
  if (length) *length = size;
  return text ? text : "";
}

bool MailSession::copy(const char* sequence, const char* destination, bool& recorded) {
  return move(sequence, destination, recorded);
}

bool MailSession::names_of_rows(const char* sequence, std::string& names, long& uid_option,
                                const char* refusal) {
  uid_option = 0;
  // The server renumbers its messages on expunges: online it is told UIDs.
  if (!stream || !remote || offline || is_recording() || !mail_server_is_imap4(stream)) {
    names = sequence ? sequence : "";
    return !names.empty();
  }
  char* set = mail_uid_set_of_rows(stream, sequence);
  names = set ? set : "";
  os_free(&set);
  if (names.empty()) {
    if (stream_open) session_app().error_box(refusal);
    return false;
  }
  uid_option = CP_UID;
  return true;
}

bool MailSession::uid_map_owed() const {
  return stream && remote && !offline && !is_recording() && mail_uid_map_owed(stream);
}

void MailSession::take_uid_map() {
  if (uid_map_owed()) mail_uid_map_take(stream);
}

bool MailSession::move(const char* sequence, const char* destination, bool& recorded) {
  recorded = false;
  prepare_context();
  mail_setting(nullptr, SET_USER_CONTEXT, &context);
  struct ClearContext {
    SessionContext* mine;
    ~ClearContext() {
      if (mail_setting(nullptr, GET_USER_CONTEXT, nullptr) == mine) mail_setting(nullptr, SET_USER_CONTEXT, nullptr);
    }
  } clear{&context};
  if (!sequence || !*sequence || !destination || !*destination || !stream) return false;

  const char* source_name = stream->mailbox ? stream->mailbox : mailbox.c_str();
  const bool destination_remote = is_remote_name(destination);
  const bool source_remote = is_remote_name(source_name) || remote;
  bool one_server = false;
  const char* target = destination;
  if (destination_remote && source_remote && same_server(source_name, destination)) {
    one_server = true;
    target = std::strchr(destination, '}') + 1;
  }

  if (one_server || (is_drive_path(source_name) && is_drive_path(destination)) ||
      (!source_remote && both_local(source_name, destination))) {
    const bool done = copy_on_server(sequence, target, one_server, recorded);
    if (done && !recorded) session_app().messages_copied_into(destination, this);
    return done;
  }
  bool done = false;
  std::vector<uint32_t> appended;
  change_or_record([&] {
    done = copy_by_append(sequence, destination, source_remote, appended);
    // Once a message went across, the transfer is not made again.
    return done || !appended.empty();
  });
  if (!appended.empty()) session_app().messages_copied_into(destination, this);
  return done;
}

bool MailSession::copy_on_server(const char* sequence, const char* target, bool one_server, bool& recorded) {
  const long moving = session_app().delete_on_copy() ? long(CP_MOVE) : 0L;
  long done = 0;
  std::string names;
  long uid_option = 0;
  InFlight sent;
  change_or_record(
      [&] {
        // The server may announce expunges in its answer to COPY: by number, the
        // \Deleted of a move would then land on other messages. Named once, so a
        // transfer recorded after the connection died is recorded by those UIDs too.
        if (names.empty() && !names_of_rows(sequence, names, uid_option, transfer_unnamed_text)) return false;
        // Noted before the copy goes out: a copy whose answer is lost is looked for after it.
        if (uid_option) sent.uidnext = playback_target_uidnext(stream, target);
        if (!is_recording()) sent.possible = stream_open;
        done = mail_copy_messages(stream, names.c_str(), target, copy_options + moving + uid_option);
        return done != 0;
      },
      &sent);
  recorded = done && one_server && offline;
  return done != 0;
}

bool MailSession::copy_by_append(const char* sequence, const char* destination, bool source_remote,
                                 std::vector<uint32_t>& appended) {
  appended.clear();
  const bool destination_remote = is_remote_name(destination);
  const bool moving = session_app().delete_on_copy();
  if (!mail_select_sequence(stream, sequence)) {
    std::string log = std::string("move: bad sequence ") + sequence + " passed";
    mm_report(log.c_str(), MM_ERROR);
    return false;
  }
  if (destination_remote && session_app().all_sessions_recording()) {
    status_if_offline("Source Local/Destination Remote\n  and disconnected: Copy ignored!");
    return false;
  }
  // A move whose originals the server could not be told of is not begun.
  std::string names;
  long uid_option = 0;
  if (moving && !names_of_rows(sequence, names, uid_option, transfer_unnamed_text)) return false;

  char text[128];
  long selected_count = 0, failed = 0;
  // Held across the transfer: a server that announces an expunge meanwhile renumbers
  // the messages, and each element keeps the number its message has now.
  HeldMessages selected(stream);
  for (uint32_t m = 1; m <= stream->nmsgs; ++m)
    if (elt_get(mail_elt(stream, m), ELT_SEQUENCE) && !selected.hold(m)) return false;
  std::vector<CACHE_ELEMENT*> across;
  // Marks what went across, by the rows it has now: the others stay as they were.
  auto mark_moved = [&] {
    if (!moving || across.empty()) return;
    std::vector<long> rows;
    for (CACHE_ELEMENT* elt : across)
      if (elt->msgno != 0) rows.push_back(long(elt->msgno));
    if (!rows.empty()) store_flag(sequence_text(rows.data(), rows.size()).c_str(), "\\DELETED", true);
  };
  for (CACHE_ELEMENT* elt : selected.elements()) {
    ++selected_count;
    const uint32_t m = elt->msgno;  // 0 once its message is gone
    if (m == 0) {
      ++failed;
      continue;
    }
    if (source_remote && offline && !message_entirely_cached(mail_lelt(stream, m))) {
      std::snprintf(text, sizeof text, "Entire message %d not cached. Copy ignored!", static_cast<int>(m));
      set_status(text);
      ++failed;
      continue;
    }
    BODY* body = nullptr;
    if (!mail_fetchstructure_full(stream, m, &body, fetch_options) || !body) {
      std::snprintf(text, sizeof text, "Message %d: Not available. Copy ignored!", static_cast<int>(m));
      set_status(text);
      ++failed;
      continue;
    }
    long total = default_progress_total;
    if (const char* size = mail_lelt(stream, m)->short_info.size) total = std::max(1L, std::strtol(size, nullptr, 10));
    if (source_remote && window) window->begin_busy_with_total(total);
    uint32_t header_length = 0, text_length = 0;
    const char* header = mail_fetchheader(stream, m, nullptr, &header_length, fetch_options + FT_RESETCOUNT);
    std::string header_copy = header ? std::string(header, header_length) : std::string();
    const char* body_text = fetch_copy_text(m, body, source_remote, &text_length);
    std::string message = header_copy;
    message.append(body_text, text_length);
    if (source_remote && window) window->end_busy();
    if (header_copy.empty()) {
      std::snprintf(text, sizeof text, "Message %d: failed to copy", static_cast<int>(m));
      set_status(text);
      ++failed;
      continue;
    }
    // The buffer is sized from the texts actually copied, in steps of 8,192 bytes.
    const size_t need = message.size() + 1;
    if (copy_buffer.size() < need) copy_buffer.resize((need / copy_buffer_step + 1) * copy_buffer_step);
    std::memcpy(copy_buffer.data(), message.data(), message.size());
    copy_buffer[message.size()] = '\0';
    TEXT_SOURCE source{};
    mail_text_source_init(&source, copy_buffer.data(), static_cast<uint32_t>(message.size()));
    if (destination_remote && window) window->begin_busy_with_total(total);
    const long taken = mail_append_message(nullptr, destination, nullptr, nullptr, &source);
    if (destination_remote && window) window->end_busy();
    if (!taken) {
      // Messages already appended stay marked; the rest are left untouched.
      mark_moved();
      return false;
    }
    across.push_back(elt);
    appended.push_back(m);
  }
  mark_moved();
  if (failed > 0 && !appended.empty()) {
    std::snprintf(text, sizeof text, "%ld of %ld messages could not be copied", failed, selected_count);
    set_status(text);
  }
  return failed != selected_count;
}
