/*
 * Holds three process-wide slots: the file association lookup, the MIME table and the icon
 * factory. Each lives in a function-local static, so it exists on first use. Installers swap in a
 * new value and return the old one. While nothing is installed, users get nullopt, an empty table
 * or a null icon.
 */
#include "msgwindows/attach/record/attachment_hooks.h"

#include <utility>

namespace {

FileAssociationLookup& association_lookup() {
  static FileAssociationLookup lookup;
  return lookup;
}

const MimeTable*& mime_table_pointer() {
  static const MimeTable* table = nullptr;
  return table;
}

AttachmentIconFactory& icon_factory() {
  static AttachmentIconFactory factory;
  return factory;
}

}  // namespace

FileAssociationLookup install_file_association_lookup(FileAssociationLookup lookup) {
  return std::exchange(association_lookup(), std::move(lookup));
}

std::optional<FileAssociation> lookup_file_association(const std::string& extension) {
  const FileAssociationLookup& lookup = association_lookup();
  if (!lookup) return std::nullopt;
  return lookup(extension);
}

void install_mime_table(const MimeTable* table) { mime_table_pointer() = table; }

const MimeTable& installed_mime_table() {
  // One shared empty table stands in, so callers get a reference even before install_mime_table.
  static const MimeTable empty;
  const MimeTable* table = mime_table_pointer();
  return table ? *table : empty;
}

AttachmentIconFactory install_attachment_icon_factory(AttachmentIconFactory factory) {
  return std::exchange(icon_factory(), std::move(factory));
}

std::unique_ptr<AttachmentIconBase> make_attachment_icon(Attachment& attachment, bool at_origin) {
  const AttachmentIconFactory& factory = icon_factory();
  if (!factory) return nullptr;  // built with the attachment panes
  return factory(attachment, at_origin);
}
