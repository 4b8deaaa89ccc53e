// Files and directories: status, creation, removal, renaming, modes,
// committing to disk and listing a directory.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct FileStatus {
  bool exists = false;
  bool is_directory = false;
  bool is_regular = false;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
  mode_t mode = 0;       // permission bits
};

// Status of path (following links); exists is false when there is none.
FileStatus fs_stat(const std::string& path);
bool fs_exists(const std::string& path);
bool fs_is_directory(const std::string& path);

// Each answers true on success, else false with errno set.
bool fs_mkdir(const std::string& path, mode_t mode);
// Creates path and its missing parents, each with mode.
bool fs_mkdir_all(const std::string& path, mode_t mode);
bool fs_remove(const std::string& path);  // a file or an empty directory
bool fs_rename(const std::string& from, const std::string& to);
bool fs_chmod(const std::string& path, mode_t mode);
// Commits the data of an open descriptor to disk. Every durable write of the
// program commits through here (the library's os_commit_file too).
bool fs_commit(int fd);

// Tests watch and fail commits through this hook: while one is set, every
// fs_commit asks it (0, or -1 with errno set) instead of the file system. Null
// restores the real commit. Answers the hook it replaces, so that one can be put back.
using fs_commit_hook = int (*)(int fd);
fs_commit_hook fs_set_commit_hook(fs_commit_hook hook);

// Opens path for writing, created with mode 0600 when missing; -1 on failure.
int fs_open_private(const std::string& path, bool append);

// One name found in a directory.
struct DirEntry {
  std::string name;
  bool is_directory = false;
};

// The entries of directory, without "." and "..", sorted by name. False
// (with errno set) when the directory cannot be read.
bool fs_list_directory(const std::string& directory, std::vector<DirEntry>* entries);
