// A stream whose cache holds what a user's reading leaves in it, for the
// checkpoint benchmarks: no driver, every message with its header, text,
// envelope, a two-part body with its texts and its list-line texts.
#pragma once
#include <cstdint>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/os/os.h"

namespace bench {

inline char* copy(const std::string& s) {
  return text_copy_n(s.data(), s.size());
}

inline ADDRESS* address(uint32_t n) {
  ADDRESS* a = mail_address_create();
  a->personal = copy("Sender " + std::to_string(n));
  a->mailbox = copy("sender" + std::to_string(n));
  a->host = copy("example.org");
  return a;
}

// Each message: a 300-byte header, a 2 KB text, an envelope and a two-part body with its texts.
inline MAIL_STREAM* cached_stream(uint32_t messages) {
  MAIL_STREAM* s = mail_blank_stream(nullptr);
  s->driver = nullptr;
  s->mailbox = copy("{127.0.0.1}INBOX");
  s->nmsgs = messages;
  s->uid_validity = 1;
  s->uid_last = messages;
  std::string line(70, 'x');
  std::string text;
  for (int i = 0; i < 28; ++i) text += line + "\r\n";
  for (uint32_t n = 1; n <= messages; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(s, n);
    l->elt.uid = n;
    elt_set(&l->elt, ELT_SEEN, n % 2);
    l->elt.rfc822_size = 2400;
    std::string header = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
                         "@example.org>\r\nTo: you@example.org\r\nSubject: generated message " + std::to_string(n) +
                         "\r\nDate: Sun, 14 Dec 1997 09:05:03 +0100\r\nMessage-ID: <" + std::to_string(n) +
                         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
                         "X-Filler: " + std::string(80, 'h') + "\r\n\r\n";
    l->elt.header = copy(header);
    l->elt.header_size = uint32_t(header.size());
    l->elt.body_text = copy(text);
    l->elt.body_size = uint32_t(text.size());
    l->env = mail_envelope_create();
    l->env->from = address(n);
    l->env->to = address(0);
    l->env->subject = copy("generated message " + std::to_string(n));
    l->env->date = copy("Sun, 14 Dec 1997 09:05:03 +0100");
    l->env->message_id = copy("<" + std::to_string(n) + "@example.org>");
    BODY* b = l->body = mail_body_create();
    b->type = TYPE_MULTIPART;
    b->subtype = copy("MIXED");
    PART** tail = &b->contents.part;
    for (int p = 0; p < 2; ++p) {
      PART* part = *tail = mail_part_create();
      tail = &part->next;
      part->body.type = TYPE_TEXT;
      part->body.subtype = copy("PLAIN");
      part->body.contents.text = copy(text.substr(0, 1000));
      part->body.bytes = 1000;
      part->body.lines = 14;
    }
    l->short_info.subject = copy("generated message " + std::to_string(n));
  }
  return s;
}

}  // namespace bench
