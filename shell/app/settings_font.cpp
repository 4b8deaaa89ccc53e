/*
 * Loads and saves the message-list font as keys of one settings section. list_font_load and
 * list_font_save open the file and pass an IniFile to list_font_read or list_font_write. The
 * caller keeps a last copy, which list_font_save refreshes so that later writes touch only keys
 * that changed or are missing. Face names are cut the same way on both paths.
 */
#include "shell/app/settings_font.h"

#include "platform/ini_file.h"

namespace {

std::string cut_face(const std::string& name) {
  if (name.size() <= ListFont::face_max) return name;
  size_t end = ListFont::face_max;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Keeps bits 0 to 7 only: 257 gives 1 and -1 gives 255.
uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

void list_font_read(const IniFile& ini, const std::string& section, ListFont* font) {
  font->height = ini.get_int(section, "Height", 0);
  if (font->height == 0) return;
  font->weight = ini.get_int(section, "Weight", 0);
  font->italic = low_byte(ini.get_int(section, "Italic", 0));
  font->underline = low_byte(ini.get_int(section, "Underline", 0));
  font->pitch_and_family = low_byte(ini.get_int(section, "PitchAndFamily", 0));
  font->face_name = cut_face(ini.get_string(section, "FaceName", "System"));
}

void list_font_write(const ListFont& font, const ListFont& last, const std::string& section,
                     IniFile* ini) {
  // A field is written when it differs from the copy, or when the file lacks
  // it (the copy may stem from another file), so the file always ends up
  // holding the font the windows show.
  auto needed = [&](const char* key, bool differs) { return differs || !ini->has_key(section, key); };
  if (needed("Height", font.height != last.height)) ini->set_int(section, "Height", font.height);
  if (font.height == 0) return;
  if (needed("Weight", font.weight != last.weight)) ini->set_int(section, "Weight", font.weight);
  if (needed("Italic", font.italic != last.italic)) ini->set_int(section, "Italic", font.italic);
  if (needed("Underline", font.underline != last.underline))
    ini->set_int(section, "Underline", font.underline);
  if (needed("PitchAndFamily", font.pitch_and_family != last.pitch_and_family))
    ini->set_int(section, "PitchAndFamily", font.pitch_and_family);
  // Both sides are compared after the cut, so names that differ only past face_max count as equal,
  // and the file receives the cut form.
  const std::string face = cut_face(font.face_name);
  if (needed("FaceName", face != cut_face(last.face_name)))
    ini->set_string(section, "FaceName", face);
}

bool list_font_load(const std::string& path, const std::string& section, ListFont* font) {
  IniFile ini;
  const bool ok = ini.load(path);
  list_font_read(ini, section, font);
  return ok;
}

bool list_font_save(const std::string& path, const std::string& section, const ListFont& font,
                    ListFont* last) {
  IniFile ini;
  if (!ini.load(path)) return false;
  list_font_write(font, *last, section, &ini);
  if (!ini.save(path)) return false;
  *last = font;
  return true;
}
