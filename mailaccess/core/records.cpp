// Create and release of the message records: envelopes, addresses, bodies,
// parts, parameters, text lists and short info.
#include "mailaccess/core/mail.h"
#include "mailaccess/core/record_alloc.h"

// Records come zeroed with all pointers null, so the release functions can be called on records
// that are only partly filled.
ENVELOPE* mail_envelope_create() {
  return mail_new_record<ENVELOPE>();
}
ADDRESS* mail_address_create() {
  return mail_new_record<ADDRESS>();
}
BODY* mail_body_create() {
  return mail_body_init(mail_new_record<BODY>());
}
PARAMETER* mail_parameter_create() {
  return mail_new_record<PARAMETER>();
}
STRING_LIST* mail_stringlist_create() {
  return mail_new_record<STRING_LIST>();
}

// The part's body is embedded, not pointed to. mail_part_release frees its contents but never the
// body itself.
PART* mail_part_create() {
  PART* part = mail_new_record<PART>();
  mail_body_init(&part->body);
  return part;
}

// Every field is overwritten without freeing. Call this only on a fresh or already released body.
BODY* mail_body_init(BODY* body) {
  *body = BODY{};
  return body;
}

// A null envelope is ignored. Each address field is a list, released node by node, and the
// envelope record is freed last.
void mail_envelope_release(ENVELOPE** env) {
  ENVELOPE* e = *env;
  if (!e) return;
  os_free(&e->remail);
  mail_address_release(&e->return_path);
  os_free(&e->date);
  mail_address_release(&e->from);
  mail_address_release(&e->sender);
  mail_address_release(&e->reply_to);
  os_free(&e->subject);
  mail_address_release(&e->to);
  mail_address_release(&e->cc);
  mail_address_release(&e->bcc);
  os_free(&e->in_reply_to);
  os_free(&e->message_id);
  os_free(&e->newsgroups);
  os_free(env);
}

void mail_address_release(ADDRESS** adr) {
  mail_release_list(adr, [](ADDRESS* a) {
    os_free(&a->personal);
    os_free(&a->adl);
    os_free(&a->mailbox);
    os_free(&a->host);
    os_free(&a->error);
  });
}

void mail_parameter_release(PARAMETER** param) {
  mail_release_list(param, [](PARAMETER* p) {
    os_free(&p->attribute);
    os_free(&p->value);
  });
}

// Frees what the body owns but not the body record, so it serves both embedded part bodies and
// mail_body_release. Nested messages and parts recurse through mail_part_release and
// mail_body_release.
void mail_body_release_contents(BODY* body) {
  os_free(&body->subtype);
  mail_parameter_release(&body->parameter);
  os_free(&body->id);
  os_free(&body->description);
  os_free(&body->md5);
  // Each kind of contents has its own field, so whatever is present is freed;
  // a body whose type changed after its contents were set leaks nothing.
  mail_part_release(&body->contents.part);
  mail_envelope_release(&body->contents.msg.env);
  mail_body_release(&body->contents.msg.body);
  os_free(&body->contents.msg.text);
  body->contents.msg.header = nullptr;
  os_free(&body->contents.text);
}

// Does nothing when *body is null.
void mail_body_release(BODY** body) {
  if (!*body) return;
  mail_body_release_contents(*body);
  os_free(body);
}

void mail_part_release(PART** part) {
  mail_release_list(part, [](PART* p) { mail_body_release_contents(&p->body); });
}

void mail_stringlist_release(STRING_LIST** list) {
  mail_release_list(list, [](STRING_LIST* s) { os_free(&s->text); });
}

namespace {

// ASCII only: bytes from 128 up are left as they are, whatever the locale.
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

bool same_ignoring_case(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Example: ["Foo"] and ["FOO"] give 1. ["a"] and ["a","b"] give 0, because the loop ends with a
// null and b still non-null. A null text equals only another null text of the same size.
int mail_stringlist_equal(const STRING_LIST* a, const STRING_LIST* b) {
  for (; a && b; a = a->next, b = b->next) {
    if (a->size != b->size) return 0;
    if (!a->text || !b->text) {
      if (a->text != b->text) return 0;
      continue;
    }
    if (!same_ignoring_case(a->text, b->text, a->size)) return 0;
  }
  return a == b;  // both lists ended together
}

// The tail pointer keeps the copy in the same order. A node with size 0 or null text gets null
// text but keeps its size. An empty list gives null.
STRING_LIST* mail_stringlist_copy(const STRING_LIST* list) {
  STRING_LIST* head = nullptr;
  STRING_LIST** tail = &head;
  for (; list; list = list->next) {
    STRING_LIST* copy = mail_stringlist_create();
    copy->size = list->size;
    if (list->size && list->text) copy->text = text_copy_n(list->text, list->size);
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

// Frees only the strings; the SHORT_INFO itself belongs to the caller.
void mail_short_info_release(SHORT_INFO* info) {
  os_free(&info->date);
  os_free(&info->personal);
  os_free(&info->mailbox);
  os_free(&info->host);
  os_free(&info->subject);
  os_free(&info->body_type);
  os_free(&info->size);
  os_free(&info->from);
}
