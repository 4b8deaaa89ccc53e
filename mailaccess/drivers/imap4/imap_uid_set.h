// The sequence set of UIDs a server gives in one word (an ESEARCH ALL item,
// "1:3,7,9:10"), read for the UID map: it is taken only when every number is
// written out, ascending, and there are no more of them than the limit.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The UIDs set names, or nothing when it is unreadable, not ascending (a range
// written high:low counts as such) or names more than limit.
std::optional<uint32_t> imap_uid_set_count(std::string_view set, uint32_t limit);
// Calls each with every UID of a set imap_uid_set_count took, in order.
void imap_uid_set_each(std::string_view set, const std::function<void(uint32_t)>& each);
