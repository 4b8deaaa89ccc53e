// The mailbox window's rules that hold no pixels: the title, the gauge text,
// the timer period, view filter codes, the collapsed "not fetched" lines and the
// list font description. Tested without a display.
#pragma once
#include <cstdint>
#include <string>

#include "shell/app/settings_font.h"

// The list font as stored in section "MSLFont".
using ListFontDescription = ListFont;
inline constexpr size_t list_font_face_max = ListFont::face_max;

// View filter codes of set_view_filter.
enum : int {
  VIEW_FILTER_DELETED = 1,
  VIEW_FILTER_UNSEEN = 2,
  VIEW_FILTER_NEW = 3,
  VIEW_FILTER_UNDELETED = 4,
  VIEW_FILTER_OTHER = 100,
};

// The code of a view's name, compared without regard to case.
int view_filter_code(const char* name);

// The mailbox's short name: after the first "}" of a server name, then after
// the last "/" when that starts with "/" or "~".
std::string mailbox_short_name(const char* mailbox);
// The program's name in window titles; alone, the title of a window that has
// no mailbox or message of its own yet.
inline constexpr const char* product_title = "Mivo - TWEX 2.0";
// "[host:short] Mivo - TWEX 2.0", at most 511 characters.
std::string mailbox_window_title(const char* mailbox, const char* host);

// The gauge pane's text for a whole percentage: "      %2d%%".
std::string gauge_text(int percent);
// The whole percentage of a fraction (truncated toward 0).
int whole_percent(float fraction);

// The new-mail check's bounds in seconds; a setting outside them is brought inside.
inline constexpr long check_interval_min_seconds = 10;
inline constexpr long check_interval_max_seconds = 24L * 60 * 60;
// Timer period in milliseconds for an "Interval" setting in seconds.
int check_timer_period_ms(long interval_seconds);

// The line shown for k consecutive rows starting at message m whose headers
// are not fetched.
std::string unfetched_run_text(long first_msgno, long count);
