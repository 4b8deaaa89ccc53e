// The aliases file "mailrc" in the program directory: the user's own lines,
// two marker lines that close the user's part, and the program's block at the
// end ("#-clearaliases", one "alias NAME ADDRESSES" line per alias, the end
// marker). A rewrite keeps every line of the user's in place, drops every old
// alias line and block line wherever it stands, and writes the block anew.
//
// The file is never changed in place: the new contents go into a temporary
// file of a unique name in the same directory, every write checked and the data
// committed to disk, and that file is renamed over the mailrc. Before that, the
// old contents are copied to "mailrc.bak". A failure leaves the mailrc as it was.
#pragma once
#include <string>
#include <vector>

struct MailrcAlias {
  std::string name;
  std::string addresses;
};

inline constexpr const char* mailrc_user_marker = "# postrack defaults from prop sheet";
inline constexpr const char* mailrc_changes_marker = "# PLEASE MAKE ALL YOUR CHANGES ABOVE THESE 2 LINES";
inline constexpr const char* mailrc_block_start = "#-clearaliases";
inline constexpr const char* mailrc_block_end = "# end postrack defaults from prop sheet";

// The program's block for aliases in order, and the two marker lines; LF line ends.
std::string mailrc_alias_block(const std::vector<MailrcAlias>& aliases);
std::string mailrc_marker_lines();

// The new contents of a mailrc that now holds old (LF or CR LF line ends).
std::string rewritten_mailrc(const std::string& old, const std::vector<MailrcAlias>& aliases);

// True when an alias name may be written: not empty, no white space, no control character.
bool alias_name_writable(const std::string& name);

struct MailrcWriteResult {
  bool ok = false;
  std::string message;  // what to tell the user on failure
};

// Rewrites the mailrc at path with the aliases (see above).
MailrcWriteResult write_mailrc_file(const std::string& path, const std::vector<MailrcAlias>& aliases);

// Copies a whole file; 0, or -1 with the text for the user in message (when given).
// The destination is replaced through a temporary file, never truncated in place.
int copy_file(const char* source, const char* destination, std::string* message = nullptr);
