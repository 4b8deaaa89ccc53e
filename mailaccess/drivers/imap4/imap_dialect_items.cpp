// The extension dialect's response items.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// Calls visit on each element cached for a message of first..last. A server
// may name any numbers below the count it announced: the walk is bounded by
// what the cache holds, and a message not cached yet is learnt when fetched.
template <typename Visit>
void for_each_cached(MAIL_STREAM* stream, uint32_t first, uint32_t last, Visit visit) {
  last = std::min({last, stream->nmsgs, stream->cache_used, stream->cache_size});
  for (uint32_t i = first; i <= last; ++i)
    if (auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET))) visit(elt);
}

// Intervals laid end to end, so the n-th value they hold is found by position.
struct Positions {
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // low, high
  std::vector<uint64_t> starts;                      // position of each span's low
  uint64_t total = 0;

  void add(uint32_t low, uint32_t high) {
    spans.emplace_back(low, high);
    starts.push_back(total);
    total += uint64_t(high) - low + 1;
  }
  uint32_t at(uint64_t position) const {
    std::size_t i = std::upper_bound(starts.begin(), starts.end(), position) - starts.begin() - 1;
    return uint32_t(spans[i].first + (position - starts[i]));
  }
};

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
  if (!field) return;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (!mail_read_msgno_ranges(stream, set, ranges)) return;
  for (const auto& range : ranges)
    for_each_cached(stream, range.first, range.second, [&](CACHE_ELEMENT* elt) {
      elt_set(elt, *field, sign == '+' ? 1 : 0);
    });
}

// During a UID resynchronisation: each cached message at or after the cursor
// whose UID the list names gets the server number at the UID's position. The
// walk goes over the cache, never over the numbers the list spans.
void match_uid_list(MAIL_STREAM* stream, const Positions& messages, const Positions& uids) {
  std::vector<std::size_t> order(uids.spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return uids.spans[a].first < uids.spans[b].first; });
  IMAP_CONNECTION* local = imap_local(stream);
  uint32_t last = std::min(stream->checkpoint_nmsgs, stream->cache_size);
  for (uint32_t i = std::max<uint32_t>(local->resync_cursor, 1); i <= last; ++i) {
    auto* elt = static_cast<CACHE_ELEMENT*>(mail_cache_hook(stream, i, CH_GET));
    if (!elt || !elt->uid) continue;
    // The span starting nearest below the UID; a server lists its UIDs in order.
    auto end = std::upper_bound(order.begin(), order.end(), elt->uid,
                                [&](uint32_t uid, std::size_t k) { return uid < uids.spans[k].first; });
    if (end == order.begin()) continue;
    const std::size_t found = *std::prev(end);
    if (uids.spans[found].second < elt->uid) continue;
    uint64_t position = uids.starts[found] + (elt->uid - uids.spans[found].first);
    elt->synced_msgno = messages.at(position);
    local->resync_cursor = i + 1;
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
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (!mail_read_msgno_ranges(stream, set, ranges)) return;
  Positions messages;
  for (const auto& range : ranges) messages.add(range.first, range.second);
  std::vector<SEQUENCE_ITEM> items;
  // "*" is the highest UID known here; a server's answer never makes another command.
  SEQUENCE_STAR star = [stream](uint32_t& v) {
    v = stream->uid_last;
    if (!v) imap_log("UID list with \"*\" before any UID is known");
    return v != 0;
  };
  if (!mail_read_sequence(value.c_str(), UINT32_MAX, star, mail_uid_sequence_texts, items)) return;
  // The server sizes the list: it is measured before anything is expanded,
  // and one naming more UIDs than its messages is not trusted at all.
  Positions uids;
  for (const SEQUENCE_ITEM& item : items) uids.add(item.low(), item.high());
  if (uids.total > messages.total) {
    imap_log(imap_format("UID list longer than its message set: %.80s", value.c_str()));
    return;
  }
  if (imap_local(stream)->flags & IMAP_UID_RESYNC) return match_uid_list(stream, messages, uids);
  // Only the cached messages the set names are given their UIDs.
  for (std::size_t r = 0; r < messages.spans.size(); ++r) {
    const uint32_t low = messages.spans[r].first;
    for_each_cached(stream, low, messages.spans[r].second, [&](CACHE_ELEMENT* elt) {
      uint64_t position = messages.starts[r] + (elt->msgno - low);
      if (position >= uids.total) return;
      elt->uid = uids.at(position);
      if (elt->uid > stream->uid_last) stream->uid_last = elt->uid;
    });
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
