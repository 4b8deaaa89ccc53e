// The pane's rules that need no window: sizes and the label, the text under an
// icon, the program an open command names, the hit box, scrolling, which
// commands a selection enables, and the Attachment Info text.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <cstring>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane_logic.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"

namespace {

// The expected strings agree with three steps: plain bytes up to 102, then tenths of a kilobyte
// with a leading space, where the tenth is the size divided by 103 (205 / 103 = 1 gives " .1k",
// 206 / 103 = 2 gives " .2k", 1023 / 103 = 9 gives " .9k"), then whole kilobytes rounded down from
// 1024 on. The largest case, 4294967295 / 1024, is 4194303.99 and is cut to 4194303k.
TEST(AttachFormatSize, StepsAtTheEdges) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 bytes"},  {50, "50 bytes"}, {102, "102 bytes"}, {103, " .1k"}, {205, " .1k"}, {206, " .2k"},
      {926, " .8k"},   {927, " .9k"},   {1023, " .9k"},     {1024, "1k"},  {2047, "1k"},   {2048, "2k"},
      {UINT32_MAX, "4194303k"},
  };
  // Streaming the size names the failing case in the output.
  for (const auto& [size, text] : cases) EXPECT_EQ(format_size(size), text) << size;
}

// The label counts only undeleted attachments: 3 with 1 deleted reads "2 Attachments", and 1 takes
// the singular. The two sizes go through the same formatting as format_size, so 4096 shows as "4k"
// and 300 as " .2k".
TEST(AttachLabel, ShowsTwoDifferentSizesInOneLine) {
  EXPECT_EQ(attachment_label(1, 0, 50, 0, 0), "1 Attachment (50 bytes), 0 Selected (0 bytes)");
  EXPECT_EQ(attachment_label(3, 1, 4096, 1, 300), "2 Attachments (4k), 1 Selected ( .2k)");
  // Every attachment deleted, and a pane without any: no label at all.
  EXPECT_EQ(attachment_label(2, 2, 100, 0, 0), "");
  EXPECT_EQ(attachment_label(0, 0, 0, 0, 0), "");
}

// The name under an icon, measured in the font it is drawn in: whatever the
// fonts of the machine, it fits, begins as the name does and keeps the extension.
TEST(AttachIconLabel, FitsItsWidthCutAtTheEndKeepingTheExtension) {
  // The widths are measured in the font the pane draws labels in, so the limit checked here is the
  // one the drawn label keeps.
  const QFontMetrics metrics(icon_label_font());
  // U+2026, the single-character ellipsis the cut labels are expected to contain.
  const QString ellipsis(QChar(0x2026));
  const int width = 96;
  // The first and third names are UTF-8 bytes, read with fromUtf8; the last two cases have nothing
  // to keep, one with no dot at all and one whose ending is too long.
  struct Case {
    const char* name;
    const char* kept_end;  // what the label ends with when it is cut
  } cases[] = {
      {"\xE4\xBC\x9A\xE8\xAD\xB0\xE8\xB3\x87\xE6\x96\x99_2026\xE5\xB9\xB4"
       "12\xE6\x9C\x88.pdf", ".pdf"},
      {"quarterly_report_final_version_2026.docx", ".docx"},
      {"\xD7\x93\xD7\x95\xD7\x97 \xD7\xA9\xD7\xA0\xD7\xAA\xD7\x99 \xD7\x9C\xD7\xA9\xD7\xA0\xD7\xAA "
       "2026 \xD7\x9E\xD7\x9C\xD7\x90.xlsx", ".xlsx"},
      {"a_name_without_any_extension_that_is_long", ""},
      {"backup.an-ending-far-too-long-to-keep", ""},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    SCOPED_TRACE(c.name);
    // Whatever the machine's fonts, no label may be wider than 96 pixels.
    const QString label = elided_icon_label(name, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(label), width);
    // A name that already fits must come back unchanged, so the cut checks below apply only to
    // names wider than the cell.
    if (metrics.horizontalAdvance(name) <= width) {
      EXPECT_EQ(label, name);
      continue;
    }
    // A cut label holds the ellipsis and starts with the name's first two characters. When
    // kept_end is set, the label ends with the ellipsis followed directly by the extension;
    // otherwise it ends with the ellipsis.
    EXPECT_TRUE(label.contains(ellipsis)) << label.toStdString();
    EXPECT_TRUE(name.startsWith(label.left(2))) << label.toStdString();
    if (*c.kept_end) EXPECT_TRUE(label.endsWith(QString(ellipsis) + c.kept_end)) << label.toStdString();
    else EXPECT_TRUE(label.endsWith(ellipsis)) << label.toStdString();
  }
  // A short name stays whole; where not even the extension fits, the name is cut at its end.
  EXPECT_EQ(elided_icon_label("a.txt", metrics, width), "a.txt");
  // The width is exactly that of ".docx", which leaves no room for the ellipsis plus the
  // extension, so the label must drop the extension and still fit.
  const QString narrow = elided_icon_label("quarterly_report.docx", metrics, metrics.horizontalAdvance(".docx"));
  EXPECT_LE(metrics.horizontalAdvance(narrow), metrics.horizontalAdvance(".docx"));
  EXPECT_FALSE(narrow.endsWith(".docx")) << narrow.toStdString();
}

// The program is the first word of the command, or the quoted path with its quotes removed.
// Arguments such as %1 and switches are dropped, a lone word is kept as it is, and an empty
// command gives an empty program.
TEST(AttachProgramName, CutsArgumentsAndQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"xdg-open %1", "xdg-open"},
      {"\"/opt/My Viewer/viewer\" \"%1\"", "/opt/My Viewer/viewer"},
      {"/usr/bin/gimp /n %1", "/usr/bin/gimp"},
      {"okular", "okular"},
      {"unknown", "unknown"},
      {"", ""},
  };
  for (const auto& [command, program] : cases) EXPECT_EQ(program_of_open_command(command), program) << command;
}

// The arguments are read as the icon's x and y, then the point's. A hit needs a horizontal offset
// from 1 to 99 and a vertical offset below 40: offsets 0 and 100 miss, as does y 40. A point left
// of an icon at x 200 (150) misses.
TEST(AttachHitBox, IsNinetyNineByThirtyNinePixels) {
  EXPECT_TRUE(icon_hit(0, 0, 1, 1));
  EXPECT_TRUE(icon_hit(0, 0, 99, 39));
  EXPECT_FALSE(icon_hit(0, 0, 100, 20));
  EXPECT_FALSE(icon_hit(0, 0, 0, 20));
  EXPECT_FALSE(icon_hit(0, 0, 50, 40));
  EXPECT_TRUE(icon_hit(200, 0, 250, 20));
  EXPECT_FALSE(icon_hit(200, 0, 150, 20));
}

// The range is ten positions per attachment, here 0..30. The step is how far the position actually
// moved. At either end it is 0, and a thumb drag from 5 to 20 gives 15.
TEST(AttachScroll, StaysInsideTheRangeWithoutMovingAtTheEnds) {
  // Three attachments: positions 0 .. 30.
  EXPECT_EQ(scroll_move(ScrollCode::line_right, 29, 0, 3).position, 30);
  EXPECT_EQ(scroll_move(ScrollCode::line_right, 29, 0, 3).step, 1);
  const ScrollMove past = scroll_move(ScrollCode::line_right, 30, 0, 3);
  EXPECT_EQ(past.position, 30);
  EXPECT_EQ(past.step, 0);
  const ScrollMove before = scroll_move(ScrollCode::line_left, 0, 0, 3);
  EXPECT_EQ(before.position, 0);
  EXPECT_EQ(before.step, 0);
  const ScrollMove thumb = scroll_move(ScrollCode::thumb_track, 5, 20, 3);
  EXPECT_EQ(thumb.position, 20);
  EXPECT_EQ(thumb.step, 15);
  // A thumb position past the range (80) is clamped to the end, 30.
  EXPECT_EQ(scroll_move(ScrollCode::thumb_track, 5, 80, 3).position, 30);
  // A code the function does not handle leaves the position alone and reports no step.
  EXPECT_EQ(scroll_move(ScrollCode::other, 7, 0, 3).step, 0);
}

// Open, Save As, Info, Print and View as Text need exactly one selected attachment; Fetch needs at
// least one.
TEST(AttachCommandStates, OneSelectedForMostAnyForFetch) {
  EXPECT_FALSE(pane_command_states(0).single);
  EXPECT_FALSE(pane_command_states(0).fetch);
  EXPECT_TRUE(pane_command_states(1).single);
  EXPECT_TRUE(pane_command_states(1).fetch);
  EXPECT_FALSE(pane_command_states(2).single);
  EXPECT_TRUE(pane_command_states(2).fetch);
}

// A part structure as the library holds it, with its own strings.
struct PartFixture {
  std::string subtype = "OCTET-STREAM";
  std::string description = "the data";
  std::string name_attr = "NAME", name_value = "data.bin";
  std::string odd_attr = "X-LONG-PARAMETER-NAME-FROM-THE-SENDER", odd_value = "v";
  PARAMETER odd{odd_attr.data(), odd_value.data(), nullptr};
  // Two parameters in a list: name, then odd, then nullptr.
  PARAMETER name{name_attr.data(), name_value.data(), &odd};
  BODY body{};
  PartFixture() {
    body.type = TYPE_APPLICATION;
    body.encoding = ENC_BASE64;
    body.subtype = subtype.data();
    body.description = description.data();
    body.parameter = &name;
    // 3000 differs from the 4100 the Attachment is built with, so the expected text shows which
    // source the size is taken from.
    body.bytes = 3000;
    body.lines = 0;
  }
};

TEST(AttachInfoText, ComesFromThePartWhileTheSessionKnowsIt) {
  Attachment a("data.bin", TYPE_APPLICATION, "OCTET-STREAM", false, 4100, "2", false, false, nullptr, nullptr);
  a.open_command = "xdg-open %1";
  a.state = ATTACH_ON_SERVER;
  PartFixture part;
  // With a part given, Size, Description, Encoding and the Parameters come from the BODY. Labels
  // are right-aligned in a 12-character field before ": ". Parameter names use the same field, and
  // the long name runs past it with no padding.
  const std::string text = attachment_info_text(a, &part.body);
  EXPECT_EQ(text,
            "        Name: data.bin\r\n"
            "        Size: 3000 bytes\r\n"
            " Description: the data\r\n"
            "        Type: APPLICATION\r\n"
            "     Subtype: OCTET-STREAM\r\n"
            "    Encoding: BASE64\r\n"
            " Open Method: xdg-open %1\r\n"
            "      Cached: FALSE\r\n"
            "  Parameters:\r\n"
            "        Name = data.bin\r\n"
            "X-LONG-PARAMETER-NAME-FROM-THE-SENDER = v\r\n");
  // With a line count set and a text type, a second line under Size gives the lines, indented 14
  // spaces to line up with the values.
  part.body.lines = 12;
  part.body.type = TYPE_TEXT;
  part.body.encoding = ENC_QUOTED_PRINTABLE;
  const std::string lines = attachment_info_text(a, &part.body);
  EXPECT_NE(lines.find("        Size: 3000 bytes\r\n              12 lines\r\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("    Encoding: QUOTEDPRINTABLE\r\n"), std::string::npos);
}

// Without a part, the name, size and description come from the Attachment, and the Encoding and
// Parameters lines are left out. Cached reads TRUE here and FALSE above, following the
// constructor's fourth argument.
TEST(AttachInfoText, FallsBackOnTheAttachmentWhenThePartIsGone) {
  Attachment a("report.pdf", TYPE_APPLICATION, "PDF", true, 2048, "3", false, false, "quarterly", nullptr);
  a.open_command = "unknown";
  const std::string text = attachment_info_text(a, nullptr);
  EXPECT_EQ(text,
            "        Name: report.pdf\r\n"
            "        Size: 2048 bytes\r\n"
            " Description: quarterly\r\n"
            "        Type: APPLICATION\r\n"
            "     Subtype: PDF\r\n"
            " Open Method: unknown\r\n"
            "      Cached: TRUE\r\n");
}

TEST(AttachInfoText, NamesEveryTypeAndEncoding) {
  // Each text ends in CRLF. A type value outside the named ones (9) and ENC_UUENCODE both come out
  // as UNKNOWN.
  EXPECT_STREQ(body_type_text(TYPE_OTHER), "OTHER\r\n");
  EXPECT_STREQ(body_type_text(9), "UNKNOWN\r\n");
  EXPECT_STREQ(body_encoding_text(ENC_OTHER), "OTHER\r\n");
  EXPECT_STREQ(body_encoding_text(ENC_UUENCODE), "UNKNOWN\r\n");
  // A lowercase word gets a capital first letter only; an all-uppercase word stays as it is.
  EXPECT_EQ(parameter_display_word("access-type"), "Access-type");
  EXPECT_EQ(parameter_display_word("FORMAT"), "FORMAT");
}

// Four attachments, one in each state.
TEST(AttachAvailability, SwapsOnServerAndNotHereOnly) {
  AttachmentList list;
  for (int32_t state : {ATTACH_AT_SESSION, ATTACH_HERE, ATTACH_ON_SERVER, ATTACH_NOT_HERE}) {
    auto a = std::make_unique<Attachment>("x", TYPE_TEXT, "PLAIN", false, 1, "2", false, false, nullptr, nullptr);
    a->state = state;
    list.append(std::move(a));
  }
  // With false, only ON_SERVER turns into NOT_HERE. The count returned is the number changed, here
  // 1, because index 3 was already NOT_HERE.
  EXPECT_EQ(update_attachment_availability(list, false), 1);
  EXPECT_EQ(list.at(2).state, ATTACH_NOT_HERE);
  EXPECT_EQ(list.at(3).state, ATTACH_NOT_HERE);
  // With true, both NOT_HERE entries become ON_SERVER (2 changed), and AT_SESSION and HERE are
  // left untouched both ways.
  EXPECT_EQ(update_attachment_availability(list, true), 2);
  EXPECT_EQ(list.at(0).state, ATTACH_AT_SESSION);
  EXPECT_EQ(list.at(1).state, ATTACH_HERE);
  EXPECT_EQ(list.at(2).state, ATTACH_ON_SERVER);
  EXPECT_EQ(list.at(3).state, ATTACH_ON_SERVER);
}

}  // namespace

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "msgwindows/attach/attach_draw.h"

namespace {

// A 4×1 source drawn at (1, 1) on a 6×2 target filled with (200, 0, 0).
TEST(AttachTransparentBitmap, LeavesTheTransparentColourOut) {
  QImage source(4, 1, QImage::Format_RGB32);
  source.setPixel(0, 0, qRgb(255, 255, 255));
  source.setPixel(1, 0, qRgb(0, 0, 255));
  source.setPixel(2, 0, qRgb(255, 255, 255));
  source.setPixel(3, 0, qRgb(0, 0, 0));
  const QPixmap bitmap = QPixmap::fromImage(source);
  QImage target(6, 2, QImage::Format_RGB32);
  target.fill(qRgb(200, 0, 0));
  {
    QPainter painter(&target);
    draw_transparent_bitmap(painter, bitmap, 1, 1, QColor(255, 255, 255));
  }
  // Both white pixels leave the fill showing; blue and black are copied at their offset positions.
  EXPECT_EQ(target.pixel(1, 1), qRgb(200, 0, 0)) << "white is transparent";
  EXPECT_EQ(target.pixel(2, 1), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(3, 1), qRgb(200, 0, 0));
  EXPECT_EQ(target.pixel(4, 1), qRgb(0, 0, 0));
  EXPECT_EQ(target.pixel(1, 0), qRgb(200, 0, 0)) << "nothing outside the bitmap";
  EXPECT_EQ(bitmap.toImage().pixel(0, 0), qRgb(255, 255, 255)) << "the bitmap itself is unchanged";
}

}  // namespace
