// What the attachment record needs from the program around it, as hooks the
// program installs: the desktop's file associations, the application's MIME
// table and the maker of attachment icons. With nothing installed the record
// still works: no association, an empty table, no icon.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app/mime_entry.h"

class Attachment;

// How the desktop knows files of one extension.
struct FileAssociation {
  std::string file_class;                   // the desktop's name of the file type
  std::optional<std::string> open_command;  // how the desktop opens such a file, when it says
};

// Answers the association of an extension (given without its dot), or nullopt
// when the desktop does not know the extension.
using FileAssociationLookup = std::function<std::optional<FileAssociation>(const std::string& extension)>;

// Installs lookup (an empty function: none) and answers the one installed before.
FileAssociationLookup install_file_association_lookup(FileAssociationLookup lookup);
// The installed lookup's answer; nullopt when none is installed.
std::optional<FileAssociation> lookup_file_association(const std::string& extension);

// The application's MIME table (not owned; null: an empty table).
void install_mime_table(const MimeTable* table);
const MimeTable& installed_mime_table();

// Base of the icon that draws an attachment in its pane; the attachment owns it.
class AttachmentIconBase {
 public:
  virtual ~AttachmentIconBase() = default;
};

// Base of the stand-alone window that shows a multipart attachment's children;
// the attachment destroys it when it goes.
class AttachmentWindowBase {
 public:
  virtual ~AttachmentWindowBase() = default;
};

// Makes the icon of an attachment; at_origin places it at 0,0, otherwise the
// pane's next layout places it.
using AttachmentIconFactory = std::function<std::unique_ptr<AttachmentIconBase>(Attachment& attachment, bool at_origin)>;
AttachmentIconFactory install_attachment_icon_factory(AttachmentIconFactory factory);
std::unique_ptr<AttachmentIconBase> make_attachment_icon(Attachment& attachment, bool at_origin);
