// The files of disconnected work and their entries in the settings file.
#include "mailsession/session_offline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>

#include "mailaccess/core/stored_mailbox_name.h"
#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "mailsession/mailbox_identity.h"
#include "mailsession/session_app.h"
#include "platform/app_directory.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/random.h"

namespace {

// A stored value this short names no file.
constexpr size_t stored_minimum = 5;
// Tries at finding an unused name before giving up.
constexpr int new_file_tries = 4096;

bool must_escape(unsigned char c, size_t at, size_t length) {
  if (c < 0x20 || c == 0x7f || c == '=' || c == '%') return true;
  if (at == 0 && (c == '[' || c == ';' || c == '#' || c == ' ' || c == '\t')) return true;
  if (at + 1 == length && (c == ' ' || c == '\t')) return true;
  return false;
}

bool stored_value(const std::string& value) { return value.size() > stored_minimum; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A settings key with its %XX escapes undone.
std::string unescaped_key(const std::string& key) {
  std::string name;
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = key[i] == '%' && i + 2 < key.size() ? hex_digit(key[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(key[i + 2]) : -1;
    if (low >= 0) {
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      name += key[i];
    }
  }
  return name;
}

}  // namespace

std::string offline_mailbox_of_key(const std::string& key) {
  return mail_mailbox_name_of_stored(unescaped_key(key));
}

namespace {

struct StoredEntry {
  std::string key;  // as spelt in the file
  std::string value;
};

// The mailbox's entry in section: under its exact name; else under a name of the same
// mailbox (INBOX in another case, the host spelt otherwise). An entry from before the
// marker is the mailbox's it spells, like any other: a server's folder names other than
// INBOX may differ in case alone, so Work's entry is never work's.
std::optional<StoredEntry> find_entry(const IniFile& ini, const char* section, const std::string& mailbox) {
  if (mailbox.empty()) return std::nullopt;
  const std::string exact = offline_settings_key(mailbox);
  const std::string value = ini.get_string(section, exact, "", IniKeyMatch::exact);
  if (stored_value(value)) return StoredEntry{exact, value};
  const std::vector<std::string> keys = ini.keys(section, IniKeyMatch::exact);
  auto value_of = [&](const std::string& key) { return ini.get_string(section, key, "", IniKeyMatch::exact); };
  for (const std::string& key : keys) {
    if (key != offline_exact_names_key && same_mailbox(offline_mailbox_of_key(key), mailbox) && stored_value(value_of(key)))
      return StoredEntry{key, value_of(key)};
  }
  return std::nullopt;
}

// Writes the mailbox's entry under its exact name, after the marker.
void put_entry(IniFile* ini, const char* section, const std::string& mailbox, const std::string& value) {
  const std::string key = offline_settings_key(mailbox);
  ini->remove_key(section, key, IniKeyMatch::exact);
  if (!ini->has_key(section, offline_exact_names_key, IniKeyMatch::exact))
    ini->set_string(section, offline_exact_names_key, "1", IniKeyMatch::exact);
  ini->set_string(section, key, value, IniKeyMatch::exact);
}

bool load_settings(const std::string& settings, IniFile* ini) { return !settings.empty() && ini->load(settings); }

}  // namespace

std::string offline_settings_key(const std::string& name) {
  // A server's mailbox under the name the server knows it by, as keys have always been written.
  std::string mailbox;
  if (!mail_stored_mailbox_name(name, &mailbox)) mailbox = name;
  std::string key;
  key.reserve(mailbox.size());
  for (size_t i = 0; i < mailbox.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(mailbox[i]);
    if (must_escape(c, i, mailbox.size())) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      key += hex;
    } else {
      key += static_cast<char>(c);
    }
  }
  return key;
}

std::string offline_stored_file(const std::string& settings, const char* section, const std::string& mailbox) {
  IniFile ini;
  if (!load_settings(settings, &ini)) return {};
  const std::optional<StoredEntry> entry = find_entry(ini, section, mailbox);
  return entry ? entry->value : std::string();
}

std::string offline_directory() {
  const std::string base = app_directory();
  if (base.empty()) return {};
  const std::string dir = base + "/CACHE";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

std::string offline_new_file(const char* prefix, const std::set<std::string>& taken) {
  const std::string dir = offline_directory();
  if (dir.empty()) return {};
  // The first try follows the clock like a temporary-name counter; later tries
  // take random numbers, so two runs never settle on one name.
  unsigned number = static_cast<unsigned>(time_now()) & 0xffffu;
  for (int attempt = 0; attempt < new_file_tries; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s%X.TMP", prefix, number & 0xffffu);
    const std::string path = dir + name;
    if (taken.count(path)) {
      number = static_cast<unsigned>(random_next());
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
    number = static_cast<unsigned>(random_next());
  }
  return {};
}

std::string offline_file_for_mailbox(const std::string& mailbox, const char* section, const char* prefix) {
  if (mailbox.empty()) return {};
  // Without a settings file a new file could never be found again.
  const std::string settings = session_app().settings_path();
  if (settings.empty()) return {};
  IniFile ini;
  // A settings file that exists but cannot be read is not replaced by one holding a single entry.
  if (!load_settings(settings, &ini)) return {};
  if (std::optional<StoredEntry> entry = find_entry(ini, section, mailbox)) return entry->value;
  // A file another mailbox's entry still names (one removed since, a cache a playback dropped)
  // is that mailbox's: made again under the same name, it would be read as that mailbox's own.
  std::set<std::string> taken;
  for (const char* named : {offline_cache_section, offline_record_section})
    for (const std::string& key : ini.keys(named, IniKeyMatch::exact))
      taken.insert(ini.get_string(named, key, "", IniKeyMatch::exact));
  const std::string path = offline_new_file(prefix, taken);
  if (path.empty()) return {};
  put_entry(&ini, section, mailbox, path);
  if (!ini.save(settings)) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

bool offline_file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void offline_remove_files(const std::string& settings, const std::string& mailbox) {
  for (const char* section : {offline_cache_section, offline_record_section}) {
    IniFile ini;
    if (!load_settings(settings, &ini)) return;
    const std::optional<StoredEntry> entry = find_entry(ini, section, mailbox);
    if (entry && offline_file_exists(entry->value)) {
      ::chmod(entry->value.c_str(), 0600);
      ::unlink(entry->value.c_str());
    }
    // A short value under the exact name goes too.
    bool changed = ini.remove_key(section, offline_settings_key(mailbox), IniKeyMatch::exact);
    if (entry) changed = ini.remove_key(section, entry->key, IniKeyMatch::exact) || changed;
    if (changed) ini.save(settings);
  }
}

std::string offline_set_cache_aside(const std::string& settings, const std::string& mailbox) {
  IniFile ini;
  if (!load_settings(settings, &ini)) return {};
  const std::optional<StoredEntry> entry = find_entry(ini, offline_cache_section, mailbox);
  if (!entry) return {};
  const std::string aside = offline_file_exists(entry->value) ? offline_keep_aside(entry->value, ".stale") : std::string();
  // Without its key the file is never restored, even when it could not be moved.
  if (ini.remove_key(offline_cache_section, entry->key, IniKeyMatch::exact)) ini.save(settings);
  return aside;
}

long offline_waiting_changes(const std::string& path) {
  if (!offline_file_exists(path)) return 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  // Playback's own notes of what landed are no changes, nor are the records they name.
  const long count = playback_count_waiting(file);
  std::fclose(file);
  return count;
}

std::string offline_changes_waiting_text(long count) {
  const std::string changes = count == 1 ? "1 recorded change is" : std::to_string(count) + " recorded changes are";
  return changes + " waiting to be played back to your mail server.\n\n The cache was not removed: Connect first, "
                   "so that your changes reach the server.";
}

const std::vector<const char*>& cache_only_disabled_commands() {
  static const std::vector<const char*> names = {
      "Delete", "DeleteNext", "Undelete", "Save", "Check", "Text", "TextAttachments", "Text of All Msgs",
      "Everything", "FetchSelectAll", "NewWindow", "New", "All", "Deleted", "Undeleted", "Unseen", "Today",
      "Answered", "Cached", "Find", "SavedSearch",
  };
  return names;
}

const char* checkpoint_error_text(long code) {
  switch (code) {
    case 1:
      return "Checkpoint error: Internal system error";
    case 2:
      return "Checkpoint error: System disk full";
    case 3:
      return "Checkpoint error: Internal error";
    case 4:
      return "Checkpoint error: No messages cached";
    default:
      return "Checkpoint error";
  }
}

const char* restore_error_text(long code) {
  switch (code) {
    case 1:
      return "Cache restore: Mailbox not cached";
    case 3:
      return "Cache restore: Cache corrupted";
    default:
      return "Cache restore: Restore failed";
  }
}
