// Writing queued messages: every record is allocated before the records it refers to, its ref
// fields are filled once those are stored, and unused bytes are zeros.
#include <cstring>
#include <vector>

#include "mailsession/outbox_file.h"
#include "mailsession/outbox_layout.h"

using namespace outbox_layout;

int32_t RWMailFileManager::take_block(int32_t n) {
  int32_t data = allocate(n);
  if (data == -1) return -1;
  // A block may be a few bytes longer than asked, and reused space holds old mail: clear the rest.
  int32_t size;
  // The size word sits just before the data and counts itself: with n = 8 and a 16-byte block,
  // rest = 16 - 4 - 8 = 4 bytes are cleared at data + 8.
  if (!get(data - 4, size)) return -1;
  int32_t rest = size - 4 - n;
  if (rest > 0) {
    std::vector<char> zeros(rest, 0);
    // Only the tail beyond n is cleared; the caller writes the first n bytes.
    if (!put_bytes(data + n, zeros.data(), zeros.size())) return -1;
  }
  return data;
}

bool RWMailFileManager::store_bytes(const void* data, int32_t count, int32_t& ref) {
  ref = take_block(count);
  // ref stays -1 when no block can be taken.
  return ref != -1 && put_bytes(ref, data, count);
}

bool RWMailFileManager::store_string(const char* text, int32_t& ref) {
  ref = -1;
  // A null string stores no record and leaves -1 in the caller's field.
  if (!text) return true;
  // The stored length includes the terminator, which load_string checks at the last byte.
  size_t length = std::strlen(text) + 1;
  // The limit keeps the length within int32_t for the cast and for the record's field.
  if (length > INT32_MAX - 8) return fail(BlockFileError::write, "[WRITEERR] Write error");
  int32_t record = take_block(kArray), data;
  if (record == -1 || !store_bytes(text, static_cast<int32_t>(length), data)) return false;
  if (!put(record, static_cast<int32_t>(length)) || !put(record + 4, data)) return false;
  // ref is set only once both fields are written, so on failure the caller sees -1 and the blocks
  // taken so far stay unreachable.
  ref = record;
  return true;
}

bool RWMailFileManager::store_binary(const void* bytes, uint32_t count, int32_t& ref) {
  ref = -1;
  // A null pointer stores nothing whatever the count; a count of 0 with data still asks for a data
  // block.
  if (!bytes) return true;
  if (count > INT32_MAX - 8) return fail(BlockFileError::write, "[WRITEERR] Write error");
  int32_t record = take_block(kArray), data;
  if (record == -1 || !store_bytes(bytes, static_cast<int32_t>(count), data)) return false;
  if (!put(record, static_cast<int32_t>(count)) || !put(record + 4, data)) return false;
  ref = record;
  return true;
}

bool RWMailFileManager::store_addresses(const ADDRESS* adr, int32_t& ref) {
  ref = -1;
  int32_t slot = -1;  // the previous address's next field
  for (; adr; adr = adr->next) {
    int32_t record = take_block(kAddress);
    if (record == -1) return false;
    const char* texts[] = {adr->personal, adr->adl, adr->mailbox, adr->host, adr->error};
    for (int i = 0; i < 5; ++i) {
      int32_t text;
      if (!store_string(texts[i], text) || !put(record + 4 * i, text)) return false;
    }
    // Each record gets next = -1 before it is linked: for A then B, A's record R1 becomes ref,
    // then B's record goes into R1 + 20.
    if (!put(record + kAddressNext, -1)) return false;
    if (slot == -1) ref = record;
    else if (!put(slot, record)) return false;
    slot = record + kAddressNext;
  }
  return true;
}

bool RWMailFileManager::store_parameters(const PARAMETER* param, int32_t& ref) {
  ref = -1;
  // Chained like addresses, with the next field at offset 8.
  int32_t slot = -1;
  for (; param; param = param->next) {
    int32_t record = take_block(kParameter), attribute, value;
    if (record == -1) return false;
    if (!store_string(param->attribute, attribute) || !put(record, attribute)) return false;
    if (!store_string(param->value, value) || !put(record + 4, value)) return false;
    if (!put(record + 8, -1)) return false;
    if (slot == -1) ref = record;
    else if (!put(slot, record)) return false;
    slot = record + 8;
  }
  return true;
}

bool RWMailFileManager::store_parts(const PART* part, int32_t& ref, int depth) {
  ref = -1;
  int32_t slot = -1;
  for (; part; part = part->next) {
    int32_t record = take_block(kPart), body;
    if (record == -1) return false;
    // depth + 1 per level, so store_body refuses nesting beyond kMaxNesting.
    if (!store_body(&part->body, body, depth + 1) || !put(record, body)) return false;
    if (!put(record + 4, static_cast<int32_t>(part->offset)) || !put(record + 8, -1)) return false;
    if (slot == -1) ref = record;
    else if (!put(slot, record)) return false;
    slot = record + 8;
  }
  return true;
}

bool RWMailFileManager::store_body(const BODY* body, int32_t& ref, int depth) {
  ref = -1;
  if (!body) return true;
  // Nesting is counted through store_parts, against the same limit load_body and free_body apply
  // when reading.
  if (depth > kMaxNesting) return fail(BlockFileError::write, "[WRITEERR] Write error: parts nested too deep");
  int32_t record = take_block(kBody);
  if (record == -1) return false;
  // A type above 7 is a number given out in this run only and would be stored without its
  // contents; it is kept as "other" with its contents, subtype and parameters.
  uint16_t type = body->type > kLastStoredType ? kLastStoredType : body->type;
  // These two u16 writes move the file position, which is why through_slot takes its slot before
  // calling in.
  if (!seek_to(record) || !write(type) || !write(body->encoding)) return fail(BlockFileError::write, "[WRITEERR] Write error");
  int32_t subtype, params, id, description, contents = -1;
  if (!store_string(body->subtype, subtype) || !put(record + 4, subtype)) return false;
  if (!store_parameters(body->parameter, params) || !put(record + 8, params)) return false;
  if (!store_string(body->id, id) || !put(record + 12, id)) return false;
  if (!store_string(body->description, description) || !put(record + 16, description)) return false;
  bool stored;
  // After the clamp the type is always 0 to 7, so every record written has a contents field and
  // its sizes at offset 24.
  switch (type) {
    case TYPE_TEXT: stored = store_string(body->contents.text, contents); break;
    case TYPE_MULTIPART: stored = store_parts(body->contents.part, contents, depth); break;
    case TYPE_MESSAGE: stored = store_string(body->contents.msg.text, contents); break;
    // Any other type stores body->bytes bytes from contents.text as a binary record.
    default: stored = store_binary(body->contents.text, body->bytes, contents); break;
  }
  // A null contents pointer leaves -1 in the field.
  if (!stored || !put(record + kBodyContents, contents)) return false;
  if (!put(record + 24, static_cast<int32_t>(body->lines)) || !put(record + 28, static_cast<int32_t>(body->bytes)) ||
      !put(record + 32, static_cast<int32_t>(body->stored_size)))
    return false;
  ref = record;
  return true;
}

bool RWMailFileManager::store_envelope(const ENVELOPE* env, int32_t& ref) {
  ref = -1;
  if (!env) return true;
  int32_t record = take_block(kEnvelope);
  if (record == -1) return false;
  // The thirteen fields in their order: texts and address lists.
  const char* texts[13] = {env->remail, nullptr, env->date, nullptr, nullptr, nullptr, env->subject,
                           nullptr, nullptr, nullptr, env->in_reply_to, env->message_id, env->newsgroups};
  // Each index fills a string or an address list as envelope_field_is_list decides; the other
  // table holds null at that index.
  const ADDRESS* lists[13] = {nullptr, env->return_path, nullptr, env->from, env->sender, env->reply_to,
                              nullptr, env->to, env->cc, env->bcc, nullptr, nullptr, nullptr};
  for (int i = 0; i < 13; ++i) {
    int32_t field;
    bool stored = envelope_field_is_list(i) ? store_addresses(lists[i], field) : store_string(texts[i], field);
    if (!stored || !put(record + 4 * i, field)) return false;
  }
  ref = record;
  return true;
}

bool RWMailFileManager::store_entry(const ENVELOPE* env, const BODY* body, const char* text,
                                    int32_t value, int32_t log_outgoing, int32_t attachment_format,
                                    int32_t return_receipt, int32_t& ref) {
  int32_t record = take_block(kEntry), envelope, stored_body, stored_text;
  if (record == -1) return false;
  if (!store_envelope(env, envelope) || !put(record, envelope)) return false;
  if (!store_body(body, stored_body, 0) || !put(record + 4, stored_body)) return false;
  if (!store_string(text, stored_text) || !put(record + 8, stored_text)) return false;
  // The entry's next is -1; append links it into the chain only afterwards.
  if (!put(record + 12, value) || !put(record + 16, log_outgoing) || !put(record + 20, attachment_format) ||
      !put(record + 24, return_receipt) || !put(record + kEntryNext, -1))
    return false;
  ref = record;
  return true;
}

// The slot is the 4-byte field at the current position; afterwards the position is just past it.
template <typename Fn>
bool RWMailFileManager::through_slot(Fn store) {
  // The slot is taken before storing because store_body seeks elsewhere; on success the ref goes
  // into the slot and the position ends just past it. If the store fails, the slot is left
  // untouched.
  int32_t slot = position(), ref;
  if (slot < 0) return fail(BlockFileError::seek, "[SEEKERR] Seek error");
  if (!store(ref)) return false;
  return put(slot, ref) && seek_to(slot + 4);
}

bool RWMailFileManager::Write(const ENVELOPE* env) {
  // Each wrapper stores its tree and writes the resulting ref into the slot at the current
  // position; a null pointer writes -1.
  return through_slot([&](int32_t& ref) { return store_envelope(env, ref); });
}
bool RWMailFileManager::Write(const BODY* body) {
  return through_slot([&](int32_t& ref) { return store_body(body, ref, 0); });
}
bool RWMailFileManager::Write(const PARAMETER* param) {
  return through_slot([&](int32_t& ref) { return store_parameters(param, ref); });
}
bool RWMailFileManager::Write(const PART* part) {
  return through_slot([&](int32_t& ref) { return store_parts(part, ref, 0); });
}
bool RWMailFileManager::Write(const ADDRESS* adr) {
  return through_slot([&](int32_t& ref) { return store_addresses(adr, ref); });
}
bool RWMailFileManager::Write(const char* text) {
  return through_slot([&](int32_t& ref) { return store_string(text, ref); });
}
bool RWMailFileManager::Write(const void* data, uint32_t count) {
  return through_slot([&](int32_t& ref) { return store_binary(data, count, ref); });
}
