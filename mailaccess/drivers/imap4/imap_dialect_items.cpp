// The extension dialect's response items.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/extension.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/drivers/imap4/imap_dialect.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/drivers/imap4/imap_token.h"

void imap_read_short_info(MAIL_STREAM* stream, SHORT_INFO* info, char** cursor, IMAP_REPLY* reply) {
  imap_skip_blanks(cursor);
  if (**cursor != '(') {
    imap_skip_extension(stream, cursor, reply);
    return;
  }
  ++*cursor;
  mail_short_info_release(info);
  info->date = imap_read_string(stream, cursor, reply, 0, nullptr);
  ADDRESS* from = imap_read_address_list(stream, cursor, reply);
  if (from) {
    info->personal = text_copy(from->personal);
    info->mailbox = text_copy(from->mailbox);
    info->host = text_copy(from->host);
    mail_address_release(&from);
  }
  info->subject = imap_read_string(stream, cursor, reply, 0, nullptr);
  info->body_type = imap_read_string(stream, cursor, reply, 0, nullptr);
  info->size = imap_read_string(stream, cursor, reply, 0, nullptr);
  info->from = mail_format_short_from(info);
  imap_skip_blanks(cursor);
  if (**cursor == ')')
    ++*cursor;
  else
    imap_log(imap_format("Junk at end of shortinfo: %.80s", *cursor));
}

namespace {

// Sets or clears one of the five flags the dialect names on every message of set.
void apply_flag(MAIL_STREAM* stream, char sign, const char* set, const std::string& flag) {
  static const struct {
    const char* name;
    ELT_FIELD field;
  } flags[] = {{"\\SEEN", ELT_SEEN},
               {"\\DELETED", ELT_DELETED},
               {"\\FLAGGED", ELT_FLAGGED},
               {"\\ANSWERED", ELT_ANSWERED},
               {"\\RECENT", ELT_RECENT}};
  std::string upper = flag;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ELT_FIELD* field = nullptr;
  for (const auto& f : flags)
    if (upper == f.name) field = &f.field;
  if (!field || !mail_select_sequence(stream, set)) return;
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    CACHE_ELEMENT* elt = mail_elt(stream, i);
    if (elt_get(elt, ELT_SEQUENCE)) elt_set(elt, *field, sign == '+' ? 1 : 0);
  }
}

}  // namespace

void imap_apply_one_flag(MAIL_STREAM* stream, char sign, const char* set, const char* text) {
  // text is "(\FLAG)": the flag inside the parentheses.
  std::string flag(text);
  if (flag.size() < 2 || flag.front() != '(' || flag.back() != ')') return;
  apply_flag(stream, sign, set, flag.substr(1, flag.size() - 2));
}

void imap_apply_one_flag_list(MAIL_STREAM* stream, char sign, const char* set, char** cursor,
                              IMAP_REPLY* /*reply*/) {
  imap_skip_blanks(cursor);
  if (**cursor != '(') return;
  char* start = ++*cursor;
  while (**cursor && **cursor != ')') ++*cursor;
  std::string flag(start, *cursor);
  if (**cursor == ')') ++*cursor;
  apply_flag(stream, sign, set, flag);
}

void imap_read_uid_list(MAIL_STREAM* stream, const char* set, char** cursor) {
  char* start = *cursor;
  while (**cursor && **cursor != ' ' && **cursor != ')') ++*cursor;
  std::string value(start, *cursor);
  if (!mail_select_sequence(stream, set)) return;
  std::vector<uint32_t> marked;
  for (uint32_t i = 1; i <= stream->nmsgs; ++i)
    if (elt_get(mail_elt(stream, i), ELT_SEQUENCE)) marked.push_back(i);
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& v) {
    v = mail_uid_sequence_maximum(stream);
    return true;
  };
  if (!mail_read_sequence(value.c_str(), UINT32_MAX, star, mail_uid_sequence_texts, items)) return;
  // The server sizes the list: it is measured before anything is expanded,
  // and one naming more UIDs than its messages is not trusted at all.
  uint64_t total = 0;
  for (const SEQUENCE_ITEM& item : items) total += uint64_t(item.high()) - item.low() + 1;
  if (total > marked.size()) {
    imap_log(imap_format("UID list longer than its message set: %.80s", value.c_str()));
    return;
  }
  const bool resync = imap_local(stream)->flags & IMAP_UID_RESYNC;
  std::size_t next = 0;
  for (const SEQUENCE_ITEM& item : items)
    for (uint64_t uid = item.low(); uid <= item.high(); ++uid) {
      uint32_t msgno = marked[next++];
      if (resync) {
        imap_uidsync_record(stream, uint32_t(uid), msgno);
        continue;
      }
      CACHE_ELEMENT* elt = mail_elt(stream, msgno);
      elt->uid = uint32_t(uid);
      if (elt->uid > stream->uid_last) stream->uid_last = elt->uid;
    }
}

void imap_uidsync_record(MAIL_STREAM* stream, uint32_t uid, uint32_t msgno) {
  IMAP_CONNECTION* local = imap_local(stream);
  // The cache may hold more messages than the server has now: every one
  // cached at disconnect is searched, without growing the cache.
  uint32_t last = std::min(stream->checkpoint_nmsgs, stream->cache_size);
  for (uint32_t i = std::max<uint32_t>(local->resync_cursor, 1); i <= last; ++i) {
    auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
    if (elt && elt->uid == uid) {
      elt->synced_msgno = msgno;
      local->resync_cursor = i + 1;
      return;
    }
  }
}

void imap_read_checksum(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  char* cursor = reply->text;
  if (*cursor) ++cursor;  // the opening character
  char* sum = imap_read_string(stream, &cursor, reply, 0, nullptr);
  if (!sum) return;
  char* size = imap_read_string(stream, &cursor, reply, 0, nullptr);
  stream->checksum_sum = static_cast<uint32_t>(std::strtol(sum, nullptr, 10));
  os_free(&sum);
  if (!size) return;
  stream->checksum_size = static_cast<uint32_t>(std::strtol(size, nullptr, 10));
  os_free(&size);
  if (char* type = imap_read_string(stream, &cursor, reply, 0, nullptr)) {
    os_free(&stream->checksum_type);
    stream->checksum_type = type;
  }
}

void imap_read_validchecksum(MAIL_STREAM* stream, IMAP_REPLY* reply) {
  stream->checksum_valid = std::strcmp(reply->text, "VALID") == 0 ? 1 : 0;
}
