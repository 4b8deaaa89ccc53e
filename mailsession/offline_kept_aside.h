// The files of disconnected work kept aside instead of being deleted: recordings that
// could not be played back (".unplayed", ".unplayed.N"), caches that no longer show their
// mailbox (".stale") and damaged caches (".damaged"). Each is named to the user at every
// start until the user removes it (Remove Cache of its mailbox).
#pragma once
#include <string>
#include <vector>

struct KeptAsideFile {
  std::string path;
  std::string mailbox;  // the mailbox it belongs to; "" when that cannot be told any more
};

// Every kept-aside file in the offline directory and beside each file the settings name,
// sorted by path.
std::vector<KeptAsideFile> offline_kept_aside_files(const std::string& settings);

// The files of that list that belong to mailbox (by same_mailbox).
std::vector<KeptAsideFile> offline_kept_aside_of(const std::string& settings, const std::string& mailbox);

// Removes the mailbox's kept-aside files → those that could not be removed.
std::vector<std::string> offline_remove_kept_aside(const std::string& settings, const std::string& mailbox);

// The start-up box naming each file of files and its mailbox.
std::string offline_kept_aside_text(const std::vector<KeptAsideFile>& files);
