// A mail attachment opened as a mailbox: the Berkeley mailbox of one message.
#pragma once
#include <string>

// from_line (ending in a line end), then the message with every line that
// begins "From " quoted as ">From ", so no reader takes it for the start of
// another message; the mailbox ends with a line end.
std::string mailbox_of_message(const std::string& message, const std::string& from_line);
