// What the attachment pane computes without drawing anything: sizes and the
// status label, the text under an icon, the strip's geometry (layout, hit test,
// scrolling), which commands a selection enables, the Attachment Info text and
// how attachments change state when their session goes offline or online.
#pragma once
#include <cstdint>
#include <string>

class Attachment;
class AttachmentList;
struct BODY;

// ---- sizes and the label ----

// "102 bytes", " .1k" (103 to 1023, in steps of 103 bytes), "2k". A new text
// each time, so one line can show two different sizes.
std::string format_size(uint32_t size);

// The pane's label: "2 Attachments (3k), 1 Selected (50 bytes)"; empty when
// every attachment is deleted (also when there are none).
std::string attachment_label(int32_t count, int32_t deleted_count, uint32_t total_size, int32_t selected_count,
                             uint32_t selected_size);

// ---- icons ----


// The program an open command names: the first word, or the quoted text when
// the command begins with a quote; arguments (" %", " /", a quoted argument) cut.
std::string program_of_open_command(const std::string& open_command);

// Geometry of one icon cell in the strip, in pixels.
namespace icon_cell {
inline constexpr int width = 100;         // layout step between icons
inline constexpr int scroll_unit = 10;    // pixels per scroll position
inline constexpr int icon_x = 30;         // where the picture goes in the cell
inline constexpr int icon_y = 5;
inline constexpr int icon_size = 32;
inline constexpr int select_left = 27;    // the highlight behind a selected picture
inline constexpr int select_top = 2;
inline constexpr int select_right = 65;
inline constexpr int select_bottom = 40;
inline constexpr int label_top = 40;      // the label's line
inline constexpr int label_bottom = 60;
}  // namespace icon_cell

// True when (x, y) of the pane falls on the icon drawn at (draw_x, draw_y): a
// box 99 by 39 pixels to the right of and below the drawing position.
bool icon_hit(int draw_x, int draw_y, int x, int y);

// ---- scrolling ----

// Codes of the horizontal scroll bar.
enum class ScrollCode { line_left, line_right, thumb_track, other };

struct ScrollMove {
  int32_t position = 0;  // the new position, 0 .. 10 x attachment count
  int32_t step = 0;      // how far the icons move, in positions (0 when limited)
};

// One scroll action from position; thumb is the thumb's position for thumb_track.
ScrollMove scroll_move(ScrollCode code, int32_t position, int32_t thumb, int32_t attachment_count);

// ---- commands ----

struct PaneCommandStates {
  bool single = false;  // Open, Save As, Info, Print, View AsText: exactly one selected
  bool fetch = false;   // Fetch: at least one selected
};
PaneCommandStates pane_command_states(int32_t selected_count);

// ---- Attachment Info ----

// The Info text of an attachment: from its part's structure when the session
// still knows the part, otherwise from what the attachment itself holds. Lines
// end in CR LF.
std::string attachment_info_text(const Attachment& attachment, const BODY* part);
const char* body_type_text(uint16_t type);          // "TEXT\r\n" ... "UNKNOWN\r\n"
const char* body_encoding_text(uint16_t encoding);  // "7BIT\r\n" ... "UNKNOWN\r\n"
// The display word of a parameter name ("NAME" -> "Name"); others unchanged.
std::string parameter_display_word(const char* attribute);

// ---- availability ----

// Online: every attachment not here (3) is on the server again (2); offline:
// every one on the server (2) is not here (3). Answers how many changed.
int update_attachment_availability(AttachmentList& attachments, bool online);
