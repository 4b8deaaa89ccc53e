/*
 * Registers itself with the session while it lives and adjusts the watched numbers on each expunge
 * the session reports.
 */
#include "mailsession/followed_msgnos.h"

#include "mailsession/mail_session.h"

FollowedMsgnos::FollowedMsgnos(MailSession* session, std::vector<long>* msgnos)
    : session_(session), msgnos_(msgnos) {
  if (session_ && msgnos_) session_->follow(this);
}

FollowedMsgnos::~FollowedMsgnos() {
  if (session_) session_->unfollow(this);
}

void FollowedMsgnos::expunged(long m) {
  if (!msgnos_ || m <= 0) return;
  for (long& n : *msgnos_) {
    // Example: watched {3, 5, 7}, expunge of 5 gives {3, 0, 6}.
    if (n == m)
      n = 0;
    else if (n > m)
      --n;
  }
}
