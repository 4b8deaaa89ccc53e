// The program directory, where mailboxes, the cache directory and the
// program's own files live: $XDG_DATA_HOME/mivo, by default
// ~/.local/share/mivo. Created with mode 0700 on first use.
#pragma once
#include <string>

// The directory, without a trailing "/"; created (with missing parents) if
// it does not exist. Read from the environment at every call.
std::string app_directory();
