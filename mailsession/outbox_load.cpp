// Reading queued messages back. Every ref is checked against the heap's blocks before it is
// followed, every walk is bounded, and whatever was read before a failure hangs in the tree being
// built, so the caller's one release frees it.
#include <cstdio>
#include <cstdlib>

#include "mailsession/outbox_file.h"
#include "mailsession/outbox_layout.h"

using namespace outbox_layout;

namespace {

// Always false, so each "location_zero(...) || damaged(...)" also reaches damaged, whose answer
// becomes the result.
bool location_zero(const char* what) {
  std::fprintf(stderr, "Read(%s) got location 0!!!\n", what);
  return false;
}

}  // namespace

void RWMailFileManager::begin_walk() {
  // Renews the budget for a fresh walk; from here every record followed pays one step through
  // spend().
  steps_left_ = max_blocks(8);
}

// Every record followed costs one step; a damaged file with a cycle runs out of them.
bool RWMailFileManager::spend(int32_t ref) {
  // Pre-decrement: with a budget of 2 the first two calls leave 1 and 0, and the third goes below
  // zero and reports damage.
  if (--steps_left_ < 0) return damaged("records refer round in a cycle", ref);
  return true;
}

bool RWMailFileManager::load_bytes_checked(int32_t data, int32_t count, char** out) {
  // An empty binary may have no data block (-1); it still gets a one-byte buffer holding a NUL, so
  // a present record never yields a null pointer.
  if (data == -1 && count == 0) {
    *out = static_cast<char*>(std::calloc(1, 1));
    return *out != nullptr;
  }
  // The data block must hold count bytes before any of them are read.
  if (!check_block(data, count)) return false;
  char* buffer = static_cast<char*>(std::malloc(size_t(count) + 1));
  if (!buffer) {
    std::fprintf(stderr, "RWMailFileManagerRead(char *): couldn't malloc %d bytes\n", count);
    std::perror("malloc");
    return fail(BlockFileError::read, "[READERR] Read error");
  }
  buffer[count] = '\0';
  *out = buffer;
  return get_bytes(data, buffer, count);
}

bool RWMailFileManager::load_string(int32_t ref, char** text) {
  *text = nullptr;
  if (ref == -1) return true;
  if (ref == 0) return location_zero("char **") || damaged("reference", 0);
  int32_t length, data;
  if (!spend(ref) || !check_block(ref, kArray) || !get(ref, length) || !get(ref + 4, data)) return false;
  // The stored length counts the NUL, so even "" has length 1; anything less is damage.
  if (length < 1) return damaged("string length", ref);
  if (!load_bytes_checked(data, length, text)) return false;
  // Exactly length bytes are read: a string without its terminator inside them is damage.
  if ((*text)[length - 1] != '\0') return damaged("string without its terminator", data);
  return true;
}

bool RWMailFileManager::load_binary(int32_t ref, char** data, uint32_t* count) {
  *data = nullptr;
  *count = 0;
  if (ref == -1) return true;
  if (ref == 0) return location_zero("char **") || damaged("reference", 0);
  int32_t n, at;
  if (!spend(ref) || !check_block(ref, kArray) || !get(ref, n) || !get(ref + 4, at)) return false;
  // Unlike a string, a binary may have a count of 0.
  if (n < 0) return damaged("binary count", ref);
  if (!load_bytes_checked(at, n, data)) return false;
  *count = static_cast<uint32_t>(n);
  return true;
}

bool RWMailFileManager::load_addresses(int32_t ref, ADDRESS** adr) {
  ADDRESS** tail = adr;
  *tail = nullptr;
  while (ref != -1) {
    if (ref == 0) return location_zero("ADDRESS **") || damaged("reference", 0);
    int32_t fields[6];
    if (!spend(ref) || !check_block(ref, kAddress)) return false;
    for (int i = 0; i < 6; ++i)
      if (!get(ref + 4 * i, fields[i])) return false;
    // Each address is linked into the list before its strings load, so after a failure it is still
    // reached by the caller's single release.
    ADDRESS* a = *tail = mail_address_create();
    // The same order store_addresses writes: personal, adl, mailbox, host, error.
    char** texts[] = {&a->personal, &a->adl, &a->mailbox, &a->host, &a->error};
    for (int i = 0; i < 5; ++i)
      if (!load_string(fields[i], texts[i])) return false;
    tail = &a->next;
    ref = fields[5];
  }
  return true;
}

bool RWMailFileManager::load_parameters(int32_t ref, PARAMETER** param) {
  PARAMETER** tail = param;
  *tail = nullptr;
  while (ref != -1) {
    if (ref == 0) return location_zero("PARAMETER **") || damaged("reference", 0);
    int32_t attribute, value, next;
    if (!spend(ref) || !check_block(ref, kParameter) || !get(ref, attribute) || !get(ref + 4, value) ||
        !get(ref + 8, next))
      return false;
    // As with addresses, the parameter is linked in before its strings are read.
    PARAMETER* p = *tail = mail_parameter_create();
    if (!load_string(attribute, &p->attribute) || !load_string(value, &p->value)) return false;
    tail = &p->next;
    ref = next;
  }
  return true;
}

bool RWMailFileManager::load_parts(int32_t ref, PART** part, int depth) {
  PART** tail = part;
  *tail = nullptr;
  while (ref != -1) {
    if (ref == 0) return location_zero("PART **") || damaged("reference", 0);
    int32_t body, offset, next;
    if (!spend(ref) || !check_block(ref, kPart) || !get(ref, body) || !get(ref + 4, offset) ||
        !get(ref + 8, next))
      return false;
    PART* p = *tail = mail_part_create();
    p->offset = static_cast<uint32_t>(offset);
    // store_parts always writes a body ref, so -1 here means damage; the part is already linked,
    // so the release still covers it.
    if (body == -1) return damaged("part without a body", ref);
    // The body lives inside the PART and is filled in place; depth + 1 bounds the nesting.
    if (!load_body(body, &p->body, depth + 1)) return false;
    tail = &p->next;
    ref = next;
  }
  return true;
}

bool RWMailFileManager::load_body(int32_t ref, BODY* body, int depth) {
  // There is no -1 case here: every caller deals with a missing body before calling.
  if (ref == 0) return location_zero("BODY **") || damaged("reference", 0);
  if (depth > kMaxNesting) return damaged("parts nested too deep", ref);
  uint16_t type, encoding;
  int32_t subtype, params, id, description, contents = -1, sizes[3];
  if (!spend(ref) || !check_block(ref, kBody)) return false;
  // type and encoding are the two u16 fields at offsets 0 and 2, read one after the other after a
  // single seek.
  if (!seek_to(ref) || !read(type) || !read(encoding)) return fail(BlockFileError::read, "[READERR] Read error");
  if (!get(ref + 4, subtype) || !get(ref + 8, params) || !get(ref + 12, id) || !get(ref + 16, description))
    return false;
  // Above type 7 the record holds no contents and the sizes follow the description.
  int32_t at = ref + kBodyContents;
  if (type <= kLastStoredType && !get(at, contents)) return false;
  // The three sizes therefore start at offset 24 for types 0 to 7 and at 20 above: a type 0 record
  // at 1000 has contents at 1020 and sizes at 1024, 1028 and 1032.
  if (type <= kLastStoredType) at += 4;
  for (int i = 0; i < 3; ++i)
    if (!get(at + 4 * i, sizes[i])) return false;
  // The fixed fields are set before the strings load, so even a body left half read by a failure
  // carries them.
  body->type = type;
  body->encoding = encoding;
  body->lines = static_cast<uint32_t>(sizes[0]);
  body->bytes = static_cast<uint32_t>(sizes[1]);
  body->stored_size = static_cast<uint32_t>(sizes[2]);
  if (!load_string(subtype, &body->subtype) || !load_parameters(params, &body->parameter) ||
      !load_string(id, &body->id) || !load_string(description, &body->description))
    return false;
  if (type > kLastStoredType) return true;
  switch (type) {
    case TYPE_TEXT: return load_string(contents, &body->contents.text);
    case TYPE_MULTIPART: return load_parts(contents, &body->contents.part, depth);
    case TYPE_MESSAGE: return load_string(contents, &body->contents.msg.text);
    default: {
      uint32_t count;
      // The byte count read here is dropped; body->bytes was already taken from the record's
      // sizes.
      return load_binary(contents, &body->contents.text, &count);
    }
  }
}

bool RWMailFileManager::load_envelope(int32_t ref, ENVELOPE** out) {
  *out = nullptr;
  if (ref == -1) return true;
  if (ref == 0) return location_zero("ENVELOPE **") || damaged("reference", 0);
  int32_t fields[13];
  if (!spend(ref) || !check_block(ref, kEnvelope)) return false;
  for (int i = 0; i < 13; ++i)
    if (!get(ref + 4 * i, fields[i])) return false;
  // The envelope is attached to *out before its fields load, so a failure leaves the partial tree
  // for the caller to release.
  ENVELOPE* env = *out = mail_envelope_create();
  // These tables mirror store_envelope's: each index fills either a string or an address list,
  // never both.
  char** texts[13] = {&env->remail, nullptr, &env->date, nullptr, nullptr, nullptr, &env->subject,
                      nullptr, nullptr, nullptr, &env->in_reply_to, &env->message_id, &env->newsgroups};
  ADDRESS** lists[13] = {nullptr, &env->return_path, nullptr, &env->from, &env->sender, &env->reply_to,
                         nullptr, &env->to, &env->cc, &env->bcc, nullptr, nullptr, nullptr};
  for (int i = 0; i < 13; ++i) {
    bool loaded = envelope_field_is_list(i) ? load_addresses(fields[i], lists[i]) : load_string(fields[i], texts[i]);
    if (!loaded) return false;
  }
  return true;
}

bool RWMailFileManager::load_entry(int32_t ref, OutBoxEntry& entry) {
  // No step is spent here; loops in the entry chain are caught instead by the ref sets the chain
  // walkers keep.
  if (!check_block(ref, kEntry)) return false;
  int32_t* fields[] = {&entry.envelope,     &entry.body,          &entry.text,
                       &entry.value,        &entry.log_outgoing,  &entry.attachment_format,
                       &entry.return_receipt, &entry.next};
  for (int i = 0; i < 8; ++i)
    if (!get(ref + 4 * i, *fields[i])) return false;
  // 0 is never a record; as a next ref it would end a walk early without a word.
  if (entry.next == 0) return damaged("reference", 0);
  return true;
}

// The public readers follow the ref in the slot at the current position.
template <typename Fn>
bool RWMailFileManager::from_slot(Fn load) {
  // The slot is taken from the current position before loading, because loading seeks elsewhere.
  int32_t slot = position(), ref;
  if (slot < 0) return fail(BlockFileError::seek, "[SEEKERR] Seek error");
  begin_walk();
  bool loaded = get(slot, ref) && load(ref);
  // The position is put past the slot even when loading failed; either failure makes the answer
  // false.
  return seek_to(slot + 4) && loaded;
}

bool RWMailFileManager::Read(ENVELOPE** env) {
  *env = nullptr;
  if (from_slot([&](int32_t ref) { return load_envelope(ref, env); })) return true;
  // The release frees whatever part of the tree was built before the failure.
  mail_envelope_release(env);
  return false;
}

bool RWMailFileManager::Read(BODY* body) {
  // The BODY belongs to the caller, so on failure only its contents are released and it is reset;
  // a -1 slot leaves it as it was.
  if (from_slot([&](int32_t ref) { return ref == -1 || load_body(ref, body, 0); })) return true;
  mail_body_release_contents(body);
  mail_body_init(body);
  return false;
}

bool RWMailFileManager::Read(BODY** body) {
  *body = mail_body_create();
  // A fresh body is created up front; for a -1 slot it is released again and the call still
  // succeeds.
  if (from_slot([&](int32_t ref) { return ref != -1 ? load_body(ref, *body, 0) : (mail_body_release(body), true); }))
    return true;
  mail_body_release(body);
  return false;
}

bool RWMailFileManager::Read(PARAMETER** param) {
  if (from_slot([&](int32_t ref) { return load_parameters(ref, param); })) return true;
  mail_parameter_release(param);
  return false;
}

bool RWMailFileManager::Read(PART** part) {
  if (from_slot([&](int32_t ref) { return load_parts(ref, part, 0); })) return true;
  mail_part_release(part);
  return false;
}

bool RWMailFileManager::Read(ADDRESS** adr) {
  if (from_slot([&](int32_t ref) { return load_addresses(ref, adr); })) return true;
  mail_address_release(adr);
  return false;
}

bool RWMailFileManager::Read(char** text) {
  if (from_slot([&](int32_t ref) { return load_string(ref, text); })) return true;
  // load_string hands out its buffer before filling it, so a failed read can leave one to free
  // here.
  std::free(*text);
  *text = nullptr;
  return false;
}

bool RWMailFileManager::Read(char** data, uint32_t* count) {
  if (from_slot([&](int32_t ref) { return load_binary(ref, data, count); })) return true;
  std::free(*data);
  *data = nullptr;
  *count = 0;
  return false;
}
