// Reply and forward texts: the address lines and subjects a compose window is
// filled with when the user answers or forwards a message.
#include "mailsession/reply_text.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/outgoing_message.h"
#include "mailsession/session_app.h"

namespace {

const char* or_empty(const char* text) { return text ? text : ""; }

// A personal name or subject as shown: decoded from encoded words while
// decoding is on.
std::string decoded(MailSession& session, const char* text) {
  if (!text) return {};
  // With decoding off, the raw text is returned, encoded words included.
  if (!session.header_decoding) return text;
  return session.decode_header(text);
}

// The list as the reply texts write it, names decoded first.
std::string address_list_text(MailSession& session, const ADDRESS* list, bool with_personal) {
  std::string out;
  for (const ADDRESS* a = list; a; a = a->next) {
    // A group's end marker has neither mailbox nor host, so it adds nothing.
    if (!a->mailbox && !a->host) continue;  // the end of a group
    // This is a shallow copy, so personal can point at the decoded name without touching the
    // envelope. The name lives until the end of this iteration, past the reply_address_text call.
    ADDRESS shown = *a;
    std::string name;
    if (a->personal) {
      name = decoded(session, a->personal);
      shown.personal = name.data();
    }
    if (!out.empty()) out += ", ";
    out += reply_address_text(&shown, with_personal);
  }
  return out;
}

bool same_text(const char* a, const char* b) { return std::strcmp(or_empty(a), or_empty(b)) == 0; }

int list_size(const ADDRESS* list) {
  // Example: an empty list gives 16. One address with personal "Ann", host "x.org" and mailbox
  // "ann" gives 16+3+5+3+10 = 37.
  int size = 16;
  for (const ADDRESS* a = list; a; a = a->next)
    size += static_cast<int>(std::strlen(or_empty(a->personal)) + std::strlen(or_empty(a->host)) +
                             std::strlen(or_empty(a->mailbox))) +
            10;
  return size;
}

}  // namespace

bool add_address_unless_present(ADDRESS** list, const ADDRESS* address) {
  if (!list || !address) return false;
  // tail steps through the next pointers, so a new copy is linked at the end. The match is
  // case-sensitive, and only mailbox and host are copied, never the personal name.
  ADDRESS** tail = list;
  for (; *tail; tail = &(*tail)->next)
    if (same_text((*tail)->mailbox, address->mailbox) && same_text((*tail)->host, address->host)) return false;
  ADDRESS* copy = mail_address_create();
  copy->mailbox = text_copy(or_empty(address->mailbox));
  copy->host = text_copy(or_empty(address->host));
  *tail = copy;
  return true;
}

std::string reply_address_text(const ADDRESS* address, bool with_personal) {
  if (!address) return {};
  std::string out;
  // An empty personal name counts as none, so the result is bare "mailbox@host".
  if (with_personal && address->personal && *address->personal) {
    out += quoted_display_name(address->personal);
    out += " <";
  }
  out += or_empty(address->mailbox);
  out += "@";
  out += or_empty(address->host);
  if (with_personal && address->personal && *address->personal) out += ">";
  return out;
}

std::string MailSession::reply_address(long msgno) {
  if (!message_present(msgno)) return {};
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  if (!env) return {};
  return address_list_text(*this, env->reply_to, session_app().display_personal());
}

void MailSession::reply_all_recipients(long msgno, std::string& out) {
  out.clear();
  if (!message_present(msgno)) return;
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  if (!env) return;
  ADDRESS* seen = nullptr;
  // seen starts with the sender, so the sender is not listed again from To or Cc. seen is used
  // only to drop duplicates.
  if (env->from) add_address_unless_present(&seen, env->from);
  // The user's own address (the From this program writes) is not answered either.
  const std::string own_user = sender_user();
  const std::string own_host = sender_host();
  const auto own = [&](const ADDRESS* a) {
    // Own-address matching ignores case, while the duplicate check in add_address_unless_present
    // does not.
    return strcasecmp(or_empty(a->mailbox), own_user.c_str()) == 0 && strcasecmp(or_empty(a->host), own_host.c_str()) == 0;
  };
  ADDRESS* accepted = nullptr;
  ADDRESS** tail = &accepted;
  // To is walked before Cc, and the tail pointer keeps accepted in that order.
  for (const ADDRESS* list : {env->to, env->cc})
    for (const ADDRESS* a = list; a; a = a->next) {
      if (!a->mailbox && !a->host) continue;
      if (!a->host) continue;  // a group's name: its members are taken one by one
      if (own(a)) continue;
      if (!add_address_unless_present(&seen, a)) continue;
      ADDRESS* copy = mail_address_create();
      copy->personal = a->personal ? text_copy(a->personal) : nullptr;
      copy->mailbox = text_copy(or_empty(a->mailbox));
      copy->host = text_copy(or_empty(a->host));
      *tail = copy;
      tail = &copy->next;
    }
  out = address_list_text(*this, accepted, session_app().display_personal());
  // Both lists are copies made here and are freed once the text has been built.
  mail_address_release(&accepted);
  mail_address_release(&seen);
}

std::string MailSession::reply_all_recipients(long msgno) {
  std::string out;
  reply_all_recipients(msgno, out);
  return out;
}

int MailSession::to_list_size(long msgno) {
  // Without a message or envelope, the answer is 16, the same as for an empty list.
  if (!message_present(msgno)) return 16;
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  return env ? list_size(env->to) : 16;
}

int MailSession::cc_list_size(long msgno) {
  if (!message_present(msgno)) return 16;
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  return env ? list_size(env->cc) : 16;
}

std::optional<std::string> MailSession::reply_subject(long msgno) {
  if (!message_present(msgno)) return std::nullopt;
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  if (!env || !env->subject) return std::nullopt;
  return reply_subject_text(decoded(*this, env->subject));
}

std::string reply_subject_text(const std::string& subject) {
  if (subject.empty()) return std::string("Re: (No Subject)");
  // Only the first two letters ignore case, and the colon must follow them directly. "RE:x" is
  // returned unchanged, while "Re x" becomes "Re: Re x".
  if (subject.size() >= 3 && (subject[0] == 'r' || subject[0] == 'R') && (subject[1] == 'e' || subject[1] == 'E') &&
      subject[2] == ':')
    return subject;
  return "Re: " + subject;
}

std::optional<std::string> MailSession::forward_subject(long msgno) {
  if (!message_present(msgno)) return std::string();
  ENVELOPE* env = fetch_structure(msgno, nullptr);
  if (!env || !env->subject) return std::nullopt;
  std::string subject = decoded(*this, env->subject);
  // An empty decoded subject gives a fixed text; otherwise "Lunch" becomes "Lunch (Fwd)".
  if (subject.empty()) return std::string("Forwarded Mail...");
  return subject + " (Fwd)";
}

// The quoting wrap.

std::string wrap_for_quoting(std::string_view text, size_t prefix_length) {
  // Prefix length 2 gives width 78. Prefix length 65 gives 65 + 20 >= 80, so the width falls to
  // min_quote_width, 20.
  const size_t width = prefix_length + min_quote_width >= 80 ? min_quote_width : 80 - prefix_length;
  std::string out(text);
  size_t column = 0;
  size_t break_at = std::string::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\n') {
      column = 0;
      break_at = std::string::npos;
      continue;
    }
    ++column;
    if (c == ' ' || c == '\t') {
      // A blank that itself lies past the width is turned into the newline.
      if (column > width) {
        out[i] = '\n';
        column = 0;
        break_at = std::string::npos;
        continue;
      }
      break_at = i;
    }
    // The last blank seen becomes the newline, and the column restarts at the count of characters
    // after it. Example: width 78, blank at index 70, i = 77, so the new column is 7.
    if (column >= width && break_at != std::string::npos) {
      out[break_at] = '\n';
      column = i - break_at;
      break_at = std::string::npos;
    }
  }
  return out;
}

std::string quoted_insertion(std::string_view text, std::string_view prefix) {
  const std::string wrapped = wrap_for_quoting(text, prefix.size());
  std::string out = "\r\n";
  out += prefix;
  for (size_t i = 0; i < wrapped.size(); ++i) {
    out += wrapped[i];
    // The prefix follows each newline except a final one, so no empty prefixed line is left before
    // the closing CR LF.
    if (wrapped[i] == '\n' && i + 1 < wrapped.size()) out += prefix;
  }
  out += "\r\n";
  return out;
}
