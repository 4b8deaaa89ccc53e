// Whether a font lines texts up in columns, judged by what it draws: whatever
// fontconfig says of the font, a row of narrow characters must be exactly as
// wide as a row of wide ones.
#pragma once
#include <QFont>
#include <string>

namespace mivo_test {

// "" when rows of "i", "M", "W", "0", "." and " " all measure the same in font;
// otherwise the family and the widths, for a failure message.
std::string columns_differ(const QFont& font);

}  // namespace mivo_test
