// Where Save As writes an attachment: the ".Z" rule for compressed contents,
// the destination check (nothing there, a file to overwrite after a question,
// a directory to save into under the attachment's name, anything else refused)
// and the write itself. No windows: the command asks the questions.
#pragma once
#include <string>

// The path a compressed attachment is saved under: ".Z" appended unless the
// path already ends in it (paths of two characters or fewer always get it).
std::string compressed_save_path(const std::string& path);

// The name an attachment is saved under inside a directory: the display name
// without any path part ("/" and "\"), control bytes or a leading dot run that
// would name "." or ".."; an empty result becomes "attachment".
std::string safe_save_name(const std::string& display_name);
inline constexpr const char* fallback_save_name = "attachment";

enum class SaveVerdict { write = 0, error = 1, question = 2 };

struct SaveDestination {
  SaveVerdict verdict = SaveVerdict::write;
  std::string path;     // where to write
  std::string message;  // the error text or the question; empty for write
};

// The destination for an attachment named display_name at the chosen path:
// nothing there: write; a regular file: "File %s exists. Overwrite?"; a
// directory: the same checks on "<dir>/<safe name>" ("Cannot create" for
// anything but a file there); anything else: "Cannot create %s".
SaveDestination save_destination(const std::string& path, const std::string& display_name);

// Writes data to path, replacing a file there (a symbolic link at the path is
// replaced, never followed); a failed write leaves the old file whole. Also
// writes a message saved from the viewer. Empty on success, else the error text.
std::string write_attachment_file(const std::string& path, const std::string& data);
