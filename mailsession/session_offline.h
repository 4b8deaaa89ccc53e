// The files of disconnected work: which checkpoint cache file and recording
// file belong to a mailbox, kept in the settings sections "CACHE" and "RECORD",
// and the new private files made for them in CACHE/ under the program
// directory.
#pragma once
#include <set>
#include <string>
#include <vector>

class MailSession;

inline constexpr const char* offline_cache_section = "CACHE";
inline constexpr const char* offline_record_section = "RECORD";
inline constexpr const char* offline_cache_prefix = "CAC";
inline constexpr const char* offline_record_prefix = "REC";
// Entries written since the keys are exact mailbox names follow this key in their
// section. Those above it (all of them, in a section without it) were found without
// regard to case, so one of them may stand for a mailbox spelt otherwise. No mailbox
// name gives this key: a "%" of a name is always written as "%25".
inline constexpr const char* offline_exact_names_key = "%exact-names-below";

// The settings key for a mailbox name: a server's mailbox as the server knows it
// (modified UTF-7, mailaccess/core/stored_mailbox_name.h). Characters that could break
// the settings file ("=", "%", control characters, a leading "[", ";" or blank, a
// trailing blank) are written as %XX, so ordinary names stay as they are.
std::string offline_settings_key(const std::string& mailbox);
// The mailbox name a settings key stands for (offline_settings_key undone; a key
// written as the user typed the name is taken as it stands).
std::string offline_mailbox_of_key(const std::string& key);

// The file stored for mailbox in section of the settings file; "" when none
// (a value of 5 characters or less counts as none). Entries are keyed by the exact
// mailbox name, so Work and work have their own, in a file from before the marker too;
// a name of the same mailbox spelt otherwise (same_mailbox: INBOX in any case, the host
// spelt otherwise) finds its entry too.
std::string offline_stored_file(const std::string& settings, const char* section, const std::string& mailbox);

// The directory the new files go to: CACHE under the program directory,
// created 0700 when missing. "" when it cannot be made.
std::string offline_directory();

// Creates a new empty file (0600, exclusive creation) named prefix, a
// hexadecimal number and ".TMP" in the offline directory → its path, or "".
// A path in taken is never given, even while no such file exists.
std::string offline_new_file(const char* prefix, const std::set<std::string>& taken = {});

// The mailbox's file of section: the stored one, or a new one written to the
// settings under the mailbox's name. "" for no mailbox (the library then fails
// that checkpoint or recording), or when no file could be made.
std::string offline_file_for_mailbox(const std::string& mailbox, const char* section, const char* prefix);

// True when a regular file exists at exactly path.
bool offline_file_exists(const std::string& path);

// True when the recording at record_path was begun after the cache file at
// cache_path was last written: its message numbers are that cache's, so a
// restore of the cache goes on with it even when the cache was written online.
// (A program killed offline after a start from such a cache leaves exactly this.)
bool offline_recording_began_on_cache(const std::string& record_path, const std::string& cache_path);

// Removes the mailbox's cache and recording files (when they exist) and their keys.
void offline_remove_files(const std::string& settings, const std::string& mailbox);

// Moves the mailbox's cache file aside (its name + ".stale") and removes its key, so
// that it is never restored as the mailbox's current state; the next checkpoint
// makes a new one. Answers the name it was kept under, or "".
std::string offline_set_cache_aside(const std::string& settings, const std::string& mailbox);

// How many recorded changes the recording at path holds that are not yet played
// back (a record cut off at the end counts too; what a replay noted as landed does
// not). 0 without such a file.
long offline_waiting_changes(const std::string& path);
// The box at the first change the recording could not keep.
inline constexpr const char* offline_change_not_recorded_text =
    "Your change could not be recorded: you may be out of disk space.\r\n Recording has stopped until "
    "there is room again: what you change meanwhile is not kept. The changes recorded before will be "
    "sent to your mail server at the next Connect.";

// The box that refuses to remove a cache while count recorded changes wait.
std::string offline_changes_waiting_text(long count);

// The window's commands that change mail or need the server, which a stream that
// can only read its cache does not offer (Connect enables them again).
const std::vector<const char*>& cache_only_disabled_commands();

// The status-line words of a checkpoint failure code and of a restore failure code.
const char* checkpoint_error_text(long code);
const char* restore_error_text(long code);
