// The viewer's rules that hold no pixels: where a viewer opens, when its
// buttons are enabled, and the texts of its errors. Tested without a display.
#pragma once
#include <string>

struct ViewerRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int bottom() const { return y + height; }
  bool operator==(const ViewerRect&) const = default;
};

// Half the desktop's height.
int viewer_height(const ViewerRect& desktop);
// The reusable viewer: directly below the main window, as wide as it, half
// the desktop high; at the desktop's top-left corner when it would reach the
// desktop's bottom.
ViewerRect reusable_viewer_rect(const ViewerRect& main_frame, const ViewerRect& desktop);

// What a button's update does to its state.
enum class ButtonUpdate { keep, enable, disable };

struct ViewerButtonFacts {
  long msgno = 0;               // the message shown, 0 for none
  bool deleted = false;         // its cache element carries \Deleted
  bool has_row = false;         // it has a row in the main window's list
  bool reusable = false;        // the main window's reusable viewer
  bool list_has_selection = false;
  bool cache_only = false;      // the session can only read its cache: no change can go anywhere
};

// Previous and Next: only the reusable viewer, only while the list has a selected row.
bool step_buttons_enabled(const ViewerButtonFacts& facts);
ButtonUpdate delete_button_update(const ViewerButtonFacts& facts);
ButtonUpdate undelete_button_update(const ViewerButtonFacts& facts);
ButtonUpdate delete_next_button_update(const ViewerButtonFacts& facts);

// What a viewer and its attachment windows say once their message was expunged.
inline constexpr const char* message_expunged_text = "This message is no longer in the mailbox";

// The title after the shown message moved from number from to number to: its
// "[from] " prefix renumbered; other titles unchanged.
std::string renumbered_title(const std::string& title, long from, long to);

// "%s %s: %s": what failed, the path, the system's error text.
std::string file_error_text(const char* what, const std::string& path, int error_number);
