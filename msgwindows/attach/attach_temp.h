// Private copies of attachments: the directory they go in, the names they get
// and how they are written. Nothing here needs a window.
//
// Copies live in a directory of their own under the program directory, mode
// 0700, with names no other program can guess; a copy is always a new file
// (exclusive creation, links never followed), mode 0600.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// app_directory()/attachments, made 0700 (and tightened to 0700 when it
// exists); "" when it cannot be had as a directory of ours.
std::string attachment_temp_directory();

// Replaces in place every character that a file name or a command line could
// take for something else by '_': backquote, apostrophe, ! @ # $ % ^ & * ( ) | ~ ?,
// blank, double quote, < > [ ] { } ; comma, the separators '/' and '\' and
// every control byte.
void sanitize_file_name(std::string& text);

// The parts of a copy's name: the three characters after the first '.' with
// '.' made '_' ("TMP" without a '.'), and the first three characters lowered
// with '.' made '_'.
std::string temp_name_extension(const std::string& name);
std::string temp_name_stem(const std::string& name);

// A number from the system's entropy source, 0 to 2147483647.
uint32_t unpredictable_number();

// "dir/stemNUMBER.ext", or "dir/stemNUMBER.Z" for a compressed copy.
std::string temp_copy_path(const std::string& directory, const std::string& stem, uint32_t number,
                           const std::string& extension, bool compressed);

// Why writing a file failed.
enum class FileWriteFailure { none, create, write };

// Creates path as a new file (exclusively, not through a link, mode 0600) and
// writes size bytes of data into it; on failure nothing is left at path and
// error holds the system's text.
FileWriteFailure write_new_file(const std::string& path, const char* data, size_t size, std::string& error);

// Removes whatever is at path (a link itself, not its target), then write_new_file.
FileWriteFailure replace_file(const std::string& path, const char* data, size_t size, std::string& error);

// True when nothing (not even a dangling link) is at path.
bool nothing_at(const std::string& path);
