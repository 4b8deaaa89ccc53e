// Finding the kept-aside files of disconnected work and the mailbox each belongs to.
#include "mailsession/offline_kept_aside.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/offline_files.h"
#include "mailsession/mailbox_identity.h"
#include "mailsession/session_offline.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace {

// The suffixes a file is kept aside under, each maybe followed by ".N".
constexpr const char* kept_suffixes[] = {".unplayed", ".stale", ".damaged"};
// A name of this many bytes or more is no file of ours.
constexpr size_t name_limit = 4096;

// The file a kept-aside name was kept from (its suffix and number taken off), or "".
std::string kept_from(const std::string& path) {
  std::string base = path;
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot + 1 < base.size() &&
      std::all_of(base.begin() + long(dot) + 1, base.end(), [](char c) { return std::isdigit((unsigned char)c); }))
    base.resize(dot);
  for (const char* suffix : kept_suffixes) {
    const std::string s = suffix;
    if (base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0)
      return base.substr(0, base.size() - s.size());
  }
  return {};
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The stored file → the mailbox whose entry names it, in both sections.
std::map<std::string, std::string> entries_by_file(const IniFile& ini) {
  std::map<std::string, std::string> owners;
  for (const char* section : {offline_cache_section, offline_record_section})
    for (const std::string& key : ini.keys(section, IniKeyMatch::exact))
      if (key != offline_exact_names_key)
        owners[ini.get_string(section, key, "", IniKeyMatch::exact)] = offline_mailbox_of_key(key);
  return owners;
}

}  // namespace

std::vector<KeptAsideFile> offline_kept_aside_files(const std::string& settings) {
  IniFile ini;
  if (!settings.empty()) ini.load(settings);
  const std::map<std::string, std::string> owners = entries_by_file(ini);
  std::set<std::string> directories;
  if (const std::string base = app_directory(); !base.empty()) directories.insert(base + "/CACHE");
  for (const auto& [file, mailbox] : owners)
    if (const std::string dir = directory_of(file); !dir.empty()) directories.insert(dir);

  std::vector<KeptAsideFile> found;
  for (const std::string& dir : directories) {
    std::vector<DirEntry> entries;
    if (!fs_list_directory(dir, &entries)) continue;
    for (const DirEntry& entry : entries) {
      if (entry.is_directory || entry.name.size() >= name_limit) continue;
      const std::string path = dir + "/" + entry.name;
      const std::string from = kept_from(path);
      if (from.empty() || !offline_file_exists(path)) continue;
      KeptAsideFile kept{path, {}};
      // A cache names its own mailbox; a recording is known by the entry of the file it was.
      kept.mailbox = checkpoint_file_mailbox(path);
      if (kept.mailbox.empty())
        if (auto owner = owners.find(from); owner != owners.end()) kept.mailbox = owner->second;
      found.push_back(kept);
    }
  }
  std::sort(found.begin(), found.end(), [](const KeptAsideFile& a, const KeptAsideFile& b) { return a.path < b.path; });
  return found;
}

std::vector<KeptAsideFile> offline_kept_aside_of(const std::string& settings, const std::string& mailbox) {
  std::vector<KeptAsideFile> mine;
  for (const KeptAsideFile& kept : offline_kept_aside_files(settings))
    if (same_mailbox(kept.mailbox, mailbox)) mine.push_back(kept);
  return mine;
}

std::vector<std::string> offline_remove_kept_aside(const std::string& settings, const std::string& mailbox) {
  std::vector<std::string> left;
  for (const KeptAsideFile& kept : offline_kept_aside_of(settings, mailbox))
    if (!offline_remove_file(kept.path)) left.push_back(kept.path);
  return left;
}

std::string offline_kept_aside_text(const std::vector<KeptAsideFile>& files) {
  std::string text = files.size() == 1 ? "A file of changes or of a cache was kept aside:\n"
                                       : "Files of changes or of caches were kept aside:\n";
  for (const KeptAsideFile& kept : files)
    text += "\n \"" + kept.path + "\" (" + (kept.mailbox.empty() ? std::string("mailbox unknown") : kept.mailbox) + ")";
  text += "\n\n They stay on this computer until you remove them: Remove Cache in the window of their mailbox "
          "removes them.";
  return text;
}
