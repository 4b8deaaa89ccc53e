// The world around the model-checked program: another client on the private
// Dovecot (Python's imaplib) that changes the mailboxes and reads them back with
// their flags, Python's mailbox module reading the local mailbox file, and a
// reader of the recording files the program keeps aside.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mivo_model {

// The flags the model follows; \Recent and keywords are left out.
extern const char* const kFlags[5];

struct BoxMessage {
  std::string subject;
  std::set<std::string> flags;
};

// The boxes by the model's letter: P the program's mailbox, A Archive, W the
// mailbox whose name differs from P's only in letter case, L the local mailbox.
struct WorldView {
  std::map<char, std::vector<BoxMessage>> boxes;
};

struct WorldPlace {
  int port = 0;
  std::string primary;     // the program's mailbox on the server
  std::string other_case;  // W on the server, empty when the seed has none
  std::string local_path;  // L's file
};

// Runs one command of the other client ("setup N", "read", "append S",
// "flag F S", "unflag F S", "expunge S", "recreate S1 S2", "renameto NEW"; on the box of a
// letter "boxflag B F S", "boxunflag B F S", "boxexpunge B S...", "rename B
// NEW"), then reads every
// box. False with error when Python failed or a server box is missing.
bool other_client(const WorldPlace& place, const std::string& command, WorldView& view, std::string& error);

std::string flags_text(const std::set<std::string>& flags);

// Every subject here is a letter and a number ("m12").
bool subject_like(const std::string& text);

// One change a recording file holds: its kind and argument in lower case
// ("setflag \deleted", "copy archive", "create {host}made1") and the message numbers it names.
struct RecordedChange {
  std::string key;
  std::set<long> msgnos;
};

// The changes a recording file holds, in order; empty when the file cannot be read.
std::vector<RecordedChange> recorded_changes(const std::string& path);

}  // namespace mivo_model
