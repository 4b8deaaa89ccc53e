// A playback's note in the settings file: written before the recording is played
// back, taken away once the user has been told what it kept aside. A program
// killed in between leaves the note, and the next start tells what the killed
// playback kept aside, which no box had shown.
#pragma once
#include <set>
#include <string>

inline constexpr const char* offline_playback_section = "PLAYBACK";
// Where the settings cannot take the note (a full disk), the recording gets a second
// name with this suffix for as long as it is played back.
inline constexpr const char* playing_suffix = ".playing";

// The recordings kept aside beside the recording at path: its name and ".unplayed",
// then ".unplayed.1", ".unplayed.2" and on.
std::set<std::string> offline_kept_recordings(const std::string& path);

// Notes that the mailbox's recording is about to be played back, with the recordings
// kept aside before (kept_before), in the settings or else by the recording's link
// → false when neither could be made.
bool playback_note_begin(const std::string& settings, const std::string& mailbox,
                         const std::set<std::string>& kept_before);
// The playback is over and whatever it kept aside has been told.
void playback_note_end(const std::string& settings, const std::string& mailbox);

// At start-up: for each note or link a killed playback left, a box names every recording
// it kept aside, whose cache goes aside as the playback would have set it; then the note goes.
void playback_notes_tell_interrupted(const std::string& settings);

// The box's text for a recording a killed playback kept at path.
std::string playback_interrupted_text(const std::string& path);
