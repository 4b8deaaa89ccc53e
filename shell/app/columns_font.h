// The font for texts that line up in columns (the message list's stock font,
// the Outbox list, the debug log, the MIME table, attachment texts). Whether a
// font is monospaced is judged by its widths, not by fontconfig's word: that
// calls some monospaced fonts proportional, and its "monospace" may name a
// proportional font on a desktop without a monospaced one it prefers.
#pragma once
#include <QFont>

// The system's fixed font when every printable ASCII character has one width
// in it, else the first common monospaced family that has, at the system
// fixed font's size; the system's font when none has.
QFont columns_font();
