// The program's own cursors.
#pragma once
#include <cstdint>

class QCursor;

// A cursor from one of our cursor pictures (icon_id::busy_cursor_1 or _2),
// hot spot in its centre; any other id gives the platform's wait cursor.
QCursor busy_cursor(int32_t id);
