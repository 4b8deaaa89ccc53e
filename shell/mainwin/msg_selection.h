// The message list's selection as the commands get it: the message numbers of
// the selected rows that show a message with a fetched header, with their index
// entries, in ascending row order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct MsgEntry;

struct MsgSelection {
  int32_t count = 0;
  std::vector<long> msgnos;
  // Entries of the list's index; valid until the list's rows change.
  std::vector<MsgEntry*> entries;
};

// A record for count messages (all numbers 0, no entries yet); none for a count of 0 or below.
std::unique_ptr<MsgSelection> new_selection(long count);
void free_selection(std::unique_ptr<MsgSelection>& selection);
