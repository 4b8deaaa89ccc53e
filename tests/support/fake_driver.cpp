/*
 * Builds a mail driver table whose slots record each call on the fake that owns it and answer from
 * that fake's fields. Each FakeDriver takes a free entry of a fixed array on construction and
 * gives it back in its destructor; its index picks which template instance goes into the slots
 * that can be called without a stream of this driver (accepts, setting, list, lsub, the mailbox
 * operations, append, open). The other slots find their fake by matching the stream's driver
 * pointer against each live fake's table, and throw when none matches. open, close and disconnect
 * hang and free a FakeLocal on the stream and keep a count of the ones alive.
 */
#include "tests/support/fake_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mailaccess/os/os.h"

namespace mivo_test {

namespace {

// Indexed by a fake's index_; nullptr marks a free entry, which the constructor takes and the
// destructor clears.
FakeDriver* live[FakeDriver::max_live] = {};

// Building a std::string from a null pointer is undefined, so every text recorded in a FakeCall
// passes through here and a null becomes "".
const char* or_empty(const char* text) {
  return text ? text : "";
}

// accepts and setting get no stream: each live fake has its own pair, told apart by index.
template <int I>
MAIL_DRIVER* accepts_at(const char* name) {
  // A freed entry answers nullptr, as if the name were refused; a live fake records the probe even
  // for names it refuses, so tests can count every probe.
  FakeDriver* fake = FakeDriver::at(I);
  if (!fake) return nullptr;
  fake->record("accepts", nullptr, 0, name);
  return fake->accepts_name(name) ? &fake->table : nullptr;
}

// setting only reads settings: the value passed in is kept on the recorded call, never stored, and
// an unknown code answers nullptr.
template <int I>
void* setting_at(int32_t code, void* value) {
  FakeDriver* fake = FakeDriver::at(I);
  if (!fake) return nullptr;
  fake->record("setting", nullptr, 0, nullptr, nullptr, code).value = value;
  auto it = fake->settings.find(code);
  return it == fake->settings.end() ? nullptr : it->second;
}

// The pack expansion gives one function per index, so Slots::accepts[3] is accepts_at<3>, bound to
// live[3] at compile time.
template <int... I>
struct PerIndex {
  static constexpr MAIL_DRIVER* (*accepts[])(const char*) = {accepts_at<I>...};
  static constexpr void* (*setting[])(int32_t, void*) = {setting_at<I>...};
};
using Slots = PerIndex<0, 1, 2, 3, 4, 5, 6, 7>;
// Ties the number of indices to max_live: raising max_live without listing more indices fails to
// compile here.
static_assert(std::size(Slots::accepts) == FakeDriver::max_live);

// A null stream fails too, since of_stream answers nullptr for it; a slot that needs its fake
// cannot go on quietly.
FakeDriver& fake_of(MAIL_STREAM* stream) {
  FakeDriver* fake = FakeDriver::of_stream(stream);
  if (!fake) throw std::logic_error("fake driver slot called on a stream of another driver");
  return *fake;
}

long fake_answer(MAIL_STREAM* stream) {
  return fake_of(stream).long_answer;
}

// Unlike the other stream slots, scan ignores a stream of another driver instead of throwing.
void scan(MAIL_STREAM* s, const char* ref, const char* pat, const char*) {
  if (FakeDriver* f = FakeDriver::of_stream(s)) f->record("scan", s, 0, ref, pat);
}

// Listing may come without a stream; the fake then finds itself through the stream-less calls list.
template <int I>
void list_at(MAIL_STREAM* s, const char* ref, const char* pat) {
  // The stream is recorded as given, null included.
  if (FakeDriver* f = FakeDriver::at(I)) f->record("list", s, 0, ref, pat);
}
template <int I>
void lsub_at(MAIL_STREAM* s, const char* ref, const char* pat) {
  if (FakeDriver* f = FakeDriver::at(I)) f->record("lsub", s, 0, ref, pat);
}
template <int... I>
struct ListSlots {
  static constexpr void (*list[])(MAIL_STREAM*, const char*, const char*) = {list_at<I>...};
  static constexpr void (*lsub[])(MAIL_STREAM*, const char*, const char*) = {lsub_at<I>...};
};
using Lists = ListSlots<0, 1, 2, 3, 4, 5, 6, 7>;

// Mailbox operations may come with a null stream (or another driver's): they
// are found through the table the generic layer chose, so these take the index too.
template <int I>
long mailbox_op(const char* slot, MAIL_STREAM* s, const char* a, const char* b = nullptr) {
  // A freed entry answers 0, a failure; b defaults to null and is recorded as "" in text2.
  FakeDriver* f = FakeDriver::at(I);
  if (!f) return 0;
  f->record(slot, s, 0, a, b);
  return f->long_answer;
}
template <int I>
long subscribe_at(MAIL_STREAM* s, const char* m) {
  return mailbox_op<I>("subscribe", s, m);
}
template <int I>
long unsubscribe_at(MAIL_STREAM* s, const char* m) {
  return mailbox_op<I>("unsubscribe", s, m);
}
template <int I>
long create_at(MAIL_STREAM* s, const char* m) {
  return mailbox_op<I>("create", s, m);
}
template <int I>
long remove_at(MAIL_STREAM* s, const char* m) {
  // Recorded under the name "delete", so tests count "delete", not "remove".
  return mailbox_op<I>("delete", s, m);
}
template <int I>
long rename_at(MAIL_STREAM* s, const char* a, const char* b) {
  return mailbox_op<I>("rename", s, a, b);
}
template <int I>
long append_at(MAIL_STREAM* s, const char* m, const char* flags, const char* date, TEXT_SOURCE*) {
  FakeDriver* f = FakeDriver::at(I);
  if (!f) return 0;
  // Only whether a date came is kept (options 1 or 0); the message source is never read.
  f->record("append", s, 0, m, flags).options = date ? 1 : 0;
  return f->long_answer;
}
template <int I>
MAIL_STREAM* open_at(MAIL_STREAM* s) {
  FakeDriver* f = FakeDriver::at(I);
  return f ? f->open(s) : nullptr;
}
template <int... I>
struct MailboxSlots {
  static constexpr long (*subscribe[])(MAIL_STREAM*, const char*) = {subscribe_at<I>...};
  static constexpr long (*unsubscribe[])(MAIL_STREAM*, const char*) = {unsubscribe_at<I>...};
  static constexpr long (*create[])(MAIL_STREAM*, const char*) = {create_at<I>...};
  static constexpr long (*remove[])(MAIL_STREAM*, const char*) = {remove_at<I>...};
  static constexpr long (*rename[])(MAIL_STREAM*, const char*, const char*) = {rename_at<I>...};
  static constexpr long (*append[])(MAIL_STREAM*, const char*, const char*, const char*,
                                    TEXT_SOURCE*) = {append_at<I>...};
  static constexpr MAIL_STREAM* (*open[])(MAIL_STREAM*) = {open_at<I>...};
};
using Mailboxes = MailboxSlots<0, 1, 2, 3, 4, 5, 6, 7>;

// The status items go into the call's options.
long status(MAIL_STREAM* s, const char* mailbox, long items, void*) {
  fake_of(s).record("status", s, 0, mailbox, nullptr, items);
  return fake_answer(s);
}

// Records before freeing, so a close is logged whatever state the local data was in; free_local
// does nothing when there is none, so a close after disconnect leaves live_locals alone.
void close(MAIL_STREAM* s, long options) {
  FakeDriver& f = fake_of(s);
  f.record("close", s, 0, nullptr, nullptr, options);
  f.free_local(s);
  if (f.recording) {
    s->record_stream = 0;
    s->checkpointed = 0;
  }
}

long sequence_op(const char* slot, MAIL_STREAM* s, const char* seq, long options) {
  fake_of(s).record(slot, s, 0, seq, nullptr, options);
  return fake_answer(s);
}
long fetchfast(MAIL_STREAM* s, const char* seq, long o) {
  return sequence_op("fetchfast", s, seq, o);
}
long fetchflags(MAIL_STREAM* s, const char* seq, long o) {
  return sequence_op("fetchflags", s, seq, o);
}

// body is written only when the caller passes somewhere to put it; both answers are the test's
// unowned pointers, null unless set.
ENVELOPE* fetchstructure(MAIL_STREAM* s, uint32_t msgno, BODY** body, long o) {
  FakeDriver& f = fake_of(s);
  f.record("fetchstructure", s, msgno, nullptr, nullptr, o);
  if (body) *body = f.body;
  return f.envelope;
}

// Answers a pointer into the fake's own string (header, text or body_part), good until the test
// changes that string; with the default header "Subject: fake\r\n\r\n" the length is 17.
char* fetch_text(MAIL_STREAM* s, const char* slot, uint32_t msgno, const char* arg, std::string& text,
                 uint32_t* length, long o) {
  fake_of(s).record(slot, s, msgno, arg, nullptr, o);
  if (length) *length = static_cast<uint32_t>(text.size());
  return text.data();
}
char* fetchheader(MAIL_STREAM* s, uint32_t msgno, STRING_LIST* lines, uint32_t* length, long o) {
  std::string names;
  // Names are joined by single spaces with none at the end: a list "From", "To" is recorded as
  // "From To"; a null entry adds an empty name.
  for (STRING_LIST* l = lines; l; l = l->next) names += std::string(or_empty(l->text)) + (l->next ? " " : "");
  return fetch_text(s, "fetchheader", msgno, names.c_str(), fake_of(s).header, length, o);
}
char* fetchtext(MAIL_STREAM* s, uint32_t msgno, uint32_t* length, long o) {
  return fetch_text(s, "fetchtext", msgno, nullptr, fake_of(s).text, length, o);
}
char* fetchbody(MAIL_STREAM* s, uint32_t msgno, const char* section, uint32_t* length, long o) {
  return fetch_text(s, "fetchbody", msgno, section, fake_of(s).body_part, length, o);
}

// An entry in uids wins; otherwise the cached element's uid. With uids {2: 500}, uid(s, 2) is 500
// and uid(s, 3) reads s->cache[2].
uint32_t uid(MAIL_STREAM* s, uint32_t msgno) {
  FakeDriver& f = fake_of(s);
  f.record("uid", s, msgno);
  auto it = f.uids.find(msgno);
  if (it != f.uids.end()) return it->second;
  // Message numbers count from 1 and the cache from 0; 0, a number past cache_size or an empty
  // cache entry answer 0.
  CACHE_ELEMENT* elt = msgno && msgno <= s->cache_size ? s->cache[msgno - 1] : nullptr;
  return elt ? elt->uid : 0;
}

// The sequence goes to text and the flags to text2.
long flag_op(const char* slot, MAIL_STREAM* s, const char* seq, const char* flags, long o) {
  fake_of(s).record(slot, s, 0, seq, flags, o);
  return fake_answer(s);
}
long setflag(MAIL_STREAM* s, const char* q, const char* f, long o) {
  return flag_op("setflag", s, q, f, o);
}
long clearflag(MAIL_STREAM* s, const char* q, const char* f, long o) {
  return flag_op("clearflag", s, q, f, o);
}
long set1flag(MAIL_STREAM* s, const char* q, const char* f, long o) {
  return flag_op("set1flag", s, q, f, o);
}
long clear1flag(MAIL_STREAM* s, const char* q, const char* f, long o) {
  return flag_op("clear1flag", s, q, f, o);
}

void search(MAIL_STREAM* s, const char* charset, SEARCH_PROGRAM*, long o) {
  fake_of(s).record("search", s, 0, charset, nullptr, o);
}

long ping(MAIL_STREAM* s) {
  fake_of(s).record("ping", s);
  return fake_answer(s);
}
void check(MAIL_STREAM* s) {
  fake_of(s).record("check", s);
}
void expunge(MAIL_STREAM* s) {
  fake_of(s).record("expunge", s);
}

// The sequence goes to text, the target mailbox to text2.
long copy(MAIL_STREAM* s, const char* seq, const char* mailbox, long o) {
  fake_of(s).record("copy", s, 0, seq, mailbox, o);
  return fake_answer(s);
}

void gc(MAIL_STREAM* s, long o) {
  fake_of(s).record("gc", s, 0, nullptr, nullptr, o);
}

// Always answers null; only the call is kept.
char* fromsender(MAIL_STREAM* s, uint32_t msgno) {
  fake_of(s).record("fromsender", s, msgno);
  return nullptr;
}

long version(MAIL_STREAM* s) {
  fake_of(s).record("version", s);
  return fake_answer(s);
}

// The first message number is kept in msgno.
void checkpoint(MAIL_STREAM* s, uint32_t first, long o) {
  fake_of(s).record("checkpoint", s, first, nullptr, nullptr, o);
}

// The stream stays usable: only the local data goes, and the message count at this moment is saved
// as the checkpoint's count.
void disconnect(MAIL_STREAM* s) {
  FakeDriver& f = fake_of(s);
  f.record("disconnect", s);
  f.free_local(s);
  s->checkpointed = 1;
  s->checkpoint_nmsgs = s->nmsgs;
}

// Records the mailbox name the stream holds.
long echo(MAIL_STREAM* s) {
  fake_of(s).record("echo", s, 0, s->mailbox);
  return fake_answer(s);
}

void resetcount(MAIL_STREAM* s) {
  fake_of(s).record("resetcount", s);
}
void urgent(MAIL_STREAM* s) {
  fake_of(s).record("urgent", s);
}

void fetchinfo(MAIL_STREAM* s, uint32_t msgno, SHORT_INFO*, long o) {
  fake_of(s).record("fetchinfo", s, msgno, nullptr, nullptr, o);
}

void checksum(MAIL_STREAM* s) {
  fake_of(s).record("checksum", s);
}

// The sum is kept in msgno and the size in options.
long validchecksum(MAIL_STREAM* s, uint32_t sum, uint32_t size) {
  fake_of(s).record("validchecksum", s, sum, nullptr, nullptr, size);
  return fake_answer(s);
}

long uidsync(MAIL_STREAM* s, const char* set) {
  fake_of(s).record("uidsync", s, 0, set);
  return fake_answer(s);
}

long isimap4(MAIL_STREAM* s) {
  fake_of(s).record("isimap4", s);
  return fake_answer(s);
}

void searchhook(MAIL_STREAM* s, uint32_t msgno) {
  fake_of(s).record("searchhook", s, msgno);
}

ENVELOPE* fetchenvelope(MAIL_STREAM* s, uint32_t msgno, long o) {
  FakeDriver& f = fake_of(s);
  f.record("fetchenvelope", s, msgno, nullptr, nullptr, o);
  return f.envelope;
}

}  // namespace

// Takes the lowest free entry; when all max_live are taken it throws before touching live, so no
// entry leaks. Slots that always come with a stream share one function across fakes; the rest are
// the instances for index_.
FakeDriver::FakeDriver(const char* name, uint32_t flags) : name_(name) {
  for (int i = 0; i < max_live; ++i)
    if (!live[i]) {
      index_ = i;
      break;
    }
  if (index_ < 0) throw std::logic_error("too many fake drivers at once");
  live[index_] = this;

  MAIL_DRIVER& t = table;
  t.name = name_.c_str();
  t.flags = flags;
  t.accepts = Slots::accepts[index_];
  t.setting = Slots::setting[index_];
  t.scan = scan;
  t.list = Lists::list[index_];
  t.lsub = Lists::lsub[index_];
  t.subscribe = Mailboxes::subscribe[index_];
  t.unsubscribe = Mailboxes::unsubscribe[index_];
  t.create = Mailboxes::create[index_];
  t.remove = Mailboxes::remove[index_];
  t.rename = Mailboxes::rename[index_];
  t.status = status;
  t.open = Mailboxes::open[index_];
  t.close = close;
  t.fetchfast = fetchfast;
  t.fetchflags = fetchflags;
  t.fetchstructure = fetchstructure;
  t.fetchheader = fetchheader;
  t.fetchtext = fetchtext;
  t.fetchbody = fetchbody;
  t.uid = uid;
  t.setflag = setflag;
  t.clearflag = clearflag;
  t.search = search;
  t.ping = ping;
  t.check = check;
  t.expunge = expunge;
  t.copy = copy;
  t.append = Mailboxes::append[index_];
  t.gc = gc;
  t.fromsender = fromsender;
  t.set1flag = set1flag;
  t.clear1flag = clear1flag;
  t.version = version;
  t.checkpoint = checkpoint;
  t.disconnect = disconnect;
  t.echo = echo;
  t.resetcount = resetcount;
  t.urgent = urgent;
  t.fetchinfo = fetchinfo;
  t.checksum = checksum;
  t.validchecksum = validchecksum;
  t.uidsync = uidsync;
  t.isimap4 = isimap4;
  t.searchhook = searchhook;
  t.fetchenvelope = fetchenvelope;
  // Lets open(nullptr) answer a stream whose driver maps back to this fake.
  prototype.driver = &table;
}

// Streams still pointing at this table make later stream slots throw, since of_table no longer
// finds it.
FakeDriver::~FakeDriver() {
  live[index_] = nullptr;
}

FakeDriver* FakeDriver::at(int index) {
  return index >= 0 && index < max_live ? live[index] : nullptr;
}

// Linear search over the max_live entries; free ones are skipped.
FakeDriver* FakeDriver::of_table(const MAIL_DRIVER* t) {
  for (FakeDriver* f : live)
    if (f && &f->table == t) return f;
  return nullptr;
}

FakeDriver* FakeDriver::of_stream(const MAIL_STREAM* stream) {
  return stream ? of_table(stream->driver) : nullptr;
}

// The reference points into calls and goes stale at the next record, which may grow the vector.
FakeCall& FakeDriver::record(const char* slot, MAIL_STREAM* stream, uint32_t msgno, const char* text,
                             const char* text2, long options) {
  calls.push_back(FakeCall{slot, stream, msgno, or_empty(text), or_empty(text2), options, nullptr});
  return calls.back();
}

// Slot names match exactly.
std::size_t FakeDriver::count(const std::string& slot) const {
  return std::count_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.slot == slot; });
}

std::vector<FakeCall> FakeDriver::of(const std::string& slot) const {
  std::vector<FakeCall> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [&](const FakeCall& c) { return c.slot == slot; });
  return out;
}

// Tried in order: prefix, exact names, predicate. An empty prefix is skipped, because comparing
// zero characters would take every name; with prefix "/fake/", "/fake/box" is taken on its first
// six characters.
bool FakeDriver::accepts_name(const char* name) const {
  if (!name) return false;
  if (!accept_prefix.empty() && std::strncmp(name, accept_prefix.c_str(), accept_prefix.size()) == 0)
    return true;
  if (std::find(accept_names.begin(), accept_names.end(), name) != accept_names.end()) return true;
  return accept_if && accept_if(name);
}

// Returns early when there is no local data, so the counter drops only for data that was there.
void FakeDriver::free_local(MAIL_STREAM* stream) {
  if (!stream->local) return;
  os_free(&stream->local);
  --live_locals_;
}

// Records first, so failing opens are counted too. A null stream is a probe and gets the
// prototype; open_fails, then a non-checkpointed stream under recording, refuse before any data is
// hung.
MAIL_STREAM* FakeDriver::open(MAIL_STREAM* stream) {
  record("open", stream, 0, stream ? stream->mailbox : nullptr);
  if (!stream) return &prototype;
  if (open_fails) return nullptr;
  if (recording && !stream->checkpointed) return nullptr;
  // Old data is freed only when this fake's table owns the stream; data from another driver is
  // left alone and not counted.
  if (stream->local && FakeDriver::of_table(stream->driver) == this) free_local(stream);
  // From os_alloc, as a driver's data is: the generic layer may free it itself.
  auto* local = static_cast<FakeLocal*>(os_alloc(sizeof(FakeLocal)));
  // opens_ counts every successful open, so the first gives 1 and the second 2.
  local->opened_by = ++opens_;
  stream->local = local;
  ++live_locals_;
  stream->nmsgs = open_messages;
  ++stream->sequence;
  if (recording) stream->record_stream = 1;
  if (on_open) on_open(stream);
  return stream;
}

}  // namespace mivo_test
