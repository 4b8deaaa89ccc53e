/*
 * Answers the attachment record's file association lookup from Qt's MIME database and the
 * freedesktop files on disk. An extension is turned into its first MIME type by file name. For
 * that type, the mimeapps.list files are read in order, then the defaults.list files. The first
 * listed desktop id whose .desktop entry is installed, not hidden and has an Exec gives the
 * command. When the exact type has none, its aliases and then its ancestor types are tried in
 * turn. Every directory comes from the XDG environment variables, with the standard fallbacks, and
 * is read again on each lookup.
 */
#include "msgwindows/attach/file_associations.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Limits on what is read from the desktop's files.
constexpr std::streamsize longest_file = 1 << 20;
// read_lines treats a file over 1 MiB as empty, and entry_command treats an entry whose converted
// command is over 4096 bytes as unusable.
constexpr size_t longest_command = 4096;

// A variable that is unset and one set to the empty string both give the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// With HOME unset this is empty, so the fallbacks become "/.local/share" and "/.config", which
// still pass directory_list's absolute-path test.
std::string home() { return env_or("HOME", ""); }

// The absolute directories of a colon-separated list (relative ones do not count).
std::vector<std::string> directory_list(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The "<=" also visits the piece after a final colon. For example, "/usr/share::rel:/opt" yields
  // "/usr/share" and "/opt", while the empty piece and "rel" are dropped.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') out.push_back(dir);
    start = end + 1;
  }
  return out;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> desktop_names() {
  std::vector<std::string> names;
  const std::string list = env_or("XDG_CURRENT_DESKTOP", "");
  size_t start = 0;
  // Empty pieces are skipped and each name is lowercased, so "GNOME:Unity" gives "gnome" and
  // "unity" for the desktop-specific list names.
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(lowered(list.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> application_dirs() {
  std::vector<std::string> dirs;
  // The user's data directory comes first, so a user's entry with the same desktop id shadows an
  // installed one in entry_command.
  for (const std::string& dir : directory_list(env_or("XDG_DATA_HOME", home() + "/.local/share")))
    dirs.push_back(dir + "/applications");
  for (const std::string& dir : directory_list(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
    dirs.push_back(dir + "/applications");
  return dirs;
}

// The association lists in the order the desktop consults them.
std::vector<std::string> mimeapps_files() {
  // The order is config home, then config dirs, then the application dirs, and desktop-specific
  // lists come before the generic one in each. With XDG_CURRENT_DESKTOP=KDE and defaults, the
  // first files are ~/.config/kde-mimeapps.list and then ~/.config/mimeapps.list. Every
  // defaults.list comes after all of them.
  std::vector<std::string> dirs = directory_list(env_or("XDG_CONFIG_HOME", home() + "/.config"));
  for (const std::string& dir : directory_list(env_or("XDG_CONFIG_DIRS", "/etc/xdg"))) dirs.push_back(dir);
  for (const std::string& dir : application_dirs()) dirs.push_back(dir);
  const std::vector<std::string> desktops = desktop_names();
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    for (const std::string& desktop : desktops) files.push_back(dir + "/" + desktop + "-mimeapps.list");
    files.push_back(dir + "/mimeapps.list");
  }
  for (const std::string& dir : application_dirs()) files.push_back(dir + "/defaults.list");
  return files;
}

// The lines of a small text file; empty when it is missing or too large.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  // The size is measured before reading, so an oversized file is skipped whole rather than cut
  // short; a failed tellg (-1) is rejected too.
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  if (size < 0 || size > longest_file) return lines;
  in.seekg(0);
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends give the same keys and values as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The value of key in group of an ini-style desktop file.
std::optional<std::string> entry_value(const std::vector<std::string>& lines, const std::string& group,
                                       const std::string& key, bool fold_key_case) {
  // The group header must match exactly, case included, and any other header ends the group. A key
  // matches after its trailing spaces are cut, the value loses its leading spaces, and the first
  // match wins.
  bool in_group = false;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[" + group + "]";
      continue;
    }
    if (!in_group) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (fold_key_case ? lowered(name) == lowered(key) : name == key) {
      size_t start = equals + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return std::nullopt;
}

// A desktop entry string value with its escapes undone.
std::string unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end is kept, and an unknown escape keeps its character, so "\\;"
    // gives ";" and "\\\\" gives one backslash.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The command of an installed, usable desktop entry.
std::optional<std::string> entry_command(const std::string& desktop_id) {
  // The id is joined to each directory path, so empty ids, ids with "..", and absolute ids are
  // refused before any file is opened.
  if (desktop_id.empty() || desktop_id.find("..") != std::string::npos || desktop_id[0] == '/')
    return std::nullopt;
  // The first directory that holds a readable, non-empty file with this id decides. A hidden or
  // Exec-less entry there returns nullopt rather than letting a later directory answer.
  for (const std::string& dir : application_dirs()) {
    std::vector<std::string> lines = read_lines(dir + "/" + desktop_id);
    if (lines.empty()) continue;
    const std::string group = "Desktop Entry";
    if (entry_value(lines, group, "Hidden", false).value_or("") == "true") return std::nullopt;
    const std::optional<std::string> exec = entry_value(lines, group, "Exec", false);
    if (!exec || exec->empty()) return std::nullopt;
    // The value is unescaped first and then its field codes are converted, so "firefox %u" becomes
    // "firefox %1".
    std::string command = command_from_desktop_exec(unescaped(*exec));
    if (command.empty() || command.size() > longest_command) return std::nullopt;
    return command;
  }
  return std::nullopt;
}

std::optional<std::string> default_for_exact_type(const std::string& mime_type) {
  // If every id a file lists is unusable, the next file in order still gets its turn.
  for (const std::string& file : mimeapps_files()) {
    const std::vector<std::string> lines = read_lines(file);
    if (lines.empty()) continue;
    const std::optional<std::string> ids = entry_value(lines, "Default Applications", mime_type, true);
    if (!ids) continue;
    size_t start = 0;
    // The value is a semicolon list. For "a.desktop;b.desktop;" a is tried, then b, and the
    // trailing ";" ends the loop.
    while (start < ids->size()) {
      size_t end = ids->find(';', start);
      if (end == std::string::npos) end = ids->size();
      if (std::optional<std::string> command = entry_command(ids->substr(start, end - start))) return command;
      start = end + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

// Tracing "foo --new %U %i": "%U" becomes "%1" and "%i" is dropped, which leaves "foo --new %1 ",
// and the trim gives "foo --new %1". For "%f %F", only the first code places "%1".
std::string command_from_desktop_exec(const std::string& exec) {
  std::string out;
  bool file_placed = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    // A lone "%" at the end is copied as it stands.
    if (exec[i] != '%' || i + 1 == exec.size()) {
      out += exec[i];
      continue;
    }
    const char code = exec[++i];
    if (code == '%') {
      out += '%';
    } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
      if (!file_placed) out += "%1";
      file_placed = true;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<std::string> desktop_default_command(const std::string& mime_type) {
  if (mime_type.empty()) return std::nullopt;
  // The exact type is tried first; aliases and ancestors are tried only after it yields nothing.
  if (std::optional<std::string> command = default_for_exact_type(mime_type)) return command;
  QMimeDatabase database;
  const QMimeType type = database.mimeTypeForName(QString::fromStdString(mime_type));
  // A name the MIME database does not know ends the search, with no alias or ancestor step.
  if (!type.isValid()) return std::nullopt;
  QStringList others = type.aliases();
  others += type.allAncestors();
  for (const QString& other : others)
    if (std::optional<std::string> command = default_for_exact_type(other.toStdString())) return command;
  return std::nullopt;
}

std::optional<FileAssociation> desktop_file_association(const std::string& extension) {
  if (extension.empty()) return std::nullopt;
  // A '/' marks a MIME type passed in place of an extension. It becomes the file class as given,
  // and there is no xdg-open fallback, so no default means nullopt.
  if (extension.find('/') != std::string::npos) {
    // a MIME type ("text/html"): the desktop's default application for it, if it has one
    std::optional<std::string> command = desktop_default_command(extension);
    if (!command) return std::nullopt;
    FileAssociation association;
    association.file_class = extension;
    association.open_command = command;
    return association;
  }
  QMimeDatabase database;
  // The database matches "file.<ext>" by its glob patterns, so "pdf" is looked up as "file.pdf".
  // Only the first of several matching types is used.
  const QList<QMimeType> types = database.mimeTypesForFileName(QStringLiteral("file.") + QString::fromStdString(extension));
  if (types.isEmpty() || !types.front().isValid()) return std::nullopt;
  FileAssociation association;
  association.file_class = types.front().name().toStdString();
  association.open_command = desktop_default_command(association.file_class);
  // xdg-open is offered only when it is on PATH. Otherwise the association carries the file class
  // with no open command.
  if (!association.open_command && !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    association.open_command = "xdg-open %1";
  return association;
}

// This replaces whatever lookup was installed before; the previous one returned by the installer
// is dropped.
void install_desktop_file_associations() { install_file_association_lookup(desktop_file_association); }
