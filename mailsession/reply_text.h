// Reply and forward texts: helpers beside MailSession's reply operations
// (reply_address, reply_all_recipients, to_list_size, cc_list_size,
// reply_subject, forward_subject, declared with the session).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct ADDRESS;

// Appends a copy of the address's mailbox and host to *list and answers true,
// unless an element of *list has exactly the same mailbox and host (answers
// false). Absent parts count as empty texts.
bool add_address_unless_present(ADDRESS** list, const ADDRESS* address);

// One address as the reply texts write it: "\"name\" <mailbox@host>" (the name
// quoted with escapes, without line breaks) when with_personal and it has a
// name, else "mailbox@host". Absent parts count as empty.
std::string reply_address_text(const ADDRESS* address, bool with_personal);

// The narrowest quoting width: a prefix longer than this leaves this many columns.
inline constexpr size_t min_quote_width = 20;

// The quoting wrap: text is broken at blanks so that no line is longer than
// 80 - prefix_length columns (at least min_quote_width); the column and the
// last break point start again at each newline. Answers the wrapped text.
std::string wrap_for_quoting(std::string_view text, size_t prefix_length);

// What including a text inserts at the caret: CR LF and the prefix, the wrapped
// text with the prefix after each newline (none after a final newline), CR LF.
std::string quoted_insertion(std::string_view text, std::string_view prefix);

// The subject of a reply to a message of that (decoded) subject: "Re: " before
// it unless it starts so, "Re: (No Subject)" for an empty one. Online and
// offline replies alike.
std::string reply_subject_text(const std::string& subject);
