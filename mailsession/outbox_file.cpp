// The queue: its root, the chain of entries, the shared iterator, appending, unlinking and freeing.
#include "mailsession/outbox_file.h"

#include <cstdio>
#include <cstdlib>

#include "mailsession/outbox_layout.h"
#include "platform/app_directory.h"
#include "platform/files.h"

using namespace outbox_layout;

// A new file gets only the root block, holding an empty chain; an existing file whose root was
// never written is emptied through reset(), which also clears the walk state.
RWMailFileManager::RWMailFileManager(const std::string& path) : BlockFileManager(path) {
  // Before the root exists nothing is queued: a file left without one (set up, then interrupted)
  // starts again as an empty queue.
  if (usable() && start() == -1) created() ? set_up_root() : reset();
}

// The root holds one ref, the first entry, and -1 there means an empty queue; fails if the block
// cannot be taken, written or committed.
bool RWMailFileManager::set_up_root() {
  int32_t root = allocate(kRoot);
  return root != -1 && put(root, -1) && commit();
}

bool RWMailFileManager::reset() {
  // With 0 in next_ the next step answers end, so no walk from before the emptying carries on.
  next_ = current_ = 0;
  return BlockFileManager::reset() && set_up_root();
}

// 0 can stand for an unreadable root because 0 is never a record ref: load_entry refuses it as a
// next ref.
int32_t RWMailFileManager::head() {
  int32_t first;
  if (!usable() || start() == -1 || !get(start(), first)) return 0;
  return first;
}

int RWMailFileManager::has_entries() {
  int32_t first;
  if (!usable() || start() == -1 || !get(start(), first)) return -1;
  return first != -1 ? 1 : 0;
}

// When the root is unreadable head() gives 0 and the first step answers end; clearing walked_ lets
// the same entries be visited again.
int32_t RWMailFileManager::rewind() {
  current_ = -1;
  next_ = head();
  walked_.clear();
  return next_;
}

// On error next_ becomes 0, so every later step answers end until rewind(); current_ keeps the ref
// that failed.
OutboxRead RWMailFileManager::next_entry_header(OutBoxEntry& entry) {
  entry = OutBoxEntry{};
  if (next_ == -1 || next_ == 0) return OutboxRead::end;
  current_ = next_;
  // A ref already in walked_ means the chain loops: with root→A→B→A the third step meets A again.
  bool cycle = !walked_.insert(current_).second;
  if (cycle || !load_entry(current_, entry)) {
    if (cycle) damaged("queue chain runs round in a cycle", current_);
    entry = OutBoxEntry{};
    next_ = 0;
    return OutboxRead::error;
  }
  next_ = entry.next;
  return OutboxRead::entry;
}

OutboxRead RWMailFileManager::next_entry(ENVELOPE** env, BODY** body, int32_t* log_outgoing,
                                         int32_t* attachment_format, int32_t* return_receipt) {
  *env = nullptr;
  *body = nullptr;
  OutBoxEntry entry;
  OutboxRead step = next_entry_header(entry);
  if (step != OutboxRead::entry) return step;
  // The step budget is renewed for each entry, so one large message cannot use up the allowance of
  // the entries after it.
  begin_walk();
  bool loaded = load_envelope(entry.envelope, env);
  // Without a body ref *body stays null; the body is created first so that load_body fills it in
  // place.
  if (loaded && entry.body != -1) {
    *body = mail_body_create();
    loaded = load_body(entry.body, *body, 0);
  }
  if (!loaded) {
    // Partly loaded trees hang off *env and *body, so these releases free whatever was read before
    // the failure.
    mail_envelope_release(env);
    mail_body_release(body);
    next_ = 0;
    return OutboxRead::error;
  }
  if (log_outgoing) *log_outgoing = entry.log_outgoing;
  if (attachment_format) *attachment_format = entry.attachment_format;
  if (return_receipt) *return_receipt = entry.return_receipt;
  return OutboxRead::entry;
}

OutboxRead RWMailFileManager::next_envelope(ENVELOPE** env) {
  *env = nullptr;
  OutBoxEntry entry;
  OutboxRead step = next_entry_header(entry);
  if (step != OutboxRead::entry) return step;
  begin_walk();
  if (!load_envelope(entry.envelope, env)) {
    mail_envelope_release(env);
    next_ = 0;
    return OutboxRead::error;
  }
  return OutboxRead::entry;
}

// Each entry visited makes its own next field (ref + kEntryNext) the slot: an empty queue answers
// the root's field at start(), and a single entry at 100 answers 128. A cycle or an unreadable
// entry answers -1.
int32_t RWMailFileManager::last_next_slot() {
  int32_t slot = start(), ref;
  if (!usable() || slot == -1 || !get(slot, ref)) return -1;
  std::unordered_set<int32_t> seen;
  while (ref != -1) {
    if (!seen.insert(ref).second) return damaged("queue chain runs round in a cycle", ref), -1;
    OutBoxEntry entry;
    if (!load_entry(ref, entry)) return -1;
    slot = ref + kEntryNext;
    ref = entry.next;
  }
  return slot;
}

bool RWMailFileManager::append(const ENVELOPE* env, const BODY* body, const char* text, int32_t value,
                               int32_t log_outgoing, int32_t attachment_format, int32_t return_receipt) {
  int32_t slot = last_next_slot(), entry;
  if (slot == -1) return false;
  // The entry is on disk before the chain points to it, and the chain before the
  // message counts as queued.
  if (!store_entry(env, body, text, value, log_outgoing, attachment_format, return_receipt, entry) ||
      !commit() || !put(slot, entry) || !commit()) {
    // The chain ends where it ended before; the blocks written so far stay unreachable.
    BlockFileError kind = error();
    // Kind and text are taken before the undo writes below, so the error reported is the first one
    // and not one those writes might leave.
    std::string text_of_error = error_text();
    // last_next_slot found -1 in this slot, so writing -1 puts the chain's end back where it was;
    // flush pushes that write out.
    put(slot, -1);
    flush();
    fail(kind == BlockFileError::none ? BlockFileError::write : kind,
         text_of_error.empty() ? "[WRITEERR] Write error" : text_of_error);
    return false;
  }
  return true;
}

// The slot that points at each entry is carried along; on a match the target's next goes into it
// in one write. With root→A→B, unlinking A writes B into the root. The entry's blocks stay
// allocated until deallocate_entry.
int RWMailFileManager::unlink(int32_t target) {
  if (target == -1) return -1;
  int32_t slot = start(), ref;
  if (!usable() || slot == -1 || !get(slot, ref)) return 0;
  std::unordered_set<int32_t> seen;
  while (ref != -1) {
    if (!seen.insert(ref).second) return damaged("queue chain runs round in a cycle", ref), 0;
    OutBoxEntry entry;
    if (!load_entry(ref, entry)) return 0;
    if (ref == target) return put(slot, entry.next) && commit() ? 1 : 0;
    slot = ref + kEntryNext;
    ref = entry.next;
  }
  return 0;
}

int RWMailFileManager::unlink_current() { return unlink(current_); }

bool RWMailFileManager::takes_writes() {
  if (!usable() || current_ <= 0) return false;
  // next_ was read from this very field by the last step, so the bytes written are the ones
  // already there.
  const bool ok = put(current_ + kEntryNext, next_) && flush();
  clear_error();  // the file is as it was: only the disk refused
  return ok;
}

int32_t RWMailFileManager::deallocate_current() { return deallocate_entry(current_); }

int32_t RWMailFileManager::deallocate_entry(int32_t ref) {
  if (ref == -1) return -1;
  OutBoxEntry entry;
  // The root is refused, and a ref that does not load as an entry answers 0.
  if (!usable() || ref == start() || !load_entry(ref, entry)) return 0;
  begin_walk();
  // Freeing goes envelope, body, text, then the entry block, and stops at the first failure;
  // commit runs either way, so whatever was freed stays freed.
  bool freed = free_envelope(entry.envelope) && free_body(entry.body, 0) && free_array(entry.text) &&
               deallocate(ref);
  return commit() && freed ? ref : 0;
}

// 0 is refused with a message; a -1 ref passes through free_array untouched and comes back as -1.
int32_t RWMailFileManager::deallocate_array(int32_t ref) {
  if (ref == 0) {
    std::fprintf(stderr, "deallocate_array got location 0!!!\n");
    return 0;
  }
  begin_walk();
  return free_array(ref) ? ref : 0;
}

// A string or binary record and its data block.
bool RWMailFileManager::free_array(int32_t ref) {
  if (ref == -1) return true;
  int32_t count, data;
  // spend() charges the record to the walk budget, and check_block tests the ref against the heap
  // before any field is read.
  if (!spend(ref) || !check_block(ref, kArray) || !get(ref, count) || !get(ref + 4, data)) return false;
  if (count < 0) return damaged("string length", ref);
  // An empty binary still has its (4-byte) data block, which goes back too.
  if (data != -1 && !deallocate(data)) return false;
  return deallocate(ref);
}

bool RWMailFileManager::free_addresses(int32_t ref) {
  while (ref != -1) {
    // All six fields are read before anything is freed, because the next ref lies inside the block
    // that deallocate gives back.
    int32_t fields[6];
    if (!spend(ref) || !check_block(ref, kAddress)) return false;
    for (int i = 0; i < 6; ++i)
      if (!get(ref + 4 * i, fields[i])) return false;
    for (int i = 0; i < 5; ++i)
      if (!free_array(fields[i])) return false;
    if (!deallocate(ref)) return false;
    ref = fields[5];
  }
  return true;
}

bool RWMailFileManager::free_parameters(int32_t ref) {
  while (ref != -1) {
    int32_t attribute, value, next;
    // As with addresses, the next ref is read before the block is freed.
    if (!spend(ref) || !check_block(ref, kParameter) || !get(ref, attribute) || !get(ref + 4, value) ||
        !get(ref + 8, next))
      return false;
    if (!free_array(attribute) || !free_array(value) || !deallocate(ref)) return false;
    ref = next;
  }
  return true;
}

bool RWMailFileManager::free_parts(int32_t ref, int depth) {
  while (ref != -1) {
    int32_t body, next;
    // The part's offset at +4 is a plain number, not a ref, so only the body and next fields are
    // read.
    if (!spend(ref) || !check_block(ref, kPart) || !get(ref, body) || !get(ref + 8, next)) return false;
    if (!free_body(body, depth + 1) || !deallocate(ref)) return false;
    ref = next;
  }
  return true;
}

bool RWMailFileManager::free_body(int32_t ref, int depth) {
  if (ref == -1) return true;
  // free_parts adds one to depth for each nested part, so deep nesting stops at kMaxNesting.
  if (depth > kMaxNesting) return damaged("parts nested too deep", ref);
  uint16_t type;
  int32_t subtype, params, id, description, contents = -1;
  if (!spend(ref) || !check_block(ref, kBody)) return false;
  if (!seek_to(ref) || !read(type)) return fail(BlockFileError::read, "[READERR] Read error");
  if (!get(ref + 4, subtype) || !get(ref + 8, params) || !get(ref + 12, id) || !get(ref + 16, description))
    return false;
  // Types above kLastStoredType have no contents field; contents stays -1, and free_array(-1)
  // frees nothing.
  if (type <= kLastStoredType && !get(ref + kBodyContents, contents)) return false;
  if (!free_array(subtype) || !free_parameters(params) || !free_array(id) || !free_array(description))
    return false;
  // For a multipart the contents ref is the first part; for every other stored type it is a string
  // or binary record.
  bool freed = type == TYPE_MULTIPART ? free_parts(contents, depth) : free_array(contents);
  return freed && deallocate(ref);
}

bool RWMailFileManager::free_envelope(int32_t ref) {
  if (ref == -1) return true;
  int32_t fields[13];
  if (!spend(ref) || !check_block(ref, kEnvelope)) return false;
  for (int i = 0; i < 13; ++i)
    if (!get(ref + 4 * i, fields[i])) return false;
  // Each field is freed as an address list or as a string, the same split store_envelope used to
  // write it.
  for (int i = 0; i < 13; ++i)
    if (!(envelope_field_is_list(i) ? free_addresses(fields[i]) : free_array(fields[i]))) return false;
  return deallocate(ref);
}

bool RWMailFileManager::verify() {
  if (!usable() || has_entries() == -1) return false;
  // Every block reached from the root is collected while the whole queue is read, texts kept with
  // the entries included; none may be free space or be reached twice.
  Areas used;
  // Recording runs from here until collect_blocks(nullptr), so only the blocks this walk reaches
  // are gathered.
  collect_blocks(&used);
  bool sound = check_block(start(), kRoot);
  rewind();
  while (sound) {
    ENVELOPE* env;
    BODY* body;
    // The trees are released at once, since only whether they load matters; the three flag outputs
    // may be null.
    OutboxRead step = next_entry(&env, &body, nullptr, nullptr, nullptr);
    mail_envelope_release(&env);
    mail_body_release(&body);
    if (step != OutboxRead::entry) {
      sound = step == OutboxRead::end;
      break;
    }
    OutBoxEntry entry;
    char* text = nullptr;
    // next_entry does not hand out the text ref, so it is read from offset 8 of the entry just
    // read.
    sound = get(current() + 8, entry.text) && load_string(entry.text, &text);
    std::free(text);
  }
  collect_blocks(nullptr);
  rewind();
  return sound && check_free_space(&used);
}

std::string outbox_queue_path() { return app_directory() + "/mivopend.usr"; }

std::string outbox_set_aside(const std::string& path) {
  std::string aside = path + ".bad";
  // When "<path>.bad" is taken, .bad.1, .bad.2 and so on are tried up to .bad.1000; if that one is
  // taken too, "" is returned.
  for (int n = 1; fs_exists(aside); ++n) {
    if (n > 1000) return "";
    aside = path + ".bad." + std::to_string(n);
  }
  return fs_rename(path, aside) ? aside : "";
}
