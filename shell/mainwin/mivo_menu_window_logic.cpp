/*
 * Pure string and number rules behind the mailbox window: view names to filter codes, a mailbox's
 * short name and the window title, the gauge text, the clamped check period and the line for a run
 * of unfetched rows. None keeps state, so they may be called in any order.
 */
#include "shell/mainwin/mivo_menu_window_logic.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

int view_filter_code(const char* name) {
  if (!name) return VIEW_FILTER_OTHER;
  if (strcasecmp(name, "deleted") == 0) return VIEW_FILTER_DELETED;
  if (strcasecmp(name, "undeleted") == 0) return VIEW_FILTER_UNDELETED;
  if (strcasecmp(name, "unseen") == 0) return VIEW_FILTER_UNSEEN;
  if (strcasecmp(name, "new") == 0) return VIEW_FILTER_NEW;
  return VIEW_FILTER_OTHER;
}

std::string mailbox_short_name(const char* mailbox) {
  if (!mailbox) return {};
  std::string name = mailbox;
  // A server prefix is dropped: "{host}INBOX" gives "INBOX", and with no "}" nothing is left.
  if (!name.empty() && name[0] == '{') {
    const size_t close = name.find('}');
    name = close == std::string::npos ? std::string() : name.substr(close + 1);
  }
  // A path keeps its last part: "~/mail/box" gives "box"; "~box" has no "/", so npos + 1 wraps to
  // 0 and it stays whole.
  if (!name.empty() && (name[0] == '/' || name[0] == '~')) {
    name = name.substr(name.rfind('/') + 1);
  }
  return name;
}

std::string mailbox_window_title(const char* mailbox, const char* host) {
  std::string title = "[";
  title += host ? host : "";
  title += ":";
  title += mailbox_short_name(mailbox);
  title += "] ";
  title += product_title;
  constexpr size_t kept = 511;
  if (title.size() > kept) {
    // Cut on a character boundary so the title stays valid UTF-8.
    size_t cut = kept;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
  }
  return title;
}

std::string gauge_text(int percent) {
  char text[32];
  std::snprintf(text, sizeof text, "      %2d%%", percent);
  return text;
}

// Truncated, so 0.999 gives 99 and only 1.0 reaches 100.
int whole_percent(float fraction) {
  return static_cast<int>(std::trunc(fraction * 100.0f));
}

int check_timer_period_ms(long interval_seconds) {
  long seconds = interval_seconds;
  // Example: 5 gives 10000 ms; the top, 86400 s, gives 86400000, which fits in an int.
  if (seconds < check_interval_min_seconds) seconds = check_interval_min_seconds;
  if (seconds > check_interval_max_seconds) seconds = check_interval_max_seconds;
  return static_cast<int>(seconds * 1000);
}

std::string unfetched_run_text(long first_msgno, long count) {
  char text[96];
  // One row names its number, as "*** 1 message not fetched <42>"; three rows give "*** 3 messages
  // not fetched".
  if (count == 1) {
    std::snprintf(text, sizeof text, "*** 1 %s <%ld>", "message not fetched", first_msgno);
  } else {
    std::snprintf(text, sizeof text, "*** %ld %s", count, "messages not fetched");
  }
  return text;
}
