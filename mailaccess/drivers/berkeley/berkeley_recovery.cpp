// Putting a mailbox right after a writer of this program was killed: an append
// cut off half-way is cut back to where it began, and the temporary copies of
// rewrites that never finished are removed. Both run whenever the write lock
// is taken, since whoever made them held that lock until they were done.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/os/commit.h"

namespace {

// Temporary copies this process is writing now (another stream of ours may
// hold the same lock, since the lock belongs to the process).
std::set<std::string>& live_temporaries() {
  static std::set<std::string> names;
  return names;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void commit_directory(const std::string& path) {
  int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  os_commit_file(dir);
  ::close(dir);
}

// Size before an unfinished append, from its note; false when there is none.
bool read_note(const std::string& note, uint64_t* size) {
  int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  *size = value;
  return true;
}

void cut_back_unfinished_append(int fd, const std::string& path) {
  std::string note = berkeley_append_note_name(path);
  uint64_t before = 0;
  if (!read_note(note, &before)) {
    ::unlink(note.c_str());  // an empty or unreadable note: the append never wrote
    return;
  }
  uint64_t size = 0;
  int64_t modified = 0;
  if (berkeley_file_status(fd, &size, &modified) && size > before) {
    if (!berkeley_truncate(fd, before)) return;  // keep the note for the next try
    os_commit_file(fd);
  }
  ::unlink(note.c_str());
  commit_directory(path);
}

void remove_stale_temporaries(const std::string& path) {
  std::string prefix = "." + base_of(path) + ".mivo-";
  std::string dir = directory_of(path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    std::string name = dir + "/" + entry->d_name;
    if (name == berkeley_append_note_name(path) || live_temporaries().count(name)) continue;
    ::unlink(name.c_str());
  }
  ::closedir(d);
}

}  // namespace

std::string berkeley_append_note_name(const std::string& path) {
  return directory_of(path) + "/." + base_of(path) + ".mivo-append";
}

void berkeley_recover_locked(int fd, const std::string& path) {
  cut_back_unfinished_append(fd, path);
  remove_stale_temporaries(path);
}

bool berkeley_note_append(const std::string& path, uint64_t size) {
  std::string note = berkeley_append_note_name(path);
  int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = std::to_string(size) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && os_commit_file(fd) == 0;
  ::close(fd);
  if (ok) commit_directory(path);
  else ::unlink(note.c_str());
  return ok;
}

void berkeley_end_append_note(const std::string& path) {
  ::unlink(berkeley_append_note_name(path).c_str());
}

void berkeley_temporary_in_use(const std::string& name, bool in_use) {
  if (in_use) live_temporaries().insert(name);
  else live_temporaries().erase(name);
}
