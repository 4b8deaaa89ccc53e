/*
 * Turns saved views to and from the text of the views file, and replaces that file on disk.
 * views_file_read checks the file with stat, reads it whole under a size cap and hands the text to
 * views_file_parse. views_file_rewrite renders entries with views_file_text, writes them to a
 * freshly created temporary file and renames it over the target. The two control-character helpers
 * screen names and expressions before they are written, so each view stays on one line.
 */
#include "msgwindows/search/language/views_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace {

// The largest views file read: far above any list of views a user keeps, it
// bounds what a damaged or foreign file can make us hold.
constexpr uint64_t max_views_file_size = 16u * 1024u * 1024u;

// Bytes below 0x20 and DEL; the mark byte 0x03 is among them.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The message shown to the user, e.g. "Cannot create <path>.tmp: " followed by the system text for
// err.
std::string reason(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Writes all of data, retrying short writes and interrupted calls.
bool write_all(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts no bytes sets no errno, so EIO is set to give the caller's reason a
      // cause.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ViewsFileEntry views_file_separator_entry() { return ViewsFileEntry{"", views_file_separator, true}; }

// For example, name "Work" with expression "FROM x" gives "Work", the mark byte, "FROM x" and LF;
// a separator gives the mark byte, the separator text and LF.
std::string views_file_line(const ViewsFileEntry& entry) {
  std::string line;
  if (!entry.separator) line = entry.name;
  line += views_file_mark;
  line += entry.separator ? std::string(views_file_separator) : entry.expression;
  line += '\n';
  return line;
}

std::string views_file_text(const std::vector<ViewsFileEntry>& entries) {
  std::string text;
  for (const ViewsFileEntry& e : entries) text += views_file_line(e);
  return text;
}

std::vector<ViewsFileEntry> views_file_parse(std::string_view text, const std::function<void(size_t)>& progress) {
  std::vector<ViewsFileEntry> entries;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    const size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // Each line is reported with its line end, so the reported lengths add up to the length of the
    // text.
    if (progress) progress(line.size());
    // The line end comes off only when it is there: a last line without one
    // keeps its last character.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // CR comes off only after LF, so "a\r\n" gives "a", and a line holding only CR ends up empty
    // and is skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The name ends at the first mark byte; any later mark bytes stay in the expression.
    const size_t mark = line.find(views_file_mark);
    if (mark == std::string_view::npos) continue;
    ViewsFileEntry e;
    e.name = std::string(line.substr(0, mark));
    e.expression = std::string(line.substr(mark + 1));
    // A line with an empty name and any other expression is read as an ordinary view with an empty
    // name.
    e.separator = e.name.empty() && e.expression == views_file_separator;
    entries.push_back(std::move(e));
  }
  return entries;
}

ViewsFileStatus views_file_read(const std::string& path, std::vector<ViewsFileEntry>* entries,
                                const std::function<void(size_t)>& progress, uint64_t* size) {
  // Outputs are reset first, so on every failure the caller sees no entries and a size of 0.
  if (entries) entries->clear();
  if (size) *size = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? ViewsFileStatus::missing : ViewsFileStatus::unreadable;
  // Directories, devices and oversized files are turned away before they are opened.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_views_file_size) return ViewsFileStatus::unreadable;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ViewsFileStatus::unreadable;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ViewsFileStatus::unreadable;
    }
    if (n == 0) break;
    // The cap is checked again while reading, because the file can grow after the stat.
    if (text.size() + static_cast<size_t>(n) > max_views_file_size) {
      ::close(fd);
      return ViewsFileStatus::unreadable;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The size reported is the number of bytes actually read, not the size stat gave.
  if (size) *size = text.size();
  std::vector<ViewsFileEntry> read = views_file_parse(text, progress);
  if (entries) *entries = std::move(read);
  return ViewsFileStatus::ok;
}

std::string views_file_temp_path(const std::string& path) { return path + ".tmp"; }

bool views_file_rewrite(const std::string& path, const std::vector<ViewsFileEntry>& entries, std::string* error) {
  const std::string temp = views_file_temp_path(path);
  std::string ignored;
  // When the caller wants no reason, reasons go to a local string, so the code below can assign
  // one without checking.
  std::string& why = error ? *error : ignored;
  why.clear();
  // A temporary file left by an earlier run is never added to: it goes first,
  // and the new one is created exclusively.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    why = reason("Cannot remove", temp, errno);
    return false;
  }
  // O_EXCL refuses a file that appeared after the unlink, and O_NOFOLLOW refuses a symbolic link;
  // the new file is readable only by its owner.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = reason("Cannot create", temp, errno);
    return false;
  }
  bool ok = write_all(fd, views_file_text(entries));
  if (!ok) why = reason("Cannot write", temp, errno);
  if (ok && !fs_commit(fd)) {
    why = reason("Cannot write", temp, errno);
    ok = false;
  }
  // A close error counts only when nothing failed earlier, so the first reason is the one kept.
  if (::close(fd) != 0 && ok) {
    why = reason("Cannot write", temp, errno);
    ok = false;
  }
  // The rename happens only after the data is written and committed, and it replaces the old file
  // in one step.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    why = reason("Cannot replace", path, errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Each control byte becomes a blank, so the length stays the same.
std::string views_file_clean_expression(std::string_view expression) {
  std::string out(expression);
  for (char& c : out)
    if (is_control(static_cast<unsigned char>(c))) c = ' ';
  return out;
}

bool view_name_has_control(std::string_view name) {
  for (char c : name)
    if (is_control(static_cast<unsigned char>(c))) return true;
  return false;
}
