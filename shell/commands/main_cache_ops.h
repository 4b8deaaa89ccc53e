// Where the cache commands reach the session's checkpoint cache: writing it
// (Checkpoint Cache) and dropping it (Remove Cache).
#pragma once

class MailSession;
class MivoMenuWindow;

// Writes the session's checkpoint cache file; true when a session had a stream to write.
bool checkpoint_session_cache(MailSession* session, MivoMenuWindow* window);
// Recorded changes of the session's mailbox that wait to be played back are
// the user's work: true, after a box that says how many, when they wait, and
// the cache must then stay.
bool cache_removal_refused(MailSession* session, MivoMenuWindow* window);
// Offline: restores the cache into the stream and closes it; online: leaves
// the server, closes and connects again without the cache. True when the cache
// was dropped. Refused (false) while recorded changes wait.
bool remove_session_cache(MailSession* session, MivoMenuWindow* window);
