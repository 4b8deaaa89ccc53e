// The mailbox window's string table: "prompt\ntip" per command id. The part
// before the line break is the status-bar prompt, the part after it the tool tip.
#pragma once
#include <string>

// The entry of an id, or null when the table has none.
const char* mailbox_window_string(int id);
// The status-bar prompt and the tool tip of an id (empty when absent).
std::string mailbox_window_prompt(int id);
std::string mailbox_window_tip(int id);
