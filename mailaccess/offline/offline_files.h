// File-system steps shared by the offline bookkeeping files (recordings and
// checkpoints): keeping a file aside under a new name instead of deleting it,
// and committing a directory so that a rename or removal in it survives a
// power loss.
#pragma once
#include <string>

// Moves the file at path to path + suffix (or path + suffix + ".N" when that
// name is taken: an older kept file is never replaced) and commits the
// directory → the new name, or "" when the file could not be moved.
std::string offline_keep_aside(const std::string& path, const std::string& suffix);

// Commits the directory holding path → false when it could not be opened or committed.
bool offline_commit_directory(const std::string& path);

// Removes the file and commits its directory → true when no file is left (also
// when there was none) and the removal is on disk.
bool offline_remove_file(const std::string& path);
