#include "msgwindows/attach/attach_save_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "shell/app/message_box.h"

namespace {

bool ends_with_dot_z(const std::string& path) {
  return path.size() > 2 && path.compare(path.size() - 2, 2, ".Z") == 0;
}

std::string exists_question(const std::string& path) {
  return text_hook("File ") + path + text_hook(" exists. Overwrite?");
}

std::string error_text(const char* what, const std::string& path, int error) {
  return std::string(text_hook(what)) + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string compressed_save_path(const std::string& path) {
  return ends_with_dot_z(path) ? path : path + ".Z";
}

std::string safe_save_name(const std::string& display_name) {
  std::string name = display_name;
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  // "." and ".." would name the directory itself or its parent.
  if (clean.find_first_not_of('.') == std::string::npos) clean.clear();
  return clean.empty() ? fallback_save_name : clean;
}

SaveDestination save_destination(const std::string& path, const std::string& display_name) {
  SaveDestination d;
  d.path = path;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return d;  // nothing there: write
    d.verdict = SaveVerdict::error;
    d.message = text_hook("Cannot create ") + path;
    return d;
  }
  if (S_ISREG(status.st_mode)) {
    d.verdict = SaveVerdict::question;
    d.message = exists_question(path);
    return d;
  }
  if (!S_ISDIR(status.st_mode)) {
    d.verdict = SaveVerdict::error;
    d.message = text_hook("Cannot create ") + path;
    return d;
  }
  // Into the directory, under a name that cannot leave it.
  d.path = path + (path.empty() || path.back() == '/' ? "" : "/") + safe_save_name(display_name);
  struct stat inside {};
  if (::lstat(d.path.c_str(), &inside) != 0) {
    if (errno == ENOENT) return d;
    d.verdict = SaveVerdict::error;
    d.message = text_hook("Cannot create");
    return d;
  }
  if (S_ISREG(inside.st_mode)) {
    d.verdict = SaveVerdict::question;
    d.message = exists_question(d.path);
    return d;
  }
  d.verdict = SaveVerdict::error;
  d.message = text_hook("Cannot create");
  return d;
}

std::string write_attachment_file(const std::string& path, const std::string& data) {
  // A new file beside the destination, renamed over it only when complete: a
  // failed write leaves what was there whole, and a link at the path is
  // replaced, not written through. A file with other hard links is parted
  // from them: they keep the old contents.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // created 0600
  if (fd < 0) return error_text("Cannot create", path, errno);
  const auto fail = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return error_text(what, path, error);
  };
  // The file replaced keeps its mode (and owner, where that may be given); a
  // new one gets the mode any program's new file gets.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("Cannot create", errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return fail("Cannot create", errno);
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Unable to write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (!fs_commit(fd)) return fail("Unable to write", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return error_text("Unable to write", path, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return error_text("Cannot create", path, error);
  }
  return {};
}
