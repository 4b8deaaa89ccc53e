// The font for texts that line up in columns (the message list's stock font,
// the Outbox list, the debug log, the MIME table, attachment texts). Whether a
// font is monospaced is judged by its widths, not by fontconfig's word: that
// calls some monospaced fonts proportional, and its "monospace" may name a
// proportional font on a desktop without a monospaced one it prefers.
#pragma once
#include <QFont>
#include <vector>

// True when every printable ASCII character has one advance width in font.
bool fixed_in_fact(const QFont& font);

// The first candidate that is fixed in fact; the first when none is (or an
// empty list gives the default font).
QFont first_fixed_in_fact(const std::vector<QFont>& candidates);

// The system's fixed font when it is fixed in fact, else the first common
// monospaced family that is, at the system fixed font's size.
QFont columns_font();
