#include "shell/tools/program_files.h"

#include <filesystem>
#include <system_error>

#include "platform/app_directory.h"

namespace {

namespace fs = std::filesystem;

// The directory resolved; the last component kept as it is, so a link named
// like one of our files is judged by its own name.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
  return (ec ? path.parent_path() : parent) / path.filename();
}

}  // namespace

bool is_program_file(const std::string& local_name) {
  if (local_name.empty()) return false;
  std::error_code ec;
  fs::path home = fs::weakly_canonical(app_directory(), ec);
  if (ec) home = app_directory();
  fs::path path = local_name[0] == '/' ? fs::path(local_name) : home / local_name;
  path = resolved(path.lexically_normal());
  if (path.filename().empty()) path = path.parent_path();  // "CACHE/" is the directory
  const fs::path in_home = path.lexically_relative(home);
  if (in_home.empty() || *in_home.begin() == "..") return false;
  const std::string first = in_home.begin()->string();
  if (first == "CACHE") return true;  // caches and recordings
  if (std::next(in_home.begin()) != in_home.end()) return false;
  for (const char* own : {"mivopend.usr", "MAILBOX.LST", "MAILBOX.TMP", "mailrc", "mailrc.bak", "mivossf"})
    if (first == own) return true;
  return false;
}

std::string program_file_refusal(const std::string& shown_name) {
  return shown_name + " is a file of this program, not a mailbox.";
}
