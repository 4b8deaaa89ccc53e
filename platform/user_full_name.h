// The user's full name as the system keeps it: the passwd entry's comment
// (GECOS) field up to its first comma.
#pragma once
#include <string>

// The name part of a GECOS field: everything before the first comma, without
// surrounding blanks; empty for a null or empty field.
std::string gecos_full_name(const char* gecos);

// The full name of the user this process runs as; empty when the system has none.
std::string user_full_name();
