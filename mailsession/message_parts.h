// Walking a message's body structure by section number, and the tests of what
// of it the cache holds. The session's message access is built on these.
#pragma once
#include <cstdint>
#include <string>

struct BODY;
struct PART;
struct LONG_CACHE_ELEMENT;

// The part that section names below body, or null. Section numbers step into a
// multipart's parts and into a nested message's body; "1" names a body that is
// not multipart. ran_out (when given) is set when a parts list ended before the
// number was reached.
BODY* section_part(BODY* body, const char* section, bool* ran_out = nullptr);
// The part whose text the viewer shows as the message's text (a text body, a
// text first part, or the first plain - else first text - leaf of a multipart
// first part), and its section; null when there is none.
const BODY* viewer_text_part(const BODY* body, std::string& section);
// Byte size of the part the section names, 0 when it names none.
long section_size(const char* section, BODY* body);
// The text of a part that the cache holds (a nested message's whole text), or null.
const char* part_text(const BODY* body);
// Every leaf part at every depth has its text (empty only when its size is 0).
bool parts_all_cached(const PART* parts);
// The element has a body and every leaf part's text is in the cache.
bool message_entirely_cached(const LONG_CACHE_ELEMENT* element);
