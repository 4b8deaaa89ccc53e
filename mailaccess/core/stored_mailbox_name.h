// How a server mailbox name is kept in the program's own files (settings keys,
// recordings, the subscription list): in the form the server knows it by,
// modified UTF-7, which is also what those files have always held for the names
// servers listed. Inside the program names are UTF-8. Local mailbox names are
// file names and are kept as they are.
#pragma once
#include <string>

// "{host}mailbox" with the mailbox in modified UTF-7 → false (stored unchanged) when
// the mailbox is not valid UTF-8. A local name is stored as it is.
bool mail_stored_mailbox_name(const std::string& name, std::string* stored);

// The program's name for a stored one: the mailbox of a server name in UTF-8. A stored
// mailbox that is not modified UTF-7 was written as the user typed it and is taken as
// it stands; so is a local name.
std::string mail_mailbox_name_of_stored(const std::string& stored);

// A copy's target as a server stream's recording keeps it: a full name as above; a name
// without its "{host}" part is a mailbox of the stream's own server, kept in modified
// UTF-7 as a whole. False (stored unchanged) when it is not valid UTF-8.
bool mail_stored_copy_target(const std::string& target, std::string* stored);
// The program's name for a stored copy target (taken as it stands when not modified UTF-7).
std::string mail_copy_target_of_stored(const std::string& stored);
