// The program's help text, an HTML page with a contents section and a search
// section (an index of topics), opened by the desktop's browser.
#pragma once

const char* mailbox_window_help_html();
// Anchors of the two sections.
inline constexpr const char* help_contents_anchor = "contents";
inline constexpr const char* help_search_anchor = "search";
