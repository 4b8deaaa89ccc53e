/*
 * Renders a mail stream's saved fields and every cached message as plain text, so that two dumps
 * can be compared as strings. dump_cache prints the chosen stream fields, then walks messages 1 to
 * nmsgs through mail_elt. Every string goes through text or sized, which both end in bytes, so any
 * byte value prints the same way each time. On a long cache it also prints what mail_long_of
 * returns for each element, through envelope, the mutually recursive body and parts, and
 * short_info.
 */
#include "tests/support/cache_dump.h"

#include <cstdio>
#include <cstring>

namespace mivo_test {
namespace {

// Printable ASCII as it is, every other byte as \xNN; null as "-", so null and empty differ.
std::string bytes(const char* data, size_t size) {
  // Backslash and double quote are escaped as well, so a value can never close its own quotes. For
  // example, the bytes a, ", b and a line feed print as "a\x22b\x0A".
  std::string out = "\"";
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += char(c);
    } else {
      // "\xNN" takes four characters plus the terminator, so 8 bytes is enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}
std::string text(const char* s) {
  // A null pointer prints "-" instead of "", so an absent field and an empty one show differently.
  return s ? bytes(s, strlen(s)) : "-";
}
// The recorded size is printed even when the pointer is null, so a null text that claims 12 bytes
// shows as "-/12".
std::string sized(const char* s, uint32_t size) {
  return s ? bytes(s, size) + "/" + std::to_string(size) : "-/" + std::to_string(size);
}

std::string addresses(const ADDRESS* a) {
  std::string out = "(";
  // Follows next to the end of the list, so an empty list prints "()". Each address shows its five
  // fields in a fixed order, and null fields show as "-".
  for (; a; a = a->next)
    out += "[" + text(a->personal) + " " + text(a->adl) + " " + text(a->mailbox) + " " + text(a->host) + " " +
           text(a->error) + "]";
  return out + ")";
}

std::string envelope(const ENVELOPE* e) {
  if (!e) return "no envelope\n";
  return "envelope remail=" + text(e->remail) + " return=" + addresses(e->return_path) + " date=" + text(e->date) +
         " from=" + addresses(e->from) + " sender=" + addresses(e->sender) + " reply=" + addresses(e->reply_to) +
         " subject=" + text(e->subject) + " to=" + addresses(e->to) + " cc=" + addresses(e->cc) +
         " bcc=" + addresses(e->bcc) + " irt=" + text(e->in_reply_to) + " id=" + text(e->message_id) +
         " news=" + text(e->newsgroups) + "\n";
}

// Declared ahead of parts because body and parts call each other for nested multiparts.
std::string body(const BODY* b, const std::string& indent);

std::string parts(const PART* p, const std::string& indent) {
  std::string out;
  // Parts are numbered from 1 in list order. Each part's body is indented two spaces deeper than
  // the part line, so the nesting shows in the text.
  for (int n = 1; p; p = p->next, ++n)
    out += indent + "part " + std::to_string(n) + " offset=" + std::to_string(p->offset) + "\n" +
           body(&p->body, indent + "  ");
  return out;
}

std::string body(const BODY* b, const std::string& indent) {
  if (!b) return indent + "no body\n";
  std::string out = indent + "body type=" + std::to_string(b->type) + " encoding=" + std::to_string(b->encoding) +
                    " subtype=" + text(b->subtype) + " id=" + text(b->id) + " description=" + text(b->description) +
                    " params=";
  // Parameters print in list order, each one ended by ";". An empty list leaves "params=" with
  // nothing after it.
  for (const PARAMETER* p = b->parameter; p; p = p->next) out += text(p->attribute) + "=" + text(p->value) + ";";
  out += "\n";
  // A multipart prints only its parts. Its contents union holds the part list, so the sizes and
  // the text contents are not printed for it.
  if (b->type == TYPE_MULTIPART) return out + parts(b->contents.part, indent + "  ");
  out += indent + "lines=" + std::to_string(b->lines) + " bytes=" + std::to_string(b->bytes) +
         " stored=" + std::to_string(b->stored_size) + "\n";
  if (b->type == TYPE_MESSAGE) {
    const BODY_MESSAGE& m = b->contents.msg;
    // An embedded message prints its envelope, its sized header and its text, then its body one
    // level deeper.
    return out + indent + envelope(m.env) + indent + "header=" + sized(m.header, m.header_size) + "\n" + indent +
           "text=" + text(m.text) + "\n" + body(m.body, indent + "  ");
  }
  // Every other type reads the contents union as a single text.
  return out + indent + "contents=" + text(b->contents.text) + "\n";
}

std::string short_info(const SHORT_INFO& s) {
  return "short date=" + text(s.date) + " personal=" + text(s.personal) + " mailbox=" + text(s.mailbox) +
         " host=" + text(s.host) + " subject=" + text(s.subject) + " type=" + text(s.body_type) +
         " size=" + text(s.size) + " from=" + text(s.from) + "\n";
}

}  // namespace

std::string dump_cache(MAIL_STREAM* s) {
  std::string out = "stream " + text(s->mailbox) + " nmsgs=" + std::to_string(s->nmsgs) + " flags=";
  // The bits a checkpoint keeps.
  uint32_t kept = STREAM_ANONYMOUS | STREAM_SHORT_CACHE | STREAM_PERM_SEEN | STREAM_PERM_DELETED |
                  STREAM_PERM_FLAGGED | STREAM_PERM_ANSWERED | STREAM_PERM_DRAFT | STREAM_KEYWORDS;
  // Masking with kept removes all other flag bits, so those bits can differ between two streams
  // without changing the dump.
  out += std::to_string(s->flags & kept) + " perm_user=" + std::to_string(s->perm_user_flags) +
         " tag=" + std::to_string(s->tag_counter) + " recent=" + std::to_string(s->recent) +
         " checkpoint_nmsgs=" + std::to_string(s->checkpoint_nmsgs) + " uidvalidity=" + std::to_string(s->uid_validity) +
         " uidlast=" + std::to_string(s->uid_last) + " flagtext=" + text(s->flag_string) +
         " record=" + std::to_string(s->record_stream) + " imap4=" + std::to_string(s->checkpoint_imap4) +
         " checksum=" + std::to_string(s->checksum_sum) + "/" + std::to_string(s->checksum_size) + "/" +
         text(s->checksum_type) + " extension=" + std::to_string(s->extension_active) +
         " mime=" + std::to_string(s->mime) + " nohalfopen=" + std::to_string(s->no_half_open) +
         " uidset=" + text(s->saved_uid_set) + "\nuser flags:";
  // Stops at the first null slot or at NUSERFLAGS, whichever comes first.
  for (int i = 0; i < NUSERFLAGS && s->user_flags[i]; ++i) out += " " + text(s->user_flags[i]);
  out += "\n";
  bool long_cache = !stream_flag(s, STREAM_SHORT_CACHE);
  for (uint32_t n = 1; n <= s->nmsgs; ++n) {
    CACHE_ELEMENT* e = mail_elt(s, n);
    out += "message " + std::to_string(n) + " uid=" + std::to_string(e->uid) +
           " time=" + std::to_string(e->time_flags) +
           " state=" + std::to_string(e->state_date & ~(elt_field_max(ELT_LOCK_COUNT) << ELT_LOCK_COUNT.shift)) +
           " user=" + std::to_string(e->user_flags) + " size=" + std::to_string(e->rfc822_size) + "\n";
    out += "header=" + sized(e->header, e->header_size) + "\n";
    out += "text=" + sized(e->body_text, e->body_size) + "\n";
    out += "filtered=" + sized(e->filtered_header, e->filtered_size) + "\n";
    if (!long_cache) continue;
    LONG_CACHE_ELEMENT* l = mail_long_of(e);
    out += envelope(l->env) + body(l->body, "") + short_info(l->short_info);
  }
  return out;
}

}  // namespace mivo_test
