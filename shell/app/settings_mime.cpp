/*
 * Reads and writes the MIME open-method table as numbered keys of one section, with a count key
 * saying how many are in use. The load and save wrappers open the file and pass an IniFile to the
 * read and write functions. Every field is cut to MimeEntry::field_max bytes on both paths.
 */
#include "shell/app/settings_mime.h"

#include <algorithm>

#include "platform/ini_file.h"

namespace {

// The key with the number appended, so numbered("mimeext", 12) gives "mimeext12".
std::string numbered(const char* key, int i) { return key + std::to_string(i); }

}  // namespace

std::string mime_field_cut(const std::string& text) {
  if (text.size() <= MimeEntry::field_max) return text;
  size_t end = MimeEntry::field_max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void mime_table_read(const IniFile& ini, MimeTable* table) {
  table->clear();
  // A count of 5000 reads 1000 entries; a negative count reads none because the loop never starts.
  const int n = std::min(ini.get_int(mime_section, "NumMimeEntry", 0), mime_table_max);
  for (int i = 0; i < n; ++i) {
    MimeEntry e;
    e.type = mime_field_cut(ini.get_string(mime_section, numbered("mimetype", i), "errortype"));
    e.subtype =
        mime_field_cut(ini.get_string(mime_section, numbered("mimesubtype", i), "errorsubtype"));
    e.extensions =
        mime_field_cut(ini.get_string(mime_section, numbered("mimeext", i), "errorext"));
    e.open_method =
        mime_field_cut(ini.get_string(mime_section, numbered("mimeopen", i), "unknown"));
    table->push_back(std::move(e));
  }
}

void mime_table_write(const MimeTable& table, IniFile* ini) {
  // The count and the entries both stop at mime_table_max, so a table of 1200 writes 1000 and a
  // later read sees the same 1000.
  const int n = static_cast<int>(std::min(table.size(), static_cast<size_t>(mime_table_max)));
  ini->set_int(mime_section, "NumMimeEntry", n);
  for (int i = 0; i < n; ++i) {
    const MimeEntry& e = table[static_cast<size_t>(i)];
    ini->set_string(mime_section, numbered("mimetype", i), mime_field_cut(e.type));
    ini->set_string(mime_section, numbered("mimesubtype", i), mime_field_cut(e.subtype));
    ini->set_string(mime_section, numbered("mimeext", i), mime_field_cut(e.extensions));
    ini->set_string(mime_section, numbered("mimeopen", i), mime_field_cut(e.open_method));
  }
}

bool mime_table_load(const std::string& path, MimeTable* table) {
  IniFile ini;
  const bool ok = ini.load(path);
  mime_table_read(ini, table);
  return ok;
}

bool mime_table_save(const std::string& path, const MimeTable& table) {
  IniFile ini;
  // A file that cannot be loaded is left untouched and false is answered.
  if (!ini.load(path)) return false;
  mime_table_write(table, &ini);
  return ini.save(path);
}
