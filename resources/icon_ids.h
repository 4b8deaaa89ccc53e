// The ids of every icon, bitmap and cursor the windows draw, and how to get them.
// The pictures are our own SVG drawings in resources/icons/ (icons.qrc).
#pragma once
#include <cstdint>

class QCursor;
class QIcon;
class QPixmap;
class QString;

namespace icon_id {

// The program's own icon (windows, About box).
constexpr int32_t application = 100;

// Message-list status bitmaps, 30 x 17: picked by the list-line icon table.
constexpr int32_t list_not_fetched = 101;            // envelope with a red question mark
constexpr int32_t list_recent = 102;                 // envelope front, address lines, red stamp
constexpr int32_t list_recent_deleted = 103;         // the same, torn
constexpr int32_t list_recent_attach = 104;          // front with the yellow attachment square
constexpr int32_t list_recent_attach_deleted = 105;  // torn front with the square
constexpr int32_t list_unseen = 106;                 // back of a closed envelope
constexpr int32_t list_unseen_deleted = 107;         // torn back
constexpr int32_t list_unseen_attach = 108;          // back with the square
constexpr int32_t list_unseen_attach_deleted = 109;  // torn back with the square
constexpr int32_t list_seen = 110;                   // open envelope with a yellow letter
constexpr int32_t list_seen_deleted = 111;           // torn open envelope
constexpr int32_t list_seen_attach = 112;            // open envelope with the square
constexpr int32_t list_seen_attach_deleted = 113;    // torn open envelope with the square
constexpr int32_t list_first = 101;
constexpr int32_t list_last = 117;                   // 114 to 117 are blank

// Attachment icons, 32 x 32: mail data (messages, mail files) and anything else.
constexpr int32_t attach_mail = 122;
constexpr int32_t attach_other = 123;
// Overlays drawn over an attachment icon: contents on the server (online),
// contents not here (offline).
constexpr int32_t overlay_on_server = 134;
constexpr int32_t overlay_not_here = 135;

// The two frames of the busy cursor, alternated while the network waits.
constexpr int32_t busy_cursor_1 = 2004;
constexpr int32_t busy_cursor_2 = 2005;

// Toolbar buttons (16 x 15) of the mailbox window and the viewer, by command id.
constexpr int32_t tool_previous = 2006;
constexpr int32_t tool_next = 2007;
constexpr int32_t tool_delete = 2008;
constexpr int32_t tool_delete_next = 2009;
constexpr int32_t tool_undelete = 2010;
constexpr int32_t tool_mailboxes = 2011;
constexpr int32_t tool_search = 2110;
constexpr int32_t tool_views = 2111;
constexpr int32_t tool_reply = 32025;

}  // namespace icon_id

// The resource path of an id (":/icons/....svg"), or an empty text for an unknown id.
QString icon_resource_path(int32_t id);

// The picture of an id at its natural size (30 x 17 for list bitmaps, 32 x 32
// for attachment icons and the application icon, 16 x 15 for tools, 32 x 32 for
// cursors); a null pixmap for an unknown id or a blank list bitmap.
QPixmap icon_pixmap(int32_t id);

// The width icon_pixmap(id) has at most, had without drawing it: the natural
// width, 0 for an unknown id or a blank list bitmap.
int icon_natural_width(int32_t id);

// The picture at a given size, drawn from the vector source (sharp at any size).
QPixmap icon_pixmap(int32_t id, int width, int height);

// A QIcon of an id for actions, buttons and windows; empty for an unknown id.
QIcon icon_of(int32_t id);
