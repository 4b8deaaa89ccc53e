// The flags a UID resynchronisation brought along, handed to the flag fetch that follows it,
// so that one pass over the mailbox gives both the UIDs and the flags.
#include <cstdlib>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/imap4/imap_parse.h"

namespace {

// A message set of plain numbers and ranges ("1:5,9") → its numbers; false for anything else
// (which the fetch then reads and reports as usual).
bool plain_numbers(const char* text, uint32_t limit, std::vector<uint32_t>& out) {
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    unsigned long first = std::strtoul(p, &end, 10);
    if (end == p || *p < '0' || *p > '9' || first == 0 || first > limit) return false;
    unsigned long last = first;
    p = end;
    if (*p == ':') {
      ++p;
      if (*p < '0' || *p > '9') return false;
      last = std::strtoul(p, &end, 10);
      if (last == 0 || last > limit) return false;
      p = end;
    }
    if (last < first) std::swap(first, last);
    for (unsigned long n = first; n <= last; ++n) out.push_back(uint32_t(n));
    if (*p == ',') ++p;
    else if (*p) return false;
  }
  return true;
}

void append_range(std::string& set, uint32_t first, uint32_t last) {
  if (!set.empty()) set += ',';
  set += std::to_string(first);
  if (last != first) set += ':' + std::to_string(last);
}

}  // namespace

bool imap_take_resync_flags(MAIL_STREAM* stream, const char* sequence, std::string& rest) {
  IMAP_CONNECTION* local = imap_local(stream);
  rest.clear();
  if (!local || local->resync_flags.empty()) return false;
  std::vector<IMAP_RESYNC_FLAGS_OF> kept;
  kept.swap(local->resync_flags);
  std::vector<uint32_t> wanted;
  if (!sequence || !plain_numbers(sequence, stream->nmsgs, wanted)) return false;
  uint32_t run_first = 0, run_last = 0;
  for (uint32_t n : wanted) {
    if (n < kept.size() && kept[n].present) {
      imap_apply_resync_flags(stream, mail_elt(stream, n), kept[n]);
      continue;
    }
    if (run_first && n == run_last + 1) {
      run_last = n;
      continue;
    }
    if (run_first) append_range(rest, run_first, run_last);
    run_first = run_last = n;
  }
  if (run_first) append_range(rest, run_first, run_last);
  return true;
}
