// Committing a file's written data to the disk, so that it survives a crash
// of the program or of the machine once the call has returned.
#pragma once

// Flushes the data written through descriptor fd to the disk → 0, or -1 with
// errno set when the file system refused.
int os_commit_file(int fd);

// Tests watch and fail commits through this hook: while one is set, every
// os_commit_file asks it instead of the file system. Null restores the real
// commit. Answers the hook it replaces, so that one can be put back. It is the
// program's one commit (fs_commit), so the hook sees the program's own files too.
using os_commit_hook = int (*)(int fd);
os_commit_hook os_set_commit_hook(os_commit_hook hook);
