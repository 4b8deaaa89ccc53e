// Named views ("All", "New", "Deleted", "Undeleted", "Unseen", "Today",
// "Answered", "Cached"): what a View command lists. Search expressions come
// with the search language; these are the simple views by name.
#pragma once
#include <ctime>
#include <string>

class MailSession;
class MivoMenuWindow;
struct MsgBitVector;

// The criteria text of a view name: "Today" (any case) becomes "ON d-Mon-yyyy"
// for the day of now (is_today set); any other name is its own criteria.
std::string named_view_criteria(const char* name, const std::tm& now, bool* is_today);

// Sizes the window's view and match sets to the session's message count.
void size_window_sets(MivoMenuWindow* window, MailSession* session);

// Runs the named view on the session and answers the window's view set, which
// then holds the hits. The window forgets its expression and saved view and
// takes the view's filter code.
MsgBitVector* list_named_view(MivoMenuWindow* window, MailSession* session, const char* name);

// The messages marked deleted, into deleted (sized to the message count); the
// session's remembered view is left alone.
void find_deleted_messages(MailSession* session, MsgBitVector* deleted);
