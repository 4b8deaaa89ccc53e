/*
 * Builds selection records sized to a count, frees them, and hooks a record's number vector to a
 * session's expunges through a follower holding a pointer to it.
 */
#include "shell/mainwin/msg_selection.h"

std::unique_ptr<MsgSelection> new_selection(long count) {
  if (count <= 0) return nullptr;
  auto selection = std::make_unique<MsgSelection>();
  selection->count = static_cast<int32_t>(count);
  // Both vectors get count slots, zeros and nulls, so slot i lines up across them.
  selection->msgnos.assign(static_cast<size_t>(count), 0);
  selection->entries.assign(static_cast<size_t>(count), nullptr);
  return selection;
}

void free_selection(std::unique_ptr<MsgSelection>& selection) { selection.reset(); }

void follow_expunges(MsgSelection& selection, MailSession* session) {
  selection.follower = std::make_unique<FollowedMsgnos>(session, &selection.msgnos);
}
