// Which messages the cache holds whole enough to be read without the server.
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/message_parts.h"

namespace {

// True when any contents pointer is set (leaf text, parts list, or a nested message's text or
// body); a body with none of these cannot be cached at all.
bool has_contents(const BODY* body) {
  return body->contents.text || body->contents.part || body->contents.msg.text || body->contents.msg.body;
}

// A text counts when it is there, and an empty one only for a part of size 0.
bool text_cached(const char* text, uint32_t bytes) { return text && (*text || bytes == 0); }

}  // namespace

// A nested message (TYPE_MESSAGE) answers with its whole text from msg.text and every other type
// with its own text; a null body gives null.
const char* part_text(const BODY* body) {
  if (!body) return nullptr;
  return body->type == TYPE_MESSAGE ? body->contents.msg.text : body->contents.text;
}

// Recurses into each multipart. The first leaf that fails text_cached ends the walk with false,
// and an empty parts list counts as cached.
bool parts_all_cached(const PART* parts) {
  for (const PART* part = parts; part; part = part->next) {
    const BODY& body = part->body;
    if (body.type == TYPE_MULTIPART) {
      if (!parts_all_cached(body.contents.part)) return false;
    } else if (!text_cached(part_text(&body), body.bytes)) {
      return false;
    }
  }
  return true;
}

// A single, non-multipart body only needs a non-null text here, so an empty one counts whatever
// its size.
bool message_entirely_cached(const LONG_CACHE_ELEMENT* element) {
  if (!element || !element->body) return false;
  const BODY* body = element->body;
  if (body->type == TYPE_MULTIPART) return parts_all_cached(body->contents.part);
  return part_text(body) != nullptr;
}

bool MailSession::is_message_cached(long msgno) {
  // Short-cache streams and numbers outside 1..nmsgs report not cached without touching the
  // element.
  if (!stream || msgno < 1 || static_cast<unsigned long>(msgno) > stream->nmsgs ||
      stream_flag(stream, STREAM_SHORT_CACHE))
    return false;
  const BODY* body = mail_lelt(stream, static_cast<uint32_t>(msgno))->body;
  if (!body || !has_contents(body)) return false;
  switch (body->type) {
    case TYPE_TEXT:
      return text_cached(body->contents.text, body->bytes);
    case TYPE_MULTIPART: {
      const PART* first = body->contents.part;
      // When the first part is text, only that part decides. For example, a text part with its
      // text cached followed by an uncached attachment still reports cached.
      if (first && first->body.type == TYPE_TEXT) return text_cached(first->body.contents.text, first->body.bytes);
      return parts_all_cached(first);
    }
    default:
      // Other single bodies, such as a nested message, count once part_text is non-null.
      return part_text(body) != nullptr;
  }
}
