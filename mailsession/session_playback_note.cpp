// The notes of playbacks under way, and what a start makes of one left by a killed program.
#include "mailsession/session_playback_note.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "mailaccess/offline/offline_files.h"
#include "mailsession/session_app.h"
#include "mailsession/session_offline.h"
#include "platform/ini_file.h"

namespace {

constexpr const char* kept_suffix = ".unplayed";
// A note's value: this word, then the number of each recording kept before (0 for the plain ".unplayed").
constexpr const char* note_word = "kept";

// The kept recording of that number beside path.
std::string kept_name(const std::string& path, long number) {
  return path + kept_suffix + (number == 0 ? std::string() : "." + std::to_string(number));
}

std::string note_value(const std::string& path, const std::set<std::string>& kept) {
  std::string value = note_word;
  for (long n = 0; n < 1000; ++n)
    if (kept.count(kept_name(path, n))) value += " " + std::to_string(n);
  return value;
}

std::set<std::string> noted_kept(const std::string& path, const std::string& value) {
  std::set<std::string> kept;
  std::istringstream words(value);
  std::string word;
  words >> word;
  long n = 0;
  while (words >> n)
    if (n >= 0 && n < 1000) kept.insert(kept_name(path, n));
  return kept;
}

std::string record_path_of(const std::string& settings, const std::string& mailbox) {
  return offline_stored_file(settings, offline_record_section, mailbox);
}

// A playback whose note the settings could not take (a full disk) is marked by a second
// name of its recording: it costs no room, and whichever file still is that recording
// afterwards (the path itself, or the name it was kept aside under) is found by it.
std::string playing_link(const std::string& path) { return path + playing_suffix; }

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool mark_playing(const std::string& path) {
  if (path.empty()) return false;
  const std::string link = playing_link(path);
  ::unlink(link.c_str());  // a mark a start could not take away belongs to an earlier playback
  return ::link(path.c_str(), link.c_str()) == 0 && offline_commit_directory(link);
}

void unmark_playing(const std::string& path) {
  if (!path.empty() && ::unlink(playing_link(path).c_str()) == 0) offline_commit_directory(path);
}

// The recording a killed playback marked by its link and kept aside, or "".
std::string kept_by_marked_playback(const std::string& path) {
  const std::string link = playing_link(path);
  for (const std::string& name : offline_kept_recordings(path))
    if (same_file(name, link)) return name;
  return {};
}

}  // namespace

std::set<std::string> offline_kept_recordings(const std::string& path) {
  std::set<std::string> names;
  if (path.empty()) return names;
  if (offline_file_exists(kept_name(path, 0))) names.insert(kept_name(path, 0));
  for (long n = 1; n < 1000; ++n) {
    const std::string name = kept_name(path, n);
    if (!offline_file_exists(name)) {
      if (n > 1) break;  // ".1" may be missing while later ones exist only when removed by hand
      continue;
    }
    names.insert(name);
  }
  return names;
}

bool playback_note_begin(const std::string& settings, const std::string& mailbox,
                         const std::set<std::string>& kept_before) {
  IniFile ini;
  if (settings.empty() || !ini.load(settings)) return false;
  const std::string path = record_path_of(settings, mailbox);
  ini.set_string(offline_playback_section, offline_settings_key(mailbox), note_value(path, kept_before),
                 IniKeyMatch::exact);
  return ini.save(settings) || mark_playing(path);
}

void playback_note_end(const std::string& settings, const std::string& mailbox) {
  IniFile ini;
  if (settings.empty() || !ini.load(settings)) return;
  unmark_playing(record_path_of(settings, mailbox));
  if (ini.remove_key(offline_playback_section, offline_settings_key(mailbox), IniKeyMatch::exact)) ini.save(settings);
}

void playback_notes_tell_interrupted(const std::string& settings) {
  IniFile ini;
  if (settings.empty() || !ini.load(settings)) return;
  for (const std::string& key : ini.keys(offline_playback_section, IniKeyMatch::exact)) {
    const std::string mailbox = offline_mailbox_of_key(key);
    const std::string path = record_path_of(settings, mailbox);
    const std::set<std::string> before =
        noted_kept(path, ini.get_string(offline_playback_section, key, "", IniKeyMatch::exact));
    std::vector<std::string> kept;
    for (const std::string& name : offline_kept_recordings(path))
      if (!before.count(name)) kept.push_back(name);
    // Its cache shows the mailbox as it was before the refused changes: never restored again.
    if (!kept.empty()) offline_set_cache_aside(settings, mailbox);
    for (const std::string& name : kept) session_app().error_box(playback_interrupted_text(name).c_str());
    playback_note_end(settings, mailbox);
  }
  // Playbacks marked by a link because their note could not be written.
  for (const std::string& key : ini.keys(offline_record_section, IniKeyMatch::exact)) {
    if (key == offline_exact_names_key) continue;
    const std::string path = ini.get_string(offline_record_section, key, "", IniKeyMatch::exact);
    if (path.empty() || !offline_file_exists(playing_link(path))) continue;
    const std::string kept = kept_by_marked_playback(path);
    if (!kept.empty()) {
      offline_set_cache_aside(settings, offline_mailbox_of_key(key));
      session_app().error_box(playback_interrupted_text(kept).c_str());
    }
    unmark_playing(path);
  }
}

std::string playback_interrupted_text(const std::string& path) {
  return "Mivo was stopped while it played back your recorded changes, before it could tell you that some of "
         "them could not be played back.\n\n Those changes are kept in \"" + path + "\".";
}
