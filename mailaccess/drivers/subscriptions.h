// The subscription list: one text file "MAILBOX.LST" in the program
// directory holding the subscribed names, one per line, compared exactly.
// Names come and go in the program's form; the file keeps a server name's
// mailbox as the server knows it (modified UTF-7), so lists written before
// names were converted still hold the same mailboxes.
#pragma once
#include <cstdio>

// Adds name → 1; 0 when it is already listed, holds a line end, or the list
// cannot be written (each reported at level 2).
long subscription_add(const char* name);
// Removes every line equal to name → 1; 0 when it was not listed or the list
// could not be replaced. The list is replaced as a whole, never left half written.
long subscription_remove(const char* name);
// The next name of the list, or null at its end (the file is then closed).
// *file is null before the first call. The text lives in one buffer shared by
// every listing and is overwritten by the next call, so listings cannot be
// interleaved.
const char* subscription_next(std::FILE** file);
