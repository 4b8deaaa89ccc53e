/*
 * Pure functions behind the viewer window: its opening rectangle, three-way updates of its message
 * buttons from facts the caller gathers, and two texts. Each answer depends only on its arguments.
 */
#include "msgwindows/viewer/viewer_logic.h"

#include <cstring>

int viewer_height(const ViewerRect& desktop) { return desktop.height / 2; }

ViewerRect reusable_viewer_rect(const ViewerRect& main_frame, const ViewerRect& desktop) {
  // Example: a frame at y 100, 300 high, on a desktop 1000 high gives a viewer at y 400, 500 high;
  // a frame ending at 600 would reach 1100, so the viewer moves to the desktop corner.
  ViewerRect r{main_frame.x, main_frame.bottom(), main_frame.width, viewer_height(desktop)};
  if (main_frame.bottom() + r.height >= desktop.bottom()) {
    r.x = desktop.x;
    r.y = desktop.y;
  }
  return r;
}

bool step_buttons_enabled(const ViewerButtonFacts& facts) {
  return facts.reusable && facts.list_has_selection;
}

ButtonUpdate delete_button_update(const ViewerButtonFacts& facts) {
  if (facts.msgno == 0 || facts.deleted || facts.cache_only) return ButtonUpdate::disable;
  // Without a row in the list the button is left as it is, not enabled.
  return facts.has_row ? ButtonUpdate::enable : ButtonUpdate::keep;
}

ButtonUpdate undelete_button_update(const ViewerButtonFacts& facts) {
  if (facts.msgno == 0 || !facts.deleted || facts.cache_only) return ButtonUpdate::disable;
  return facts.has_row ? ButtonUpdate::enable : ButtonUpdate::keep;
}

ButtonUpdate delete_next_button_update(const ViewerButtonFacts& facts) {
  if (facts.msgno == 0 || facts.deleted || facts.cache_only) return ButtonUpdate::disable;
  if (!facts.has_row) return ButtonUpdate::keep;
  if (!facts.reusable) return ButtonUpdate::disable;
  return facts.list_has_selection ? ButtonUpdate::enable : ButtonUpdate::disable;
}

std::string renumbered_title(const std::string& title, long from, long to) {
  const std::string prefix = "[" + std::to_string(from) + "] ";
  // "[5] Re: x" renumbered from 5 to 4 becomes "[4] Re: x"; a title shorter than the prefix fails
  // the compare and comes back unchanged.
  if (title.compare(0, prefix.size(), prefix) != 0) return title;
  return "[" + std::to_string(to) + "] " + title.substr(prefix.size());
}

std::string file_error_text(const char* what, const std::string& path, int error_number) {
  return std::string(what ? what : "") + " " + path + ": " + std::strerror(error_number);
}
