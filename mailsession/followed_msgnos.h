// Message numbers that an operation holds across its calls to the server, kept
// in step with the mailbox: a server may announce an expunge in the answer to
// almost any command, which renumbers every later message. While a follower
// lives, each expunge its session hears moves the numbers it watches: a later
// message's number drops by one, the expunged message's number becomes 0, so a
// loop over them passes it over. The numbers stay in their vector, which the
// owner keeps at one place and size while the follower lives.
#pragma once
#include <vector>

class MailSession;

class FollowedMsgnos {
 public:
  // Watches msgnos (not owned) for session's expunges; a null session watches none.
  FollowedMsgnos(MailSession* session, std::vector<long>* msgnos);
  ~FollowedMsgnos();
  FollowedMsgnos(const FollowedMsgnos&) = delete;
  FollowedMsgnos& operator=(const FollowedMsgnos&) = delete;

  // The session expunged m.
  void expunged(long m);
  // The session goes: nothing more to hear.
  void session_gone() { session_ = nullptr; }

 private:
  MailSession* session_;
  std::vector<long>* msgnos_;
};
