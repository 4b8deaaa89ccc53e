// Folder listing and subscriptions of a session: the small helpers behind
// MailSession::list_all, list_subscribed, subscribe, unsubscribe,
// create_mailbox and delete_mailbox (declared in mail_session.h).
#pragma once
#include <string>

class MailSession;
struct MAIL_STREAM;

// What the session does with one name the library listed (the folder callback):
// the session is the stream's, else the library's default user context's.
void session_folder_listed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);

// Offers name to the session's folder names: navigation names ("/./", "../" at
// the end) and hidden names are dropped, repeats are not added.
void add_listed_folder(MailSession* session, const char* name);
// A name whose last component begins with "#" or whose last character is "~".
bool is_hidden_folder(const char* name);
// The text between "{" and the first "}" (host, port and options), "" for a local name.
std::string copy_server_part(const char* name);
// Both names have the same server part, compared without regard to case.
bool same_server_names(const char* a, const char* b);
// A local mailbox name: anything that does not begin with "{".
bool is_local_folder_name(const char* name);
// "Listing All Mailboxes on " and the place: a server pattern's braces become a
// blank and ":" ("{h}/x%" -> " h:/x%").
std::string listing_status_text(const char* pattern);
