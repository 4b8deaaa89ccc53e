// Untagged responses: message data, mailbox flags, searches, listings,
// status, capabilities and response codes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/core/uid_map.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/drivers/imap4/imap_token.h"
#include "mailaccess/drivers/imap4/imap_uid_set.h"
#include "mailaccess/tcp/tcp.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) out.emplace_back(start, p);
  }
  return out;
}

// A message number from the server names a message of this mailbox, or the
// data is a protocol error and is dropped.
bool message_in_range(MAIL_STREAM* stream, uint32_t n, const char* word) {
  if (n >= 1 && n <= stream->nmsgs) return true;
  imap_log(imap_format("Message number out of range: %ld %.80s", static_cast<long>(n), word));
  return false;
}

void expunge(MAIL_STREAM* stream, uint32_t n) {
  imap_local(stream)->answer.expunged = true;
  // Kept resynchronisation flags follow the renumbering: the later messages move down by one.
  std::vector<IMAP_RESYNC_FLAGS_OF>& kept = imap_local(stream)->resync_flags;
  if (n < kept.size()) kept.erase(kept.begin() + std::ptrdiff_t(n));
  if (message_in_range(stream, n, "EXPUNGE")) imap_drop_message(stream, n);
}

// "* VANISHED uid-set": messages expunged, named by UID, as a server tells them once a
// client has enabled QRESYNC. Each one the UID map names goes as by EXPUNGE; a count that
// falls without the others puts the map in doubt as ever. "(EARLIER)" answers a
// resynchronisation this client never asks for.
void handle_vanished(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  char* text = reply->text;
  imap_skip_blanks(&text);
  if (*text == '(') return;
  // "*" is the highest UID known here: a server's answer never makes another command.
  SEQUENCE_STAR star = [stream](uint32_t& v) {
    v = stream->uid_last;
    return v != 0;
  };
  std::vector<SEQUENCE_ITEM> items;
  if (!mail_read_sequence(text, UINT32_MAX, star, mail_uid_sequence_texts, items)) return;
  std::sort(items.begin(), items.end(),
            [](const SEQUENCE_ITEM& a, const SEQUENCE_ITEM& b) { return a.low() < b.low(); });
  auto named = [&items](uint32_t uid) {
    auto after = std::upper_bound(items.begin(), items.end(), uid,
                                  [](uint32_t u, const SEQUENCE_ITEM& item) { return u < item.low(); });
    for (auto it = items.begin(); it != after; ++it)
      if (uid <= it->high()) return true;
    return false;
  };
  // From the last message down, so that each number still names its message.
  for (uint32_t m = std::min(stream->nmsgs, mail_uid_map_extent(stream)); m >= 1; --m) {
    const uint32_t uid = mail_uid_map_get(stream, m);
    if (uid && named(uid)) expunge(stream, m);
  }
}

void handle_message_data(MAIL_STREAM* stream, uint32_t n, IMAP_REPLY* reply) {
  char* text = reply->text;
  imap_skip_blanks(&text);
  char* word_end = text;
  while (*word_end && *word_end != ' ') ++word_end;
  if (word_end == text) return;
  std::string word = upper(std::string(text, word_end));
  char* rest = word_end;
  if (*rest) ++rest;

  if (word == "EXISTS") {
    if (n > MAIL_MAX_MESSAGES) {
      imap_log(imap_format("Message count out of range: %ld", static_cast<long>(n)));
      return;
    }
    if (n < stream->nmsgs && imap_local(stream)->selected) imap_local(stream)->answer.count_fell = true;
    mail_report_count(stream, n);
  } else if (word == "RECENT") {
    mail_set_recent(stream, n);
  } else if (word == "EXPUNGE") {
    expunge(stream, n);
  } else if (word == "FETCH" || word == "STORE") {
    if (message_in_range(stream, n, word.c_str())) imap_handle_fetch(stream, n, rest, reply);
  } else if (word == "+1FLAG" || word == "-1FLAG") {
    imap_apply_one_flag(stream, word[0], reply->key, rest);
  } else if (word == "COPY") {
    // nothing to do
  } else {
    imap_log(imap_format("Unknown message data: %ld %.80s", static_cast<long>(n), word.c_str()));
  }
}

void handle_flags(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  os_free(&stream->flag_string);
  std::size_t offset = static_cast<std::size_t>(reply->text - reply->line.data());
  stream->flag_string = text_copy_n(reply->line.data(), reply->line.size());
  for (char*& name : stream->user_flags) name = nullptr;
  if (offset >= reply->line.size()) return;
  char* p = stream->flag_string + offset + 1;  // past the "("
  int count = 0;
  while (*p) {
    while (*p == ' ' || *p == ')') *p++ = '\0';
    if (!*p) break;
    char* token = p;
    while (*p && *p != ' ' && *p != ')') ++p;
    if (*token != '\\' && count < NUSERFLAGS) stream->user_flags[count++] = token;
  }
}

// The answer to the search for the UID map: the i-th UID is message i's, noted as it
// comes; whether the order may be trusted is judged once the answer is complete.
void note_uid_map(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  IMAP_ANSWER_NOTES& notes = imap_local(stream)->answer;
  uint32_t before = 0;
  char* p = reply->text;
  for (;;) {
    imap_skip_blanks(&p);
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    const uint32_t uid = imap_read_number(&p);
    if (uid <= before) notes.map_unordered = true;
    before = uid;
    if (notes.map_uids < stream->nmsgs)
      mail_uid_map_note(stream, ++notes.map_uids, uid);
    else
      ++notes.map_uids;  // more than the messages: judged so
    if (uid > stream->uid_last) stream->uid_last = uid;
  }
}

// The next word of an ESEARCH answer, a parenthesised value whole; moves past it.
std::string_view esearch_word(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  size_t end = 0;
  int depth = 0;
  while (end < text.size() && (depth > 0 || text[end] != ' ')) {
    if (text[end] == '(') ++depth;
    if (text[end] == ')' && depth > 0) --depth;
    ++end;
  }
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool is_word(std::string_view word, std::string_view name) {
  return word.size() == name.size() && strncasecmp(word.data(), name.data(), name.size()) == 0;
}

// The ESEARCH answer to the search for the UID map: its ALL item is every UID in one
// sequence set, taken into the map only when it is ascending and names no more UIDs
// than there are messages (counted before anything is noted, so the map never grows
// past the count). No ALL item is no UID; other searches never ask for this form.
void handle_esearch(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  if (!(imap_local(stream)->flags & IMAP_UID_MAP_SEARCH)) return;
  IMAP_ANSWER_NOTES& notes = imap_local(stream)->answer;
  std::string_view text = reply->text;
  for (std::string_view word = esearch_word(text); !word.empty(); word = esearch_word(text)) {
    if (word.front() == '(' || is_word(word, "UID"))
      continue;  // the correlator, or the mark that the hits are UIDs
    const std::string_view value = esearch_word(text);
    if (!is_word(word, "ALL")) continue;
    const std::optional<uint32_t> count =
        notes.map_uids ? std::nullopt : imap_uid_set_count(value, stream->nmsgs);
    if (!count) {
      notes.map_refused = true;
      continue;
    }
    mail_uid_map_reserve(stream, *count);
    imap_uid_set_each(value, [&](uint32_t uid) {
      mail_uid_map_note(stream, ++notes.map_uids, uid);
      stream->uid_last = std::max(stream->uid_last, uid);
    });
  }
}

void handle_search(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  if (imap_local(stream)->flags & IMAP_UID_MAP_SEARCH) return note_uid_map(stream, reply);
  bool by_uid = imap_local(stream)->flags & IMAP_UID_SEARCH;
  char* p = reply->text;
  for (;;) {
    imap_skip_blanks(&p);
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    uint32_t number = imap_read_number(&p);
    if (!by_uid) {
      if (!message_in_range(stream, number, "SEARCH")) continue;
      elt_set(mail_elt(stream, number), ELT_SEARCHED, 1);
    }
    mm_searchhit(stream, number);
  }
}

const char* host_name(MAIL_STREAM* stream) {
  TCP_STREAM* tcp = imap_local(stream)->connection;
  return tcp ? tcp_remote_host(tcp) : "<closed stream>";
}

void handle_status(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  char* cursor = reply->text;
  imap_skip_blanks(&cursor);
  std::string mailbox;
  if (*cursor == '"' || *cursor == '{') {
    char* name = imap_read_string(stream, &cursor, reply, 0, nullptr);
    if (!name) return;
    mailbox = name;
    os_free(&name);
  } else {
    char* start = cursor;
    while (*cursor && *cursor != ' ') ++cursor;
    mailbox.assign(start, cursor);
  }
  if (cursor[0] != ' ' || cursor[1] != '(') return;
  std::string items(cursor + 2);
  if (items.empty() || items.back() != ')') return;
  items.pop_back();
  std::vector<std::string> list = words(upper(items).c_str());

  // The stream's own UID fields change only for the status of its own
  // mailbox that a checksum request asks for, never for another mailbox's.
  bool own = imap_local(stream)->flags & IMAP_CHECKSUM_RUNNING;
  MAILBOX_STATUS status;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    const std::string& name = list[i];
    const std::string& value = list[i + 1];
    uint32_t number = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    if (name == "CHECKSUM") {
      std::size_t cut = std::min<std::size_t>(5, value.size());
      stream->checksum_sum = static_cast<uint16_t>(std::strtoul(value.substr(0, cut).c_str(), nullptr, 10));
      stream->checksum_size = static_cast<uint32_t>(std::strtoul(value.c_str() + cut, nullptr, 10));
    } else if (name == "MESSAGES") {
      status.messages = number;
      status.flags |= SA_MESSAGES;
    } else if (name == "RECENT") {
      status.recent = number;
      status.flags |= SA_RECENT;
    } else if (name == "UNSEEN") {
      status.unseen = number;
      status.flags |= SA_UNSEEN;
    } else if (name == "UID-NEXT" || name == "UIDNEXT") {
      status.uidnext = number;
      status.flags |= SA_UIDNEXT;
      // The standard item names the next UID; the dialect's the last one.
      if (own) stream->uid_last = (name == "UIDNEXT" && number > 0) ? number - 1 : number;
    } else if (name == "UID-VALIDITY" || name == "UIDVALIDITY") {
      status.uidvalidity = number;
      status.flags |= SA_UIDVALIDITY;
      if (own) stream->uid_validity = number;
    }
  }
  // The answer names the mailbox as it was asked for; one in another form is no answer to that.
  std::string name;
  if (!imap_program_mailbox(mailbox, &name)) return;
  std::string full = std::string("{") + host_name(stream) + "}" + name;
  mm_folderstatus(stream, full.c_str(), &status);
}

std::string prefixed(MAIL_STREAM* stream, const std::string& name) {
  const char* prefix = imap_local(stream)->list_prefix;
  return prefix ? prefix + name : name;
}

// A listed name passed on in UTF-8; one that is not modified UTF-7 goes as the server
// sent it, marked, so that it is told of and never used.
void pass_listed(MAIL_STREAM* stream, char delimiter, const std::string& wire, long attributes, bool subscribed) {
  std::string name;
  if (!imap_program_mailbox(wire, &name)) {
    name = wire;
    attributes |= MAILBOX_NAME_UNREADABLE;
  }
  const std::string full = prefixed(stream, name);
  if (subscribed)
    mm_subscribed(stream, delimiter, full.c_str(), attributes);
  else
    mm_folder(stream, delimiter, full.c_str(), attributes);
}

// A LIST or LSUB line; false when it has not their shape.
bool handle_list(MAIL_STREAM* stream, IMAP_REPLY* reply, bool subscribed) {
  char* cursor = reply->text;
  if (*cursor != '(') return false;
  char* close = std::strchr(cursor, ')');
  if (!close || close[1] != ' ') return false;
  long attributes = 0;
  for (const std::string& a : words(upper(std::string(cursor + 1, close)).c_str())) {
    if (a == "\\NOINFERIORS") attributes |= 1;
    if (a == "\\NOSELECT") attributes |= 2;
    if (a == "\\MARKED") attributes |= 4;
    if (a == "\\UNMARKED") attributes |= 8;
  }
  cursor = close + 2;
  char delimiter = 0;
  if (cursor[0] == '"' && cursor[1] && cursor[2] == '"') {
    delimiter = cursor[1];
    cursor += 3;
  } else if (strncasecmp(cursor, "NIL", 3) == 0) {
    cursor += 3;
  } else {
    return false;
  }
  if (*cursor != ' ') return false;
  ++cursor;
  // A listing nobody asked for has no server in front of its names and
  // would read as local files: drop it.
  if (!imap_local(stream)->list_prefix) return true;
  std::string name;
  if (*cursor == '"' || *cursor == '{') {
    char* text = imap_read_string(stream, &cursor, reply, 0, nullptr);
    if (!text) return true;
    name = text;
    os_free(&text);
  } else {
    name = cursor;
  }
  pass_listed(stream, delimiter, name, attributes, subscribed);
  return true;
}

void set_permanent_flags(MAIL_STREAM* stream, std::string flags) {
  if (!flags.empty() && flags.back() == ')') flags.pop_back();
  for (uint32_t bit : {STREAM_PERM_SEEN, STREAM_PERM_DELETED, STREAM_PERM_FLAGGED, STREAM_PERM_ANSWERED,
                       STREAM_PERM_DRAFT, STREAM_KEYWORDS})
    stream_set_flag(stream, bit, false);
  stream->perm_user_flags = 0;
  for (const std::string& f : words(flags.c_str())) {
    if (f == "\\SEEN") stream_set_flag(stream, STREAM_PERM_SEEN, true);
    else if (f == "\\DELETED") stream_set_flag(stream, STREAM_PERM_DELETED, true);
    else if (f == "\\FLAGGED") stream_set_flag(stream, STREAM_PERM_FLAGGED, true);
    else if (f == "\\ANSWERED") stream_set_flag(stream, STREAM_PERM_ANSWERED, true);
    else if (f == "\\DRAFT") stream_set_flag(stream, STREAM_PERM_DRAFT, true);
    else if (f == "\\*") stream_set_flag(stream, STREAM_KEYWORDS, true);
    else stream->perm_user_flags |= imap_user_flag_bit(stream, f.c_str());
  }
}

// The bracketed code at the start of an OK or PREAUTH text; true when it
// was an UIDVALIDITY code, which is not reported.
bool handle_response_code(MAIL_STREAM* stream, const char* text) {
  if (text[0] != '[') return false;
  const char* close = std::strchr(text, ']');
  if (!close || close - text > 16384) return false;
  std::string code = upper(std::string(text + 1, close));
  if (code == "READ-ONLY") {
    stream_set_flag(stream, STREAM_READ_ONLY, true);
  } else if (code == "READ-WRITE") {
    stream_set_flag(stream, STREAM_READ_ONLY, false);
  } else if (code.rfind("UIDVALIDITY ", 0) == 0) {
    stream->uid_validity = static_cast<uint32_t>(std::strtoul(code.c_str() + 12, nullptr, 10));
    return true;
  } else if (code.rfind("UIDNEXT ", 0) == 0) {
    // With the count it came with: a count that changes after it is not the one it predicts for.
    const unsigned long next = std::strtoul(code.c_str() + 8, nullptr, 10);
    imap_local(stream)->uidnext = next <= UINT32_MAX ? uint32_t(next) : 0;
    imap_local(stream)->uidnext_count = stream->nmsgs;
  } else if (code.rfind("PERMANENTFLAGS (", 0) == 0) {
    set_permanent_flags(stream, code.substr(16));
  }
  return false;
}

void handle_capability(MAIL_STREAM* stream, const char* text) {
  IMAP_CONNECTION* local = imap_local(stream);
  for (const std::string& word : words(text)) {
    // Servers of the current protocol revision speak IMAP4 and have STATUS.
    if (word == "IMAP4" || strcasecmp(word.c_str(), "IMAP4rev1") == 0) {
      local->flags |= IMAP_SPEAKS_IMAP4;
      stream->checkpoint_imap4 = 1;
      if (word != "IMAP4") local->flags |= IMAP_HAS_STATUS | IMAP_SPEAKS_REV1;
    } else if (word == "STATUS") {
      local->flags |= IMAP_HAS_STATUS;
    } else if (word == "SCAN") {
      local->flags |= IMAP_HAS_SCAN;
    } else if (strcasecmp(word.c_str(), "STARTTLS") == 0) {
      local->flags |= IMAP_HAS_STARTTLS;
    } else if (strcasecmp(word.c_str(), "ESEARCH") == 0) {
      local->flags |= IMAP_HAS_ESEARCH;
    } else if (strcasecmp(word.c_str(), "LOGINDISABLED") == 0) {
      local->flags |= IMAP_LOGIN_DISABLED;
    } else if (word.rfind("AUTH-", 0) == 0 || word.rfind("AUTH=", 0) == 0) {
      int i = 0;
      for (AUTH_MECHANISM* auth = mail_authenticators(); auth && i < IMAP_AUTHENTICATORS;
           auth = auth->next, ++i)
        if (word.compare(5, std::string::npos, auth->name) == 0) local->flags |= IMAP_AUTH_FIRST << i;
    } else if (word == "OXAVERSION" || word == "ZOVA4ROZERAREZI") {
      stream->extension_active = 1;
    }
  }
}

// Standard responses this client never asks for but servers may send.
bool quietly_ignored(const char* key) {
  static const char* const keys[] = {"ENABLED", "ID",       "NAMESPACE",  "QUOTA",   "QUOTAROOT",
                                     "ACL",     "MYRIGHTS", "LISTRIGHTS", "METADATA"};
  for (const char* k : keys)
    if (std::strcmp(key, k) == 0) return true;
  return false;
}

}  // namespace

void imap_drop_message(MAIL_STREAM* stream, uint32_t n) {
  auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, n, CH_GET));
  if (elt) {
    os_free(&elt->header);
    os_free(&elt->body_text);
    os_free(&elt->filtered_header);
    elt->header_size = elt->body_size = elt->filtered_size = 0;
    mail_stringlist_release(&elt->filter_list);
  }
  mail_report_expunged(stream, n);
}

void imap_handle_untagged(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  const char* key = reply->key;
  if (std::isdigit(static_cast<unsigned char>(*key))) {
    char* end = const_cast<char*>(key);
    uint32_t n = imap_read_number(&end);
    if (!*end || *end == ',' || *end == ':') {
      handle_message_data(stream, n, reply);
      return;
    }
  }
  const bool silent = stream_flag(stream, STREAM_SILENT);
  if (std::strcmp(key, "FLAGS") == 0) {
    handle_flags(stream, reply);
  } else if (std::strcmp(key, "SEARCH") == 0) {
    handle_search(stream, reply);
  } else if (std::strcmp(key, "ESEARCH") == 0) {
    handle_esearch(stream, reply);
  } else if (std::strcmp(key, "VANISHED") == 0) {
    handle_vanished(stream, reply);
  } else if (std::strcmp(key, "STATUS") == 0) {
    handle_status(stream, reply);
  } else if (std::strcmp(key, "CHECKSUM") == 0) {
    imap_read_checksum(stream, reply);
  } else if (std::strcmp(key, "VALIDCHECKSUM") == 0) {
    imap_read_validchecksum(stream, reply);
  } else if ((std::strcmp(key, "LIST") == 0 || std::strcmp(key, "LSUB") == 0) &&
             handle_list(stream, reply, key[1] == 'S')) {
    // listed
  } else if (std::strcmp(key, "MAILBOX") == 0) {
    if (imap_local(stream)->list_prefix) pass_listed(stream, 0, reply->text, 16, false);
  } else if (std::strcmp(key, "OK") == 0 || std::strcmp(key, "PREAUTH") == 0) {
    if (!handle_response_code(stream, reply->text)) mm_server_notice(stream, reply->text, 0);
  } else if (std::strcmp(key, "NO") == 0) {
    ++imap_local(stream)->untagged_no;
    if (!silent) mm_server_notice(stream, reply->text, 1);
  } else if (std::strcmp(key, "BYE") == 0) {
    if (!silent) mm_server_notice(stream, reply->text, 4);
  } else if (std::strcmp(key, "BAD") == 0) {
    mm_server_notice(stream, reply->text, 2);
  } else if (std::strcmp(key, "CAPABILITY") == 0) {
    handle_capability(stream, reply->text);
  } else if (!quietly_ignored(key)) {
    imap_log(imap_format("Unexpected unsolicited message: %.80s", key));
  }
}
