// Where the cache commands reach the session's checkpoint cache. Writing,
// restoring and dropping the cache are built with disconnect and the
// checkpoint cache; until then these say so and change nothing.
#pragma once

class MailSession;
class MivoMenuWindow;

// Status texts shown while the cache operations are not there.
inline constexpr const char* checkpoint_unavailable_text =
    "Checkpoint Cache is not available yet: no cache file was written.";
inline constexpr const char* remove_cache_unavailable_text =
    "Remove Cache is not available yet: the cache was not removed.";

// Writes the session's checkpoint cache file; true when written.
bool checkpoint_session_cache(MailSession* session, MivoMenuWindow* window);
// Offline: restores the cache into the stream and closes it; online: leaves
// the server, closes and connects again without the cache. True when the cache
// was dropped.
bool remove_session_cache(MailSession* session, MivoMenuWindow* window);
