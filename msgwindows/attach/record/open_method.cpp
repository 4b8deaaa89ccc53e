// How an attachment finds its data type and the program that opens it: the
// desktop's association of the name's extension, then the application's MIME
// table, by extension or by MIME type.
#include <strings.h>

#include <cctype>

#include "mailaccess/rfc822/mime.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_hooks.h"

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The text after the name's last '.', lower-cased; none without a '.' or after a trailing one.
std::optional<std::string> extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  return extension;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An entry's open method replaces the command unless it says it knows none.
bool names_a_command(const MimeEntry& entry) {
  return !entry.open_method.empty() && !same(entry.open_method, "unknown");
}

const MimeEntry* entry_for_extension(const MimeTable& table, const std::string& extension) {
  const std::string key = lowered(extension);
  for (const MimeEntry& entry : table)
    if (entry.extensions.find(key) != std::string::npos) return &entry;
  return nullptr;
}

}  // namespace

void Attachment::lookup_open_method() {
  mime_table = &installed_mime_table();
  check_compressed();
  if (mime_data_type)
    open_method_by_type(*mime_data_type);
  else
    open_method_by_extension(display_name);
  // A part without a name the desktop knows (an HTML-only mail's "HTML") opens
  // with the desktop's application for its MIME type, as any other type does.
  if (open_command == "unknown" && subtype && !subtype->empty()) {
    std::string mime = std::string(rfc822_body_type_name(body_type)) + "/" + *subtype;
    for (char& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::optional<FileAssociation> association = lookup_file_association(mime)) {
      data_type = association->file_class;
      open_command = association->open_command.value_or("unknown");
    }
  }
  if (description.empty()) description = data_type ? *data_type : display_name;
  if (!subtype) mime_type_from_data_type();
}

void Attachment::open_method_from_desktop(const std::optional<std::string>& extension) {
  std::optional<FileAssociation> association;
  if (extension) association = lookup_file_association(*extension);
  if (association) {
    data_type = association->file_class;
    open_command = association->open_command.value_or("unknown");
  } else {
    data_type = "unknown";
    open_command = "unknown";
  }
  large_icon_id = small_icon_id = file_data_icon_id;
}

void Attachment::open_method_by_extension(const std::string& name) {
  const std::optional<std::string> extension = extension_of(name);
  open_method_from_desktop(extension);
  if (!extension) return;
  const MimeTable& table = mime_table ? *mime_table : installed_mime_table();
  if (const MimeEntry* entry = entry_for_extension(table, *extension)) {
    body_type = mime_body_type(entry->type.c_str());
    subtype = entry->subtype;
    data_type = entry->subtype;
    if (names_a_command(*entry)) open_command = entry->open_method;
  }
}

void Attachment::open_method_by_type(const std::string& type_name) {
  if (same(type_name, "mail-message") || same(type_name, "mail-file")) {
    large_icon_id = small_icon_id = mail_data_icon_id;
    open_command = "notepad";
    data_type = type_name;
    return;
  }
  const std::optional<std::string> extension = extension_of(display_name);
  open_method_from_desktop(extension);
  const MimeTable& table = mime_table ? *mime_table : installed_mime_table();
  if (extension) {
    if (const MimeEntry* entry = entry_for_extension(table, *extension)) {
      data_type = entry->subtype;
      if (names_a_command(*entry)) open_command = entry->open_method;
    }
  }
  // A match of the MIME type itself wins over the extension's.
  const std::string own_subtype = subtype.value_or("");
  for (const MimeEntry& entry : table) {
    if (mime_body_type(entry.type.c_str()) != body_type || !same(entry.subtype, own_subtype.c_str())) continue;
    data_type = entry.subtype;
    if (names_a_command(entry)) open_command = entry.open_method;
    break;
  }
}
