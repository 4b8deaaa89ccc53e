// The files of disconnected work and their entries in the settings file.
#include "mailsession/session_offline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "mailaccess/offline/offline_files.h"
#include "mailaccess/offline/playback.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "platform/app_directory.h"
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

}  // namespace

std::string offline_settings_key(const std::string& mailbox) {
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
  if (settings.empty() || mailbox.empty()) return {};
  std::string value = ini_read_profile_string(settings, section, offline_settings_key(mailbox), "");
  return value.size() > stored_minimum ? value : std::string();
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

std::string offline_new_file(const char* prefix) {
  const std::string dir = offline_directory();
  if (dir.empty()) return {};
  // The first try follows the clock like a temporary-name counter; later tries
  // take random numbers, so two runs never settle on one name.
  unsigned number = static_cast<unsigned>(::time(nullptr)) & 0xffffu;
  for (int attempt = 0; attempt < new_file_tries; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s%X.TMP", prefix, number & 0xffffu);
    const std::string path = dir + name;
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

std::string offline_file_for_session(MailSession* session, const char* section, const char* prefix) {
  if (!session || session->mailbox.empty()) return {};
  // Without a settings file a new file could never be found again.
  const std::string settings = session_app().settings_path();
  if (settings.empty()) return {};
  std::string path = offline_stored_file(settings, section, session->mailbox);
  if (!path.empty()) return path;
  path = offline_new_file(prefix);
  if (path.empty()) return {};
  if (!ini_write_profile_string(settings, section, offline_settings_key(session->mailbox), path)) {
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
  if (settings.empty() || mailbox.empty()) return;
  for (const char* section : {offline_cache_section, offline_record_section}) {
    const std::string path = offline_stored_file(settings, section, mailbox);
    if (offline_file_exists(path)) {
      ::chmod(path.c_str(), 0600);
      ::unlink(path.c_str());
    }
    ini_delete_profile_key(settings, section, offline_settings_key(mailbox));
  }
}

std::string offline_set_cache_aside(const std::string& settings, const std::string& mailbox) {
  if (settings.empty() || mailbox.empty()) return {};
  const std::string path = offline_stored_file(settings, offline_cache_section, mailbox);
  const std::string aside = offline_file_exists(path) ? offline_keep_aside(path, ".stale") : std::string();
  // Without its key the file is never restored, even when it could not be moved.
  ini_delete_profile_key(settings, offline_cache_section, offline_settings_key(mailbox));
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
