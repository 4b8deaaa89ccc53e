// When two mailbox names lead to one mailbox. The program keeps one window, one
// cache file and one recording per mailbox, so every place that asks whether a
// name is a mailbox it has already decides it here, as the server and the file
// system would.
#pragma once
#include <string>

// True when a and b name the same mailbox:
// - server names ("{host[:port][/options]}mailbox"): the hosts equal without regard
//   to case, the ports equal (none is the service's own), the same service and login
//   kind, and the mailboxes equal once leading and doubled "/" are dropped;
//   INBOX is one mailbox in any letter case, every other name is compared exactly;
// - local names (absolute, or under the program directory): the same file, wherever
//   links, "./" or doubled "/" lead; for files that do not exist yet, the same path
//   once those are resolved.
// A name is always its own mailbox; a server name and a local name are never the
// same; an empty name is no mailbox.
bool same_mailbox(const std::string& a, const std::string& b);

// True when a and b are server names of one server and login, by the rule above
// (hosts without regard to case, the service's own port when none is given), whatever
// their mailboxes: a copy between them is the server's own.
bool same_server(const std::string& a, const std::string& b);
