// The message list's selection as the commands get it: the message numbers of
// the selected rows that show a message with a fetched header, with their index
// entries, in ascending row order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "mailsession/followed_msgnos.h"

class MailSession;
struct MsgEntry;

struct MsgSelection {
  MsgSelection() = default;
  // The follower watches this record's own numbers: it stays where it was made.
  MsgSelection(const MsgSelection&) = delete;
  MsgSelection& operator=(const MsgSelection&) = delete;

  int32_t count = 0;
  // The numbers as they were taken; once followed, as they are now (0 for a message expunged
  // meanwhile).
  std::vector<long> msgnos;
  // Entries of the list's index; valid until the list's rows change.
  std::vector<MsgEntry*> entries;
  // Set by follow_expunges.
  std::unique_ptr<FollowedMsgnos> follower;
};

// A record for count messages (all numbers 0, no entries yet); none for a count of 0 or below.
std::unique_ptr<MsgSelection> new_selection(long count);
void free_selection(std::unique_ptr<MsgSelection>& selection);
// From now on the selection's numbers follow the session's expunges, for as long as it lives.
void follow_expunges(MsgSelection& selection, MailSession* session);
