// Section "MSLFont" of the settings file: the message-list font of every
// mailbox window, as the fields of a platform font description. Qt-free.
#pragma once
#include <cstdint>
#include <string>

class IniFile;

inline constexpr const char* list_font_section = "MSLFont";

struct ListFont {
  static constexpr size_t face_max = 31;
  int32_t height = 0;  // 0: the stock fixed-pitch font
  int32_t weight = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t pitch_and_family = 0;
  std::string face_name;  // at most face_max bytes

  bool operator==(const ListFont&) const = default;
};

// Reads "Height"; when it is 0 nothing else is read and the other fields keep
// their values. Otherwise the rest follow ("FaceName" defaults to "System").
void list_font_read(const IniFile& ini, const std::string& section, ListFont* font);
// Writes "Height" when it differs from last; when the new height is 0 nothing
// more; else each other field that differs from last. A field the section
// lacks is written too.
void list_font_write(const ListFont& font, const ListFont& last, const std::string& section,
                     IniFile* ini);

bool list_font_load(const std::string& path, const std::string& section, ListFont* font);
// last := font only when the file was written.
bool list_font_save(const std::string& path, const std::string& section, const ListFont& font,
                    ListFont* last);
