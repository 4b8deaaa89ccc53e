// Folder listing, subscriptions and creating and deleting mailboxes for the
// Mailboxes window, through the session of its owner mailbox window.
#include "mailsession/session_folders.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/subscriptions.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/mailbox_identity.h"
#include "mailsession/session_callbacks.h"
#include "mailsession/session_window.h"

namespace {

// Listed names are cut to this many characters.
constexpr size_t folder_name_max = 1023;
constexpr size_t folder_names_capacity = 64;

bool ends_with(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

MailSession* default_context_session() {
  auto* context = static_cast<SessionContext*>(mail_setting(nullptr, GET_USER_CONTEXT, nullptr));
  return context && context->valid == 1 ? context->session : nullptr;
}

// Installs a user context for the library's default for one scope and puts
// back what was there, so no callback can later reach a session that is gone.
class DefaultContextScope {
 public:
  explicit DefaultContextScope(SessionContext* context)
      : previous_(mail_setting(nullptr, GET_USER_CONTEXT, nullptr)) {
    mail_setting(nullptr, SET_USER_CONTEXT, context);
  }
  ~DefaultContextScope() { mail_setting(nullptr, SET_USER_CONTEXT, previous_); }
  DefaultContextScope(const DefaultContextScope&) = delete;
  DefaultContextScope& operator=(const DefaultContextScope&) = delete;

 private:
  void* previous_;
};

// Binds a library-wide prototype stream to the session's context for one scope.
class PrototypeBinding {
 public:
  PrototypeBinding(MAIL_STREAM* prototype, SessionContext* context) : prototype_(prototype) {
    if (!prototype_) return;
    previous_ = prototype_->user_context;
    prototype_->user_context = context;
  }
  ~PrototypeBinding() {
    if (prototype_) prototype_->user_context = previous_;
  }
  PrototypeBinding(const PrototypeBinding&) = delete;
  PrototypeBinding& operator=(const PrototypeBinding&) = delete;

 private:
  MAIL_STREAM* prototype_;
  void* previous_ = nullptr;
};

// The network driver takes names for one scope, the record driver's mode put back after it.
class RecordModeLeft {
 public:
  explicit RecordModeLeft(MAIL_STREAM* stream) : stream_(stream) {
    const MAIL_DRIVER* recorder = mail_driver_named("record");
    was_on_ = recorder && !(recorder->flags & DR_DISABLED);
    if (was_on_) mail_leave_record_mode(stream_);
  }
  ~RecordModeLeft() {
    if (was_on_) mail_enter_record_mode(stream_, nullptr);
  }
  RecordModeLeft(const RecordModeLeft&) = delete;
  RecordModeLeft& operator=(const RecordModeLeft&) = delete;

 private:
  MAIL_STREAM* stream_;
  bool was_on_ = false;
};

void reset_folder_names(std::vector<std::string>& names) {
  names.clear();
  if (names.capacity() != folder_names_capacity) {
    std::vector<std::string> fresh;
    fresh.reserve(folder_names_capacity);
    names.swap(fresh);
  }
}

}  // namespace

// ---- small operations --------------------------------------------------------------

bool is_hidden_folder(const char* name) {
  if (!name || !*name) return false;
  std::string text = name;
  if (text.back() == '~') return true;
  // A directory entry carries a final "/": its component is the one before it.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t cut = text.find_last_of("/}");
  const size_t start = cut == std::string::npos ? 0 : cut + 1;
  return start < text.size() && text[start] == '#';
}

void add_listed_folder(MailSession* session, const char* name) {
  if (!session || !name) return;
  const std::string text = name;
  if (ends_with(text, "/./") || ends_with(text, "../")) return;
  if (is_hidden_folder(name)) return;
  session->add_folder(name);
}

std::string copy_server_part(const char* name) {
  if (!name || name[0] != '{') return {};
  const char* close = std::strchr(name, '}');
  if (!close) return {};
  return std::string(name + 1, close);
}

bool same_server_names(const char* a, const char* b) { return a && b && same_server(a, b); }

bool is_local_folder_name(const char* name) { return !name || name[0] != '{'; }

std::string listing_status_text(const char* pattern) {
  std::string place = pattern ? pattern : "";
  if (!place.empty() && place[0] == '{') {
    place[0] = ' ';
    const size_t close = place.find('}');
    if (close != std::string::npos) place[close] = ':';
  } else {
    place = " " + place;
  }
  return "Listing All Mailboxes on" + place;
}

void session_folder_listed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  MailSession* session = session_of(stream);
  if (!session) session = default_context_session();
  if (!session || !name) return;
  std::string text(name, std::min(std::strlen(name), folder_name_max));
  // A name the program cannot give back to the server is no mailbox to offer: the user is told.
  if (attributes & MAILBOX_NAME_UNREADABLE) {
    session->unreadable_folder_names.push_back(text);
    return;
  }
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '\\') text[i] = '/';
  if (session->collecting) {
    MailSession::append_string_list(&session->collected, text.c_str());
    return;
  }
  if (delimiter) session->folder_delimiter = delimiter;
  if (attributes & 0x10) {
    add_listed_folder(session, text.c_str());
    return;
  }
  if ((attributes & 2) && (text.empty() || text.back() != '/')) {
    if (text.size() >= folder_name_max) text.resize(folder_name_max - 1);
    text += '/';
  }
  add_listed_folder(session, text.c_str());
}

// ---- the session's operations ---------------------------------------------------------

void MailSession::add_folder(const char* name) {
  if (!name) return;
  const std::string text = name;
  auto at = std::lower_bound(folder_names.begin(), folder_names.end(), text);
  if (at != folder_names.end() && *at == text) return;
  folder_names.insert(at, text);
}

std::vector<std::string> MailSession::list_all(const char* pattern) {
  reset_folder_names(folder_names);
  unreadable_folder_names.clear();
  std::string listed = pattern ? pattern : "";
  if (!listed.empty()) listed.back() = '%';
  if (window) window->begin_busy();

  MAIL_STREAM* on = stream;
  if (!listed.empty() && listed[0] == '{' && !same_server_names(listed.c_str(), mailbox.c_str())) {
    // Another server: probed first, then listed over a connection of its own.
    on = nullptr;
    const std::string server = copy_server_part(listed.c_str());
    char text[1200];
    if (!mail_echo_server(("{" + server + "}").c_str())) {
      std::snprintf(text, sizeof text, "Cannot contact %s to list your folders", server.c_str());
      set_status(text);
      if (window) window->end_busy();
      return folder_names;
    }
    std::snprintf(text, sizeof text, "%s contacted to list All Mailboxes", server.c_str());
    set_status(text);
  }
  // Without a stream of its own a local listing runs on the local format's
  // prototype, bound to this session only for the listing.
  const bool on_prototype = !on && !stream && (listed.empty() || listed[0] != '{');
  if (on_prototype) on = os_default_prototype();
  prepare_context();
  PrototypeBinding binding(on_prototype ? on : nullptr, &context);
  DefaultContextScope scope(&context);

  set_status(listing_status_text(listed.c_str()).c_str());
  collecting = false;
  mail_list_mailboxes(on, nullptr, listed.c_str());
  if (window) window->end_busy();
  set_status("List All Mailboxes DONE.");
  return folder_names;
}

std::vector<std::string> MailSession::list_subscribed(const char* pattern) {
  reset_folder_names(folder_names);
  collecting = false;
  const char* wanted = pattern ? pattern : "";
  std::FILE* file = nullptr;
  while (const char* name = subscription_next(&file)) {
    if (std::strcmp(name, "/") == 0 || std::strcmp(name, "../") == 0) continue;
    if (text_wildcard_match(name, wanted, folder_delimiter)) add_folder(name);
  }
  return folder_names;
}

bool MailSession::subscribe(const char* mailbox_name) {
  if (!mailbox_name || !*mailbox_name) return false;
  if (!is_local_folder_name(mailbox_name) &&
      !mail_accepts_network_name(mailbox_name, mail_driver_named("imap4"), nullptr, nullptr))
    return false;
  return subscription_add(mailbox_name) != 0;
}

bool MailSession::unsubscribe(const char* mailbox_name) {
  if (!mailbox_name || !*mailbox_name) return false;
  return subscription_remove(mailbox_name) != 0;
}

int MailSession::mailbox_listed(const std::string& name) {
  if (name.empty() || name[0] != '{') return -1;
  const size_t close = name.find('}');
  if (close == std::string::npos) return -1;
  // Over a connection of its own: the session's stream may be the recorder's, and while every
  // window records the recorder would take the listing too.
  prepare_context();
  DefaultContextScope scope(&context);
  RecordModeLeft network(stream);
  // 1 listed, 0 not, -1 the listing was not completed.
  auto listed = [this](const std::string& wanted) {
    session_clear_refusal();
    mail_stringlist_release(&collected);
    collecting = true;
    mail_list_mailboxes(nullptr, nullptr, wanted.c_str());
    collecting = false;
    bool found = false;
    for (STRING_LIST* item = collected; item; item = item->next)
      if (item->text && same_mailbox(item->text, wanted)) found = true;
    mail_stringlist_release(&collected);
    if (found) return 1;
    return session_last_refusal().find(" incomplete: ") != std::string::npos ? -1 : 0;
  };
  const int answer = listed(name);
  if (answer != 0) return answer;
  // Every server lists its INBOX: a listing without it was never made (no connection).
  return listed(name.substr(0, close + 1) + "INBOX") == 1 ? 0 : -1;
}

bool MailSession::create_mailbox(const char* mailbox_name) {
  if (!mailbox_name || !*mailbox_name) return false;
  if (is_local_folder_name(mailbox_name)) return mail_create_mailbox(nullptr, mailbox_name) != 0;
  if (stream && is_local_folder_name(mailbox.c_str())) return mail_create_mailbox(nullptr, mailbox_name) != 0;
  if (!stream) return mail_create_mailbox(nullptr, mailbox_name) != 0;
  if (same_server_names(mailbox_name, mailbox.c_str())) {
    InFlight sent;
    return change_or_record(
        [&] {
          if (!is_recording()) sent.possible = stream_open;
          return mail_create_mailbox(stream, mailbox_name) != 0;
        },
        &sent);
  }
  // Another server: a recording stream cannot carry it; online it gets a connection of its own.
  if (is_recording()) return false;
  return mail_create_mailbox(nullptr, mailbox_name) != 0;
}

bool MailSession::delete_mailbox(const char* mailbox_name) {
  if (!mailbox_name || !*mailbox_name) return false;
  const std::string name = mailbox_name;
  // A local stream goes along so the library refuses to delete the open mailbox.
  if (is_local_folder_name(name.c_str()))
    return mail_delete_mailbox(stream && is_local_folder_name(mailbox.c_str()) ? stream : nullptr, name.c_str()) != 0;
  if (!stream) return mail_delete_mailbox(nullptr, name.c_str()) != 0;
  if (same_server_names(name.c_str(), mailbox.c_str())) {
    InFlight sent;
    return change_or_record(
        [&] {
          if (!is_recording()) sent.possible = stream_open;
          return mail_delete_mailbox(stream, name.c_str()) != 0;
        },
        &sent);
  }
  // The session's connection goes to another server: it must not receive the DELETE.
  if (is_recording()) return false;
  return mail_delete_mailbox(nullptr, name.c_str()) != 0;
}
