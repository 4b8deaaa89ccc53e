// The program's own files in its directory (the outbox queue, the offline
// caches and recordings, aliases, views, the subscription list): not mailboxes,
// so the Mailboxes window neither lists, opens nor removes them.
#pragma once
#include <string>

// True when a local mailbox name (absolute, or relative to the program
// directory) names one of them or the CACHE directory or anything in it. Names
// are compared after "." and ".." and links in the directories are resolved.
bool is_program_file(const std::string& local_name);

// The box that refuses to open or remove one.
std::string program_file_refusal(const std::string& shown_name);
