/*
 * Keeps an INI document as a list of raw lines, each classified as blank or comment, section
 * header or key line, with the index of the header it falls under, so untouched lines are written
 * back byte for byte. Lookups go through find_section then find_key, which scans only the lines
 * owned by that first matching header. Every edit that adds or removes lines reclassifies the
 * whole list, since stored header indices shift. load records the path and text it read so save
 * can skip an unchanged write, and save replaces the file through a locked temporary, a rename and
 * a directory commit.
 */
#include "platform/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace {

// Null means plain write(2); set only through ini_set_write_function and read on every chunk
// write_all writes.
IniWriteFunction g_write = nullptr;

ssize_t write_bytes(int fd, const void* data, size_t size) {
  return g_write ? g_write(fd, data, size) : ::write(fd, data, size);
}

// Only space and tab count as blanks, so trimming never touches a CR or other control byte.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Both ends are trimmed from the same pair of indices, e.g. " \ta b " gives b=2, e=5 and "a b"; an
// all-blank string gives "".
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// ASCII-only folding, independent of the C locale, so names with other bytes compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length is checked first, so "Mail" and "mail" match but "mail" and "mails" never reach the loop.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool same_key(const std::string& a, const std::string& b, IniKeyMatch match) {
  return match == IniKeyMatch::exact ? a == b : same_name(a, b);
}

// A value, key or section name never carries a line end into the file: that
// would add lines (and keys) of its own.
std::string one_line(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// Loops because write may accept only part of the data; EINTR retries, and a zero return counts as
// failure so the loop cannot spin forever.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write_bytes(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "name" gives ".", "/name" gives "/", "/a/b" gives "/a".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A value that would lose blanks at its ends when read back (or that looks
// quoted itself) is written between double quotes.
bool needs_quotes(const std::string& v) {
  if (v.empty()) return false;
  if (is_blank(v.front()) || is_blank(v.back())) return true;
  // A value such as "x" in quotes is wrapped again, so unquoted strips only the outer pair and
  // returns it with its quotes.
  return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

// Strips one pair only, after trimming, so a value written as needs_quotes made it reads back
// exactly.
std::string unquoted(std::string v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// A settings file that is a symbolic link (to a file kept elsewhere) is
// written where the link points, so the link stays and its target changes.
std::string link_target(const std::string& path) {
  std::string at = path;
  // The 40-hop bound ends a link loop; the last path reached is then returned as it stands.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may be cut short, so the walk stops at the link itself.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return at;
    target.resize(static_cast<size_t>(n));
    // A relative target is resolved against the directory holding the link, not the current
    // directory.
    at = target[0] == '/' ? target : directory_of(at) + "/" + target;
  }
  return at;
}

// Temporaries are named path + ".new." + six characters, the pattern remove_stale_temporaries
// matches by length and prefix.
const char* const temp_infix = ".new.";
constexpr size_t temp_suffix_length = 6;  // mkstemp's XXXXXX

// A writer holds a lock on its temporary file until the rename, so one that
// nobody locks was left by a writer that was killed.
void remove_stale_temporaries(const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string prefix = base_of(path) + temp_infix;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // Only names of exactly prefix length plus six are considered, so other files beginning with the
  // prefix are left alone.
  while (const dirent* entry = ::readdir(d)) {
    if (std::strlen(entry->d_name) != prefix.size() + temp_suffix_length ||
        std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
      continue;
    const std::string stale = dir + "/" + entry->d_name;
    // O_NOFOLLOW keeps a link with a matching name from being opened, and O_NONBLOCK keeps a FIFO
    // from blocking the open.
    const int fd = ::open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Removed only when it is a regular file owned by this user and the non-blocking lock
    // succeeds, meaning no live writer holds it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(stale.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

// Affects every later save in the process until it is called again with null.
void ini_set_write_function(IniWriteFunction fn) { g_write = fn; }

// Resets every derived field first, so reclassifying a line after an edit leaves no stale name or
// value position.
void IniFile::classify(Line* line, int current_header) const {
  line->section = current_header;
  line->is_header = false;
  line->name.clear();
  line->value_at = 0;
  const std::string t = trim(line->raw);
  if (t.empty() || t[0] == ';' || t[0] == '#') return;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    line->is_header = true;
    // Without a closing bracket the rest of the line is taken as the name, so "[mail" names the
    // section "mail".
    line->name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return;
  }
  // The split is made on the untrimmed raw line, so value_at indexes raw directly; "  k = v" gives
  // name "k" and value_at 5.
  const size_t eq = line->raw.find('=');
  if (eq == std::string::npos) return;
  line->name = trim(line->raw.substr(0, eq));
  // A line like "=v" keeps value_at 0, which every caller treats as not a key line.
  if (!line->name.empty()) line->value_at = eq + 1;
}

void IniFile::parse(const std::string& text) {
  lines_.clear();
  loaded_path_.reset();
  // Remembers whether the last line had its own LF; an empty text counts as ending in one.
  final_newline_ = text.empty() || text.back() == '\n';
  size_t at = 0;
  int header = -1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Line line;
    line.raw = text.substr(at, end - at);
    // Only a CR directly before the LF is dropped, which makes CR LF and LF files parse alike.
    if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
    classify(&line, header);
    // The header's own index is recorded after classify, so the header line itself carries the
    // previous section.
    if (line.is_header) header = static_cast<int>(lines_.size());
    lines_.push_back(std::move(line));
    at = end + 1;
  }
}

// The document is cleared before anything can fail, so every false return leaves it empty.
bool IniFile::load(const std::string& path) {
  lines_.clear();
  loaded_path_.reset();
  final_newline_ = true;
  // Non-blocking so a FIFO in its place cannot hang the start-up; no effect on a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A missing file succeeds with an empty document; any other open error fails.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // The size is checked before reading and again while reading, since the file may grow between
  // the two.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > file_max) {
    ::close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > file_max) {  // grew while being read
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  parse(text);
  // Recorded only after a complete read, so save's skip applies only to text actually loaded from
  // that path.
  loaded_path_ = path;
  loaded_text_ = text;
  return true;
}

// Joins lines with LF whatever ending they were read with; only the last line's LF depends on
// final_newline_.
std::string IniFile::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].raw;
    if (i + 1 < lines_.size() || final_newline_) out += '\n';
  }
  return out;
}

bool IniFile::save(const std::string& path_in) const {
  const std::string out = text();
  // Nothing changed since the file was read: it is not written again.
  if (loaded_path_ && *loaded_path_ == path_in && loaded_text_ == out) return true;
  const std::string path = link_target(path_in);
  const std::string dir = directory_of(path);
  if (!fs_is_directory(dir) && !fs_mkdir_all(dir, 0700)) return false;
  remove_stale_temporaries(path);
  std::string temp = path + temp_infix + std::string(temp_suffix_length, 'X');
  // mkstemp replaces the trailing six X characters in place, so temp then holds the real name used
  // for the rename and cleanup.
  const int fd = mkstemp(temp.data());  // created 0600
  if (fd < 0) return false;
  // The lock marks the temporary as in use; its result is not checked.
  flock(fd, LOCK_EX);  // held until the close, after the rename
  bool ok = write_all(fd, out) && fchmod(fd, 0600) == 0 && fs_commit(fd);
  if (!ok || !fs_rename(temp, path)) {
    // errno is kept across unlink and close so the caller sees the cause of the failure, not of
    // the cleanup.
    const int saved = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  ::close(fd);
  // Commit the rename itself.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or commit the directory does not fail the save, since the rename has already
  // happened.
  if (dfd >= 0) {
    fs_commit(dfd);
    ::close(dfd);
  }
  return true;
}

// Returns the first header of that name; keys under later headers with the same name are never
// found.
int IniFile::find_section(const std::string& section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].is_header && same_name(lines_[i].name, section)) return static_cast<int>(i);
  return -1;
}

// Scanning stops at the first line owned by another header, so only the section's own lines are
// searched.
int IniFile::find_key(int header, const std::string& key, IniKeyMatch match) const {
  if (header < 0) return -1;
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.section != header || l.is_header) break;
    if (l.value_at > 0 && same_key(l.name, key, match)) return static_cast<int>(i);
  }
  return -1;
}

bool IniFile::has_section(const std::string& section) const { return find_section(section) >= 0; }

bool IniFile::has_key(const std::string& section, const std::string& key, IniKeyMatch match) const {
  return find_key(find_section(section), key, match) >= 0;
}

std::string IniFile::get_string(const std::string& section, const std::string& key,
                                const std::string& fallback, IniKeyMatch match) const {
  const int at = find_key(find_section(section), key, match);
  if (at < 0) return fallback;
  const Line& l = lines_[static_cast<size_t>(at)];
  // The value runs from just after "=" to the end of the line, then is trimmed and unquoted.
  return unquoted(l.raw.substr(l.value_at));
}

int32_t IniFile::get_int(const std::string& section, const std::string& key,
                         int32_t fallback) const {
  const int at = find_key(find_section(section), key, IniKeyMatch::any_case);
  if (at < 0) return fallback;
  const Line& l = lines_[static_cast<size_t>(at)];
  const std::string& s = l.raw;
  size_t i = l.value_at;
  while (i < s.size() && is_blank(s[i])) ++i;
  // An empty or all-blank value gives the fallback; a value without digits, such as "abc", reaches
  // the loop and gives 0.
  if (i == s.size()) return fallback;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // The running value is capped at 2147483648 so long digit strings cannot overflow and
    // "-2147483648" still reaches INT32_MIN; "99999999999" ends as INT32_MAX.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

void IniFile::set_string(const std::string& section_in, const std::string& key_in,
                         const std::string& value_in, IniKeyMatch match) {
  const std::string section = one_line(section_in);
  const std::string key = one_line(key_in);
  std::string value = one_line(value_in);
  if (needs_quotes(value)) value = '"' + value + '"';
  int header = find_section(section);
  const int at = find_key(header, key, match);
  if (at >= 0) {
    Line& l = lines_[static_cast<size_t>(at)];
    // Keeps the original key spelling and everything up to and including "=", so " Key = old"
    // becomes " Key =new".
    l.raw = l.raw.substr(0, l.value_at) + value;
    return;
  }
  Line line;
  line.raw = key + "=" + value;
  // A missing section is appended with its key at the end of the file, even when the key lookup
  // used a differently cased name.
  if (header < 0) {
    Line head;
    head.raw = "[" + section + "]";
    lines_.push_back(std::move(head));
    lines_.push_back(std::move(line));
    final_newline_ = true;
  } else {
    // After the section's last line that is not blank, so blank lines that
    // separate it from the next section stay where they are.
    size_t insert = static_cast<size_t>(header) + 1;
    // Example: header at 0, "a=1" at 1, blank at 2, header at 3; insert moves to 2, so the new key
    // goes before the blank line.
    for (size_t i = insert; i < lines_.size() && lines_[i].section == header && !lines_[i].is_header; ++i)
      if (!trim(lines_[i].raw).empty()) insert = i + 1;
    // Adding after the last line makes the new last line end with LF.
    if (insert == lines_.size()) final_newline_ = true;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
  }
  // Line positions moved: recompute which section each line belongs to.
  int current = -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    classify(&lines_[i], current);
    if (lines_[i].is_header) current = static_cast<int>(i);
  }
}

void IniFile::set_int(const std::string& section, const std::string& key, int32_t value) {
  set_string(section, key, std::to_string(value));
}

bool IniFile::remove_key(const std::string& section, const std::string& key, IniKeyMatch match) {
  const int header = find_section(section);
  bool removed = false;
  // Each pass searches again from the section start, because erasing shifts every later index.
  for (int at = find_key(header, key, match); at >= 0; at = find_key(header, key, match)) {
    lines_.erase(lines_.begin() + at);
    removed = true;
    int current = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
      classify(&lines_[i], current);
      if (lines_[i].is_header) current = static_cast<int>(i);
    }
  }
  return removed;
}

std::vector<std::string> IniFile::keys(const std::string& section, IniKeyMatch match) const {
  std::vector<std::string> out;
  const int header = find_section(section);
  if (header < 0) return out;
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.section != header || l.is_header) break;
    // Comment, blank and unnamed lines carry value_at 0 and are skipped.
    if (l.value_at == 0) continue;
    bool seen = false;
    // Checks every earlier key, so only the first spelling met in file order is kept.
    for (const std::string& k : out) seen = seen || same_key(k, l.name, match);
    if (!seen) out.push_back(l.name);
  }
  return out;
}

// ---- the profile functions over a file on disk ----

std::string ini_read_profile_string(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& fallback) {
  IniFile ini;
  // A load failure leaves an empty document, so the fallback is returned.
  ini.load(path);
  return ini.get_string(section, key, fallback);
}

int32_t ini_read_profile_int(const std::string& path, const std::string& section,
                             const std::string& key, int32_t fallback) {
  IniFile ini;
  // As for strings: an unreadable file reads as the fallback.
  ini.load(path);
  return ini.get_int(section, key, fallback);
}

bool ini_write_profile_string(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value) {
  IniFile ini;
  // A file that exists but cannot be read is not replaced by one holding a single key.
  if (!ini.load(path)) return false;
  ini.set_string(section, key, value);
  return ini.save(path);
}

bool ini_write_profile_int(const std::string& path, const std::string& section,
                           const std::string& key, int32_t value) {
  return ini_write_profile_string(path, section, key, std::to_string(value));
}

bool ini_delete_profile_key(const std::string& path, const std::string& section,
                            const std::string& key) {
  IniFile ini;
  if (!ini.load(path)) return false;
  // A missing key succeeds without rewriting the file.
  if (!ini.remove_key(section, key)) return true;
  return ini.save(path);
}
