// Loaders of the program's pictures and cursors from the compiled-in icons.
#include "resources/cursors.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>
#include <QImage>
#include <QImageReader>

#include "resources/icon_ids.h"

// The icons live in a static library; naming the resource keeps the linker from
// dropping it. (Outside any namespace, as the resource macro needs.)
static void load_icon_resources() {
  // A function-local static runs the lambda once, so the resource is registered only on the first
  // call.
  static const bool loaded = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)loaded;
}

namespace {

// width and height give each icon's natural size, the default for icon_pixmap and icon_of.
struct IconEntry {
  int32_t id;
  const char* file;
  int width;
  int height;
};

constexpr IconEntry entries[] = {
    {icon_id::application, "application", 32, 32},
    {icon_id::list_not_fetched, "list-not-fetched", 30, 17},
    {icon_id::list_recent, "list-recent", 30, 17},
    {icon_id::list_recent_deleted, "list-recent-deleted", 30, 17},
    {icon_id::list_recent_attach, "list-recent-attach", 30, 17},
    {icon_id::list_recent_attach_deleted, "list-recent-attach-deleted", 30, 17},
    {icon_id::list_unseen, "list-unseen", 30, 17},
    {icon_id::list_unseen_deleted, "list-unseen-deleted", 30, 17},
    {icon_id::list_unseen_attach, "list-unseen-attach", 30, 17},
    {icon_id::list_unseen_attach_deleted, "list-unseen-attach-deleted", 30, 17},
    {icon_id::list_seen, "list-seen", 30, 17},
    {icon_id::list_seen_deleted, "list-seen-deleted", 30, 17},
    {icon_id::list_seen_attach, "list-seen-attach", 30, 17},
    {icon_id::list_seen_attach_deleted, "list-seen-attach-deleted", 30, 17},
    {icon_id::attach_mail, "attach-mail", 32, 32},
    {icon_id::attach_other, "attach-other", 32, 32},
    {icon_id::overlay_on_server, "overlay-on-server", 32, 32},
    {icon_id::overlay_not_here, "overlay-not-here", 32, 32},
    {icon_id::busy_cursor_1, "busy-1", 32, 32},
    {icon_id::busy_cursor_2, "busy-2", 32, 32},
    {icon_id::tool_previous, "tool-previous", 16, 15},
    {icon_id::tool_next, "tool-next", 16, 15},
    {icon_id::tool_delete, "tool-delete", 16, 15},
    {icon_id::tool_delete_next, "tool-delete-next", 16, 15},
    {icon_id::tool_undelete, "tool-undelete", 16, 15},
    {icon_id::tool_mailboxes, "tool-mailboxes", 16, 15},
    {icon_id::tool_search, "tool-search", 16, 15},
    {icon_id::tool_views, "tool-views", 16, 15},
    {icon_id::tool_reply, "tool-reply", 16, 15},
};

// Linear search of the table; an unknown id yields null, which every caller turns into an empty
// result.
const IconEntry* find_entry(int32_t id) {
  for (const IconEntry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

QString icon_resource_path(int32_t id) {
  const IconEntry* entry = find_entry(id);
  return entry ? QStringLiteral(":/icons/%1.svg").arg(QLatin1String(entry->file)) : QString();
}

int icon_natural_width(int32_t id) {
  const IconEntry* entry = find_entry(id);
  return entry ? entry->width : 0;
}

QPixmap icon_pixmap(int32_t id) {
  const IconEntry* entry = find_entry(id);
  return entry ? icon_pixmap(id, entry->width, entry->height) : QPixmap();
}

QPixmap icon_pixmap(int32_t id, int width, int height) {
  const QString path = icon_resource_path(id);
  if (path.isEmpty() || width <= 0 || height <= 0) return QPixmap();
  // The key includes the size, so each requested size of an icon is rendered and cached
  // separately.
  const QString key = QStringLiteral("mivo-icon-%1-%2x%3").arg(id).arg(width).arg(height);
  QPixmap pixmap;
  // A cache hit avoids registering resources and decoding the file again.
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  load_icon_resources();
  // Rendered from the vector source at the size asked for, so it is sharp at any size.
  QImageReader reader(path);
  // Scaling in the reader renders the vector source directly at the requested size instead of
  // stretching a bitmap.
  reader.setScaledSize(QSize(width, height));
  const QImage image = reader.read();
  if (image.isNull()) return QPixmap();
  pixmap = QPixmap::fromImage(image);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon icon_of(int32_t id) {
  const IconEntry* entry = find_entry(id);
  if (!entry) return QIcon();
  load_icon_resources();
  // Drawn from the vector source at whatever size a toolbar or window asks for.
  QIcon icon(icon_resource_path(id));
  // The fallback adds rendered pixmaps only when the icon yields neither listed sizes nor a pixmap
  // at the natural size.
  if (icon.availableSizes().isEmpty() && icon.pixmap(entry->width, entry->height).isNull()) {
    // Adds 1x and 2x renderings, e.g. 16x15 and 32x30 for a toolbar icon.
    for (const int scale : {1, 2}) icon.addPixmap(icon_pixmap(id, entry->width * scale, entry->height * scale));
  }
  return icon;
}

QCursor busy_cursor(int32_t id) {
  // Any id other than the two busy frames gives the standard wait cursor, as does a frame that
  // fails to render.
  if (id != icon_id::busy_cursor_1 && id != icon_id::busy_cursor_2) return QCursor(Qt::WaitCursor);
  const QPixmap picture = icon_pixmap(id);
  if (picture.isNull()) return QCursor(Qt::WaitCursor);
  // The hotspot is the picture's centre, e.g. (16, 16) for a 32x32 frame.
  return QCursor(picture, picture.width() / 2, picture.height() / 2);
}
