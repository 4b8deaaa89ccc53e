// Listing local directories for the mailbox browser, and the subscribed names.
#include <cstring>

#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "mailaccess/drivers/subscriptions.h"
#include "platform/app_directory.h"
#include "platform/files.h"

namespace {

// "#ftp/" is the only namespace let through. Any other name starting with '#' is refused by
// dummy_canonical_name and skipped by dummy_lsub.
bool is_ftp_namespace(const char* name) {
  return std::strncmp(name, "#ftp/", 5) == 0;
}

// The match uses '/' as the hierarchy delimiter handed to text_wildcard_match.
bool matches(const std::string& name, const char* pattern) {
  return text_wildcard_match(name.c_str(), pattern, '/') != 0;
}

}  // namespace

// A remote name ('{') is refused in either part. A pattern starting with '/' or '~' stands alone
// unless the reference is a namespace. Example: ref "mail/" with pat "in%" gives "mail/in%". Ref
// "#ftp/pub" with pat "/x" keeps the reference up to its first slash, so "#ftp" + "/x" gives
// "#ftp/x".
bool dummy_canonical_name(const char* ref, const char* pat, std::string* merged) {
  // An empty reference counts as none, so the pattern is then taken as it is.
  if (ref && !*ref) ref = nullptr;
  if (ref && *ref == '{') return false;
  if (*pat == '{') return false;
  if (*pat == '#') {
    if (!is_ftp_namespace(pat)) return false;
    *merged = pat;
    return true;
  }
  if ((*pat == '/' || *pat == '~') && !(ref && *ref == '#')) {
    *merged = pat;
    return true;
  }
  if (!ref) {
    *merged = pat;
    return true;
  }
  if (*ref == '#' && !is_ftp_namespace(ref)) return false;
  if (*pat == '/') {
    std::string base = ref;
    std::size_t slash = base.find('/');
    *merged = (slash == std::string::npos ? base : base.substr(0, slash)) + pat;
  } else {
    *merged = std::string(ref) + pat;
  }
  return true;
}

// depth counts the levels below the first call. Recursion goes deeper only while depth is below
// os_directory_depth().
void dummy_list_directory(MAIL_STREAM* stream, const char* directory, const char* pattern, int32_t depth) {
  std::string dir = directory ? directory : "";
  std::string path = directory ? dummy_file_name(directory) : app_directory() + "/";
  if (path.empty() || path.back() != '/') path += '/';
  // A directory that cannot be read ends the listing; an empty one is still
  // there to be reported by its own name.
  std::vector<DirEntry> entries;
  if (!fs_list_directory(path, &entries)) return;
  // Only the top call reports the directory by its own name, flagged 2 like the directories below.
  // Deeper directories were already reported by their parent's loop.
  if (depth == 0 && directory && matches(dir, pattern)) mm_folder(stream, '/', dir.c_str(), 2);
  // A name without a trailing slash is reported alone. For example "mail" stops here, while
  // "mail/" goes on to list its entries.
  if (!dir.empty() && dir.back() != '/') return;
  for (const DirEntry& entry : entries) {
    // Names starting with '.' are skipped, which drops "." and ".." as well.
    if (entry.name.empty() || entry.name[0] == '.') continue;
    std::string name = dir + entry.name;
    FileStatus status = fs_stat(path + entry.name);
    // An entry that is gone between the listing and the stat is skipped.
    if (!status.exists) continue;
    if (status.is_directory) {
      std::string below = name + "/";
      // A directory is reported once: by its bare name when that matches, otherwise with a
      // trailing slash. It is then descended into when the pattern can match below it.
      if (matches(name, pattern)) {
        mm_folder(stream, '/', name.c_str(), 2);
      } else if (matches(below, pattern)) {
        mm_folder(stream, '/', below.c_str(), 2);
      }
      if (text_directory_match(below.c_str(), pattern, '/') && depth < os_directory_depth())
        dummy_list_directory(stream, below.c_str(), pattern, depth + 1);
    } else if (status.is_regular && matches(name, pattern)) {
      mm_folder(stream, '/', name.c_str(), 1);
    }
  }
}

void dummy_list(MAIL_STREAM* stream, const char* ref, const char* pat) {
  std::string merged;
  if (!dummy_canonical_name(ref, pat, &merged)) return;
  // The directory to start from is the text before the first wildcard, cut after its last slash.
  // So "mail/in%" starts in "mail/", while "in%" has no slash and starts in the program directory
  // (null).
  std::size_t wild = merged.find_first_of("%*");
  std::string directory = merged.substr(0, wild);
  std::size_t slash = directory.rfind('/');
  bool has_directory = slash != std::string::npos || merged[0] == '~' || merged[0] == '#';
  directory = slash != std::string::npos ? directory.substr(0, slash + 1) : directory;
  dummy_list_directory(stream, has_directory ? directory.c_str() : nullptr, merged.c_str(), 0);
  // INBOX is matched on its own, with no delimiter, whether or not a file of that name was listed.
  if (matches("INBOX", merged.c_str())) mm_folder(stream, 0, "INBOX", 1);
}

// The contents argument is ignored, so a scan is a plain listing.
void dummy_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char*) {
  dummy_list(stream, ref, pat);
}

void dummy_lsub(MAIL_STREAM* stream, const char* ref, const char* pat) {
  std::string merged;
  if (!dummy_canonical_name(ref, pat, &merged)) return;
  std::FILE* file = nullptr;
  // subscription_next keeps its place in file between calls, starting from null, and the loop ends
  // on null.
  while (const char* name = subscription_next(&file)) {
    // Names are skipped by the same rule dummy_canonical_name applies: remote names, and
    // namespaces other than ftp.
    if (*name == '{' || (*name == '#' && !is_ftp_namespace(name))) continue;
    if (matches(name, merged.c_str())) mm_subscribed(stream, '/', name, 1);
  }
}
