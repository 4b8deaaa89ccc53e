/*
 * Forwards to the platform's commit and its test hook, mapping success to 0.
 */
#include "mailaccess/os/commit.h"

#include "platform/files.h"

os_commit_hook os_set_commit_hook(os_commit_hook h) { return fs_set_commit_hook(h); }

int os_commit_file(int fd) { return fs_commit(fd) ? 0 : -1; }
