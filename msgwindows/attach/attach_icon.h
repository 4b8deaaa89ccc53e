// One attachment drawn in its pane: a 32 x 32 picture (the opening program's
// icon, else the attachment's own), an overlay while the contents are on the
// server or not here, the name under it, and the selection.
#pragma once
#include <QFont>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <string>

#include "msgwindows/attach/record/attachment_hooks.h"

class Attachment;
class QFontMetrics;
class QPainter;

class Icon : public AttachmentIconBase {
 public:
  // Click codes of on_click.
  static constexpr int toggle_code = 11;
  static constexpr int open_code = 12;

  // Looks the program's icon up from the attachment's open command.
  Icon(Attachment* attachment, int32_t large_icon_id, int32_t small_icon_id);
  ~Icon() override;
  virtual const char* class_name() const { return "Icon"; }

  // 11 toggles the selection, 12 selects and opens; nothing for an attachment
  // whose contents are not here.
  void on_click(int code);
  void select();
  void unselect();
  // Draws at the layout position less the pane's scroll, and remembers where.
  void draw(QPainter& painter, int32_t scroll_position);
  // Asks the pane to draw this icon again (after a fetch changed its state).
  void redraw();

  QIcon large_icon;
  QIcon small_icon;
  bool selected = false;
  Attachment* attachment = nullptr;  // not owned: the attachment owns its icon
  int32_t cell_height = 40;
  int32_t cell_width = 40;
  int32_t draw_x = 0;
  int32_t draw_y = 0;
  int32_t layout_x = 0;
  int32_t layout_y = 0;
  // The program the open command names (traced when the icon is made).
  std::string program;
};

// The name under an icon, made to fit width: whole when it fits, else cut at
// its end with an ellipsis, keeping the extension (".pdf") where there is
// room for some of the name before it.
QString elided_icon_label(const QString& name, const QFontMetrics& metrics, int width);
// The font of the names under the icons.
QFont icon_label_font();

// The icon of an attachment, or null when it has none (no pane made one).
Icon* attachment_icon(const Attachment& attachment);

// Installs the maker of attachment icons into the attachment record (once).
void install_attach_icons();
