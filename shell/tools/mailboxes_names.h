// The Mailboxes window's rules that hold no pixels: the two notations of a
// mailbox name, the listing pattern of a directory text, the rows a listing
// gives, navigation, and the checks of a name to create. Qt-free.
//
// Notations: the window's internal form of a server name is "{host}/path",
// "/" separating the levels whatever the server's delimiter; a local name is a
// plain path. Displayed, a server name is "host:/path". The server itself gets
// "{host}path" with its own delimiter (to_server_form, from_server_form).
#pragma once
#include <optional>
#include <string>
#include <vector>

// "{host}/path" -> "host:/path"; a local name stays.
std::string to_display_name(const std::string& internal);
// Back: a text beginning with "{" or "/" (a local path) stays; otherwise the
// host part (up to the last ":" before the first "/", so a port stays with the
// host) becomes "{host}" and that ":" is dropped.
std::string to_internal_name(const std::string& displayed);
bool is_server_name(const std::string& name);

// The window's "{host}/a/b" as the server names it: "{host}a<delimiter>b".
std::string to_server_form(const std::string& internal, char delimiter);
// A name the server listed, "{host}a<delimiter>b", in the window's form
// "{host}/a/b" (a final "/" of a directory entry kept).
std::string from_server_form(const std::string& server_name, char delimiter);

// What a directory text asks to list.
struct ListingRequest {
  bool ok = false;
  // The refusal's text when not ok; stop_box: shown in a stop-icon box.
  std::string error;
  bool backslash = false;
  bool root = false;
  bool server = false;
  // "{host}/*" or "<internal>*", in the window's form.
  std::string pattern;
  // The place listed, up to and including its last "/".
  std::string directory;
};
ListingRequest listing_request(const std::string& displayed_text);

// The navigation entry of a listing: "/" at the root form or when the text holds
// exactly one "/", else "../".
std::string navigation_entry(const std::string& displayed_text, bool root);

// One row of the list: the text shown and the full name it stands for.
struct ListedRow {
  std::string shown;
  std::string full;
  bool directory = false;
};
// The component of name that follows directory, with a final "/" when the name
// goes deeper; "" when name is not below directory.
std::string next_path_component(const std::string& name, const std::string& directory);
// The rows of sorted names listed in directory: each by its next component,
// directories kept by their name up to their last "/", the navigation entries
// as they are, repeats shown once.
std::vector<ListedRow> listed_rows(const std::vector<std::string>& sorted_names, const std::string& directory);

// Where a chosen name leads: a directory to list (the new current directory)
// or nullopt for a mailbox to open.
std::optional<std::string> chosen_directory(const std::string& name, const std::string& current_directory);

// A typed name to create, checked: the internal name, or the refusal's text
// (stop_box: shown in a box, else on the status line).
struct CreateName {
  bool ok = false;
  std::string name;
  std::string error;
  bool stop_box = false;
};
CreateName check_create_name(const std::string& typed);

// The box of a refused mailbox command: what failed, then on its own line the reason
// the server (or the library) gave, when there is one.
std::string refusal_box_text(const std::string& what, const std::string& reason);
// The box after a listing that left out names the server wrote in a form that is not
// modified UTF-7 (given as the server sent them, "{host}name").
std::string unreadable_names_text(const std::vector<std::string>& server_names);

// The box text of a directory or name holding a backslash.
inline constexpr const char* backslash_text = "Please use '/' instead of '\\' for pathname.";
