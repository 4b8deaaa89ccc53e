/*
 * Implements a MailCallbacks subclass that appends one CallbackEvent to events for each callback
 * call, and answers callbacks that return something from its public queues and paths. The
 * constructor installs this object through mm_install_callbacks and keeps the handler that call
 * returned; the destructor reinstalls that handler, so nested instances have to be destroyed in
 * reverse order of construction. Every override goes through add, which fills the common fields,
 * and then sets the few fields that only its event uses. Queued answers are taken one per call
 * from the front, and an empty queue falls back to a fixed value or to the base class.
 */
#include "tests/support/recording_callbacks.h"

#include <algorithm>

namespace mivo_test {

RecordingCallbacks::RecordingCallbacks() : previous_(mm_install_callbacks(this)) {
  // Also run by the destructor, so each test starts and ends with this reset.
  mm_writefailed_reset();
}

RecordingCallbacks::~RecordingCallbacks() {
  mm_install_callbacks(previous_);
  mm_writefailed_reset();
}

// The returned reference is only good until the next add, because push_back may move the vector's
// elements; callers set their extra fields immediately. A null text leaves text empty.
CallbackEvent& RecordingCallbacks::add(const char* name, MAIL_STREAM* stream, const char* text, long value,
                                       long extra) {
  CallbackEvent e;
  e.name = name;
  e.stream = stream;
  if (text) e.text = text;
  e.value = value;
  e.extra = extra;
  events.push_back(std::move(e));
  return events.back();
}

// Returns copies in call order, so a test can inspect the nth msgcount without touching other
// events.
std::vector<CallbackEvent> RecordingCallbacks::of(const std::string& name) const {
  std::vector<CallbackEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const CallbackEvent& e) { return e.name == name; });
  return out;
}

std::size_t RecordingCallbacks::count(const std::string& name) const {
  return std::count_if(events.begin(), events.end(), [&](const CallbackEvent& e) { return e.name == name; });
}

// Any negative level, including the default -1, matches every level.
std::vector<std::string> RecordingCallbacks::reports(long level) const {
  std::vector<std::string> out;
  for (const CallbackEvent& e : events)
    if (e.name == "report" && (level < 0 || e.value == level)) out.push_back(e.text);
  return out;
}

bool RecordingCallbacks::reported(const std::string& text, long level) const {
  // Compares whole texts; a report that only contains text does not count.
  auto all = reports(level);
  return std::find(all.begin(), all.end(), text) != all.end();
}

void RecordingCallbacks::report(const char* text, long level) {
  add("report", nullptr, text, level);
}
void RecordingCallbacks::trace(MAIL_STREAM* stream, const char* text) {
  add("trace", stream, text);
}

void RecordingCallbacks::notice(MAIL_STREAM* stream, const char* text, long level) {
  add("notice", stream, text, level);
  // The notice is recorded before the base handling runs, so it comes before anything that
  // handling leads to.
  if (notice_reports) MailCallbacks::notice(stream, text, level);
}

void RecordingCallbacks::numbered(MAIL_STREAM* stream, const char* text) {
  add("numbered", stream, text);
}
void RecordingCallbacks::searchhit(MAIL_STREAM* stream, uint32_t number) {
  // The hit number goes into value; searchhit, flagchange, msgcount and msgremoved all keep their
  // number there.
  add("searchhit", stream, nullptr, number);
}
void RecordingCallbacks::flagchange(MAIL_STREAM* stream, uint32_t msgno) {
  add("flagchange", stream, nullptr, msgno);
}
void RecordingCallbacks::msgcount(MAIL_STREAM* stream, uint32_t count) {
  add("msgcount", stream, nullptr, count);
}
void RecordingCallbacks::msgremoved(MAIL_STREAM* stream, uint32_t msgno) {
  add("msgremoved", stream, nullptr, msgno);
}

void RecordingCallbacks::folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  // attributes go into extra and value stays 0; the delimiter is set on the event add just
  // returned.
  add("folder", stream, name, 0, attributes).delimiter = delimiter;
}

void RecordingCallbacks::subscribed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  add("subscribed", stream, name, 0, attributes).delimiter = delimiter;
}

void RecordingCallbacks::folderstatus(MAIL_STREAM* stream, const char* mailbox,
                                      const MAILBOX_STATUS* status) {
  CallbackEvent& e = add("folderstatus", stream, mailbox);
  // With a null status the event keeps a default-constructed MAILBOX_STATUS.
  if (status) e.status = *status;
}

void RecordingCallbacks::getlogin(MAIL_STREAM* stream, NETWORK_NAME*, std::string& user,
                                  std::string& password, long attempts_left) {
  // Recording attempts_left lets a test check how many retries the library made.
  add("getlogin", stream, nullptr, attempts_left);
  // An empty queue writes nothing into user and password, so they keep whatever the caller passed
  // in.
  if (logins.empty()) return;
  user = logins.front().user;
  password = logins.front().password;
  logins.pop_front();
}

long RecordingCallbacks::logincancel(const char* text, long value) {
  add("logincancel", nullptr, text, value);
  // Without a scripted answer the result is 0.
  if (cancel_answers.empty()) return 0;
  long answer = cancel_answers.front();
  cancel_answers.pop_front();
  return answer;
}

void RecordingCallbacks::busybegin(MAIL_STREAM* stream) {
  add("busybegin", stream);
}
void RecordingCallbacks::busyend(MAIL_STREAM* stream) {
  add("busyend", stream);
}

void RecordingCallbacks::fatalerror(const char* text) {
  add("fatalerror", nullptr, text);
  // Death tests match what reaches standard error.
  MailCallbacks::fatalerror(text);
}

void RecordingCallbacks::netwait(MAIL_STREAM* stream, long value, int kind) {
  // kind goes into extra.
  add("netwait", stream, nullptr, value, kind);
}

void RecordingCallbacks::saveprogress(MAIL_STREAM* stream, long value, int done) {
  add("saveprogress", stream, nullptr, value, done);
}

void RecordingCallbacks::loadprogress(void* context, long value, long count) {
  // This event has no stream; the context pointer is kept so a test can match it.
  add("loadprogress", nullptr, nullptr, value, count).context = context;
}

void RecordingCallbacks::cachefile(MAIL_STREAM* stream, std::string& destination) {
  add("cachefile", stream);
  // Each call hands out the same cache_path, which is empty unless the test set it.
  destination = cache_path;
}

bool RecordingCallbacks::untrusted_certificate(const char* host, const char* reason, const char* fingerprint) {
  // All three pointers must be non-null, since each is appended to a std::string.
  const std::string text = std::string(host) + "|" + reason + "|" + fingerprint;
  add("untrusted_certificate", nullptr, text.c_str());
  if (certificate_answers.empty()) return false;
  bool answer = certificate_answers.front();
  certificate_answers.pop_front();
  return answer;
}

bool RecordingCallbacks::restorefile(const char* mailbox, std::string& destination) {
  add("restorefile", nullptr, mailbox);
  destination = restore_path;
  // restore_answer and restore_path are independent: a test can return false and still set a path.
  return restore_answer;
}

void RecordingCallbacks::recordfile(MAIL_STREAM* stream, std::string& destination) {
  add("recordfile", stream);
  destination = record_path;
}

void RecordingCallbacks::parsefailed() {
  add("parsefailed", nullptr);
}

void RecordingCallbacks::checksumdone(MAIL_STREAM* stream, uint16_t sum, uint32_t size, const char* type) {
  // sum goes into value, size into extra and type into text.
  add("checksumdone", stream, type, sum, size);
}

long RecordingCallbacks::writefailed(MAIL_STREAM* stream, long error, int serious) {
  add("writefailed", stream, nullptr, error, serious);
  // Without a scripted answer the base class decides, so an unscripted write failure behaves as it
  // would in the library.
  if (write_answers.empty()) return MailCallbacks::writefailed(stream, error, serious);
  long answer = write_answers.front();
  write_answers.pop_front();
  return answer;
}

}  // namespace mivo_test
