/*
 * Builds and draws the cell of one attachment. The constructor takes a desktop theme icon from the
 * program in the open command and falls back to the stored icon id. draw paints the selection, the
 * picture, a state overlay and a fitted name, at the layout position less the scroll. Clicks
 * change the selected flag and report each change to the pane as +1 or -1. install_attach_icons
 * registers, once per process, the factory the attachment record calls to make these icons, and
 * attachment_icon leads back from an attachment to its Icon.
 */
#include "msgwindows/attach/attach_icon.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <mutex>

#include "mailaccess/core/callbacks.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/attach_pane_logic.h"
#include "msgwindows/attach/record/attachment.h"
#include "resources/icon_ids.h"

namespace {

// The picture of the program that opens the attachment: the desktop's icon of
// that name, as the file manager would show it.
QIcon program_icon(const std::string& program) {
  // Empty and "unknown" mean no program, so the caller falls back to the stored icon id.
  if (program.empty() || program == "unknown") return {};
  std::string base = program;
  // Only the last path component is looked up, so "/usr/bin/gimp" becomes the theme name "gimp"; a
  // name ending in '/' leaves nothing, and so no icon.
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  if (base.empty()) return {};
  return QIcon::fromTheme(QString::fromStdString(base));
}

// The longest ending kept as the name's extension, its dot included.
constexpr int longest_extension = 8;
// Room left free at each side of a name, so neighbouring names never touch.
constexpr int label_gap = 2;

}  // namespace

QFont icon_label_font() {
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(10);
  font.setWeight(QFont::Normal);
  return font;
}

QString elided_icon_label(const QString& name, const QFontMetrics& metrics, int width) {
  // A name that fits is returned unchanged, whatever its extension.
  if (metrics.horizontalAdvance(name) <= width) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // dot > 0 keeps a name such as ".profile", whose only dot starts it, out of this branch. The
  // ending with its dot may be at most 8 characters, so "report.pdf" keeps ".pdf", while
  // "a.verylongext" (12 from the dot) is elided plainly.
  if (dot > 0 && name.size() - dot <= longest_extension) {
    const QString extension = name.mid(dot);
    const QString ellipsis(QChar(0x2026));
    // Some of the name must show before the extension, or the extension alone says little.
    const int room = width - metrics.horizontalAdvance(extension);
    // The stem must have room for at least two ellipsis widths; otherwise the plain right elision
    // below is used.
    if (room >= 2 * metrics.horizontalAdvance(ellipsis)) {
      const QString stem = metrics.elidedText(name.left(dot), Qt::ElideRight, room);
      const QString label = stem + extension;
      // The extension-keeping label is dropped when the stem has shrunk to one character or the
      // ellipsis alone, or when the joined text still overflows; the whole name is then elided at
      // its right end.
      if (stem.size() > 1 && stem != ellipsis && metrics.horizontalAdvance(label) <= width) return label;
    }
  }
  return metrics.elidedText(name, Qt::ElideRight, width);
}

Icon::Icon(Attachment* owner, int32_t large_icon_id, int32_t small_icon_id) : attachment(owner) {
  program = program_of_open_command(owner ? owner->open_command : std::string());
  mm_trace(nullptr, program.c_str());
  large_icon = program_icon(program);
  if (large_icon.isNull()) large_icon = icon_of(large_icon_id);
  small_icon = icon_of(small_icon_id);
}

Icon::~Icon() = default;

void Icon::on_click(int code) {
  // Clicks are ignored on an icon without an attachment or on a part whose contents are not here,
  // so such a selection never changes.
  if (!attachment || attachment->state == ATTACH_NOT_HERE) return;
  if (code == toggle_code) {
    if (selected)
      unselect();
    else
      select();
  } else if (code == open_code) {
    // Opening selects first, so the pane's count includes the part being opened. select does not
    // test the flag itself; on_click does, so a click changes the count by at most one.
    if (!selected) select();
    attachment->executeOpenMethod();
  }
}

void Icon::select() {
  selected = true;
  if (attachment && attachment->pane) attachment->pane->selection_changed(+1);
}

void Icon::unselect() {
  selected = false;
  if (attachment && attachment->pane) attachment->pane->selection_changed(-1);
}

void Icon::draw(QPainter& painter, int32_t scroll_position) {
  using namespace icon_cell;
  // Each scroll step moves the cell left by scroll_unit pixels; draw_x keeps where it was drawn.
  draw_x = layout_x - scroll_unit * scroll_position;
  draw_y = 0;
  const int x = draw_x;
  const int y = draw_y;
  const QPalette palette = attachment && attachment->pane ? attachment->pane->palette() : QPalette();
  if (selected)
    painter.fillRect(QRect(QPoint(x + select_left, y + select_top), QPoint(x + select_right - 1, y + select_bottom - 1)),
                     palette.color(QPalette::Highlight));
  const QRect picture(x + icon_x, y + icon_y, icon_size, icon_size);
  large_icon.paint(&painter, picture);
  // An Icon without an attachment draws as if the contents were here, so no overlay is painted.
  const int32_t state = attachment ? attachment->state : ATTACH_HERE;
  if (state == ATTACH_ON_SERVER)
    icon_of(icon_id::overlay_on_server).paint(&painter, picture);
  else if (state == ATTACH_NOT_HERE)
    icon_of(icon_id::overlay_not_here).paint(&painter, picture);
  const QFont font = icon_label_font();
  painter.setFont(font);
  painter.setPen(palette.color(QPalette::WindowText));
  const QString name = QString::fromStdString(attachment ? attachment->display_name : std::string());
  // The label box is inset by label_gap on both sides, so the name has to fit in width less 4
  // pixels.
  const QRect cell(x + label_gap, y + label_top, width - 2 * label_gap, label_bottom - label_top);
  painter.drawText(cell, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                   elided_icon_label(name, QFontMetrics(font, painter.device()), cell.width()));
}

void Icon::redraw() {
  if (attachment && attachment->pane) attachment->pane->draw_icons();
}

// dynamic_cast gives null both when the attachment has no icon and when its icon is of another
// AttachmentIconBase kind.
Icon* attachment_icon(const Attachment& attachment) { return dynamic_cast<Icon*>(attachment.icon.get()); }

void install_attach_icons() {
  static std::once_flag once;
  // call_once means that calling this again installs nothing new.
  std::call_once(once, [] {
    install_attachment_icon_factory([](Attachment& attachment, bool at_origin) -> std::unique_ptr<AttachmentIconBase> {
      auto icon = std::make_unique<Icon>(&attachment, attachment.large_icon_id, attachment.small_icon_id);
      if (at_origin) icon->draw_x = icon->draw_y = 0;
      return icon;
    });
  });
}
