// Section "MIME" of the settings file: the open-method table, one MimeEntry per
// number. Qt-free.
#pragma once
#include <string>

#include "shell/app/mime_entry.h"

class IniFile;

inline constexpr const char* mime_section = "MIME";
// Entries beyond this count are not read: the count comes from a file.
inline constexpr int mime_table_max = 1000;

// text cut to MimeEntry::field_max bytes, never inside a UTF-8 character.
std::string mime_field_cut(const std::string& text);

// Empties table, then reads "NumMimeEntry" entries (bounded by mime_table_max);
// a missing key gives "errortype", "errorsubtype", "errorext" or "unknown".
void mime_table_read(const IniFile& ini, MimeTable* table);
// Writes "NumMimeEntry" and the four keys of every entry; keys of higher
// numbers left from a longer table stay in the file.
void mime_table_write(const MimeTable& table, IniFile* ini);

bool mime_table_load(const std::string& path, MimeTable* table);
bool mime_table_save(const std::string& path, const MimeTable& table);
