/*
 * Provides the pieces for private copies of attachments. There is a per-user directory under the
 * program directory, checked and forced to mode 0700, and names built from a sanitised stem, a
 * random number and the last extension. temp_copy_path joins these into a path, and write_new_file
 * or replace_file fill it, always as a newly created file.
 */
#include "msgwindows/attach/attach_temp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

#include "mailaccess/os/utf8_text.h"
#include "platform/app_directory.h"

namespace {

bool is_replaced(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  static const char* const special = "`'!@#$%^&*()|~? \"<>[]{};,/\\";
  return std::strchr(special, static_cast<char>(c)) != nullptr && c != 0;
}

}  // namespace

std::string attachment_temp_directory() {
  const std::string base = app_directory();
  if (base.empty()) return "";
  const std::string dir = base + "/attachments";
  // An existing entry is accepted here and checked next; lstat makes a symbolic link fail the
  // directory test, and a directory of another user is refused.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat status {};
  // Only a real directory of our own will do, never a link to somewhere else.
  if (::lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) return "";
  if ((status.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return "";
  return dir;
}

void sanitize_file_name(std::string& text) {
  for (char& c : text)
    if (is_replaced(static_cast<unsigned char>(c))) c = '_';
}

std::string temp_name_extension(const std::string& name) {
  // The last extension names the type ("x.tar.gz" is gzip data, "x.pdf.exe" a
  // program): a program chosen by extension must get the file as what it is.
  constexpr size_t longest_extension = 16;
  const size_t dot = name.rfind('.');
  // No dot, or a dot at the end, gives "TMP"; "report.tar.gz" gives "gz", and a longer extension
  // is cut to 16 characters.
  if (dot == std::string::npos || dot + 1 == name.size()) return "TMP";
  const std::string_view after = std::string_view(name).substr(dot + 1);
  std::string extension(after.substr(0, utf8_cut_chars(after, longest_extension)));
  for (char& c : extension)
    if (c == '.') c = '_';
  return extension;
}

std::string temp_name_stem(const std::string& name) {
  // Three characters, not bytes: a file name is never left with half a character.
  std::string stem = utf8_lower(std::string_view(name).substr(0, utf8_cut_chars(name, 3)));
  for (char& c : stem)
    if (c == '.') c = '_';
  return stem;
}

uint32_t unpredictable_number() {
  uint32_t value = 0;
  // A short or failed getrandom read falls back to std::random_device; clearing the top bit keeps
  // the number within 31 bits.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = device();
  }
  return value & 0x7FFFFFFFu;
}

std::string temp_copy_path(const std::string& directory, const std::string& stem, uint32_t number,
                           const std::string& extension, bool compressed) {
  // Compressed copies ignore the extension: "/d", "rep", 42, "pdf" gives "/d/rep42.pdf", or
  // "/d/rep42.Z".
  return directory + "/" + stem + std::to_string(number) + "." + (compressed ? std::string("Z") : extension);
}

bool nothing_at(const std::string& path) {
  struct stat status {};
  // Any lstat error other than ENOENT, such as no permission, counts as something there.
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

FileWriteFailure write_new_file(const std::string& path, const char* data, size_t size, std::string& error) {
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, is already at path; that is
  // reported as create.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return FileWriteFailure::create;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write returning 0 is treated as EIO so the loop cannot spin forever.
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(path.c_str());
      return FileWriteFailure::write;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    ::unlink(path.c_str());
    return FileWriteFailure::write;
  }
  return FileWriteFailure::none;
}

FileWriteFailure replace_file(const std::string& path, const char* data, size_t size, std::string& error) {
  // ENOENT means nothing to remove; any other unlink error stops before creating.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return FileWriteFailure::create;
  }
  return write_new_file(path, data, size, error);
}
