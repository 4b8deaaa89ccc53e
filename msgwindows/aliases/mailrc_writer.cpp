/*
 * Rewrites the mailrc through a temporary file. read_file loads the old text (a missing file is
 * allowed), and rewritten_mailrc keeps the user's lines and puts the program's block after them.
 * write_beside writes the result to a unique file beside the target and commits it. The old file
 * is then copied to .bak, rename puts the new file in place, and commit_directory commits the
 * directory. Any failed step unlinks the temporary file and returns a message, and the mailrc is
 * not touched. copy_file reuses read_file and write_beside, so the backup is also replaced by a
 * rename.
 */
#include "msgwindows/aliases/mailrc_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

// A mailrc (or a file copied) larger than this is not read into memory.
constexpr off_t largest_file = 64L << 20;

// Compares at most strlen(prefix) characters from the start, so a text shorter than the prefix
// never matches: "alias\n" is not an "alias " line.
bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The line without its LF or CR LF.
std::string without_line_end(const std::string& line) {
  size_t end = line.size();
  if (end && line[end - 1] == '\n') --end;
  if (end && line[end - 1] == '\r') --end;
  return line.substr(0, end);
}

bool is_program_line(const std::string& line) {
  // Matching is by prefix, so an "alias " line anywhere in the file counts as the program's, and
  // "# end postrack defaults" also catches the block's end marker; the user marker does not match
  // and stays where it is.
  return starts_with(line, "alias ") || starts_with(line, mailrc_block_start) ||
         starts_with(line, "# end postrack defaults");
}

std::string directory_of(const std::string& path) {
  // With no slash the path is in the current directory; a slash at index 0, as in "/mailrc", gives
  // the root instead of an empty path.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string format(const char* pattern, const std::string& a, const std::string& b = "") {
  // The first snprintf only measures: "%s: %s" with "/x" and "No such file" gives 16, the string
  // is made 16 characters long, and the second call gets size()+1 so its terminator lands in the
  // string's own end slot. A negative count gives an empty string.
  const int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str());
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str());
  return out;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is retried; a write that took no bytes is reported as EIO, so the
    // caller's strerror has a cause.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class ReadResult { ok, missing, failed };

ReadResult read_file(const std::string& path, std::string& data, int& error) {
  // ENOENT is reported on its own as missing, which write_mailrc_file treats as a new file and not
  // as an error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
  }
  struct stat status {};
  // Only a regular file of at most largest_file (64 MiB) is read; the error is EISDIR for a
  // directory, otherwise errno, and EFBIG when errno is zero.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > largest_file) {
    error = S_ISDIR(status.st_mode) ? EISDIR : errno ? errno : EFBIG;
    ::close(fd);
    return ReadResult::failed;
  }
  data.clear();
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return ReadResult::failed;
    }
    if (n == 0) break;
    data.append(block, static_cast<size_t>(n));
    // The size is checked after every block as well, so a file that grows past the limit after
    // fstat still fails with EFBIG.
    if (static_cast<off_t>(data.size()) > largest_file) {
      error = EFBIG;
      ::close(fd);
      return ReadResult::failed;
    }
  }
  ::close(fd);
  return ReadResult::ok;
}

// A new file of a unique name beside target holding data, committed to disk;
// its path, or "" (errno set) when it could not be made or written whole. A
// failed write leaves nothing behind; created tells which step failed.
std::string write_beside(const std::string& target, const std::string& data, bool& created) {
  // mkostemp fills in the X's to give a unique name in target's own directory, so the later rename
  // stays within one file system.
  std::string name = target + ".XXXXXX";
  created = false;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return "";
  created = true;
  bool ok = write_all(fd, data) && fs_commit(fd);
  // The first error is kept: a failed close counts only when the write succeeded, and errno is
  // restored after unlink so the caller reports the original cause.
  int saved = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(name.c_str());
    errno = saved;
    return "";
  }
  return name;
}

void commit_directory(const std::string& path) {
  // Commits the directory so that the rename itself reaches the disk; a directory that cannot be
  // opened is skipped, because the new file is already in place.
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fs_commit(fd);
  ::close(fd);
}

}  // namespace

std::string mailrc_alias_block(const std::vector<MailrcAlias>& aliases) {
  // The block is the start marker, one line per alias in the given order, and the end marker, so
  // two aliases give four lines; names and addresses are written as they are given.
  std::string block = std::string(mailrc_block_start) + "\n";
  for (const MailrcAlias& alias : aliases) block += "alias " + alias.name + " " + alias.addresses + "\n";
  block += std::string(mailrc_block_end) + "\n";
  return block;
}

std::string mailrc_marker_lines() {
  return std::string(mailrc_user_marker) + "\n" + mailrc_changes_marker + "\n";
}

std::string rewritten_mailrc(const std::string& old, const std::vector<MailrcAlias>& aliases) {
  // An existing but empty file gets the marker lines before the block.
  if (old.empty()) return mailrc_marker_lines() + mailrc_alias_block(aliases);
  std::string out;
  out.reserve(old.size() + 256);
  bool user_marker = false, changes_marker = false;
  size_t start = 0;
  while (start < old.size()) {
    size_t end = old.find('\n', start);
    end = end == std::string::npos ? old.size() : end + 1;
    std::string line = old.substr(start, end - start);
    start = end;
    if (is_program_line(line)) continue;
    const std::string bare = without_line_end(line);
    if (bare == mailrc_user_marker) user_marker = true;
    if (bare == mailrc_changes_marker) changes_marker = true;
    // Only the last line can lack its LF; adding one keeps the markers or the block from joining
    // it. CR LF lines are copied unchanged.
    if (line.back() != '\n') line += '\n';
    out += line;
  }
  // If either marker is missing, both are appended. Example: "set x\nalias a b\n" becomes "set
  // x\n", then the two marker lines, then the block.
  if (!user_marker || !changes_marker) out += mailrc_marker_lines();
  return out + mailrc_alias_block(aliases);
}

bool alias_name_writable(const std::string& name) {
  if (name.empty()) return false;
  // Space, control bytes and DEL are refused; bytes from 0x80 up pass, so UTF-8 names can be
  // written.
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

MailrcWriteResult write_mailrc_file(const std::string& path, const std::vector<MailrcAlias>& aliases) {
  MailrcWriteResult result;
  std::string old;
  int error = 0;
  const ReadResult read = read_file(path, old, error);
  if (read == ReadResult::failed) {
    result.message = format("%s: %s", path, std::strerror(error));
    return result;
  }
  const bool missing = read == ReadResult::missing;
  // An existing empty file counts as having no contents: it is rewritten with markers and block
  // but is not backed up.
  const bool had_contents = !missing && !old.empty();
  const std::string contents = missing ? mailrc_alias_block(aliases) : rewritten_mailrc(old, aliases);

  bool created = false;
  const std::string temp = write_beside(path, contents, created);
  if (temp.empty()) {
    // The message for a missing mailrc names the path; otherwise created tells whether making or
    // writing the temporary file failed.
    if (missing)
      result.message = format("Unable to create %s", path);
    else
      result.message = created ? "Error writing temporary file" : "Error creating temporary file";
    return result;
  }
  // The backup is made only after the new file is written in full; if the backup fails, the new
  // file is discarded and the mailrc stays as it was.
  if (had_contents && copy_file(path.c_str(), (path + ".bak").c_str()) != 0) {
    ::unlink(temp.c_str());
    result.message = format("Unable to backup %s", path);
    return result;
  }
  // rename replaces the mailrc in one step, so a reader sees either the old file or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    result.message = format("Unable to write %s", path);
    return result;
  }
  commit_directory(path);
  result.ok = true;
  return result;
}

int copy_file(const char* source, const char* destination, std::string* message) {
  const auto fail = [message](const std::string& text) {
    if (message) *message = text;
    return -1;
  };
  if (!source || !destination) return fail("Cannot open ");
  struct stat status {};
  // A source that does not exist gets the plain "Cannot open" text; any other read failure carries
  // strerror.
  if (::stat(source, &status) != 0) return fail(format("Cannot open %s", source));
  std::string data;
  int error = 0;
  if (read_file(source, data, error) != ReadResult::ok)
    return fail(format("Error opening %s: %s", source, std::strerror(error)));
  bool created = false;
  const std::string temp = write_beside(destination, data, created);
  if (temp.empty()) return fail(format("Error opening %s: %s", destination, std::strerror(errno)));
  if (::rename(temp.c_str(), destination) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return fail(format("Error opening %s: %s", destination, std::strerror(saved)));
  }
  return 0;
}
