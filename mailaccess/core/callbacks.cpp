/*
 * Routes every mm_ call from the library to one installed MailCallbacks handler, falling back to a
 * built-in do-nothing handler so the forwarding functions never test for null. Two watch classes
 * stack through file-level pointers. While a search watch lives, mm_searchhit hands hits to the
 * newest one instead of the handler. While a status watch lives, mm_folderstatus copies each
 * status into the newest one, and the handler still gets the call. The default write-failure
 * answer keeps a single file-level retry record, so it counts the consecutive failures of one
 * stream at a time.
 */
#include "mailaccess/core/callbacks.h"

#include <chrono>
#include <cstdio>

#include "mailaccess/os/os.h"

namespace {

MailCallbacks quiet_handler;
// Never null: mm_install_callbacks puts quiet_handler back for a null handler, which is what lets
// handler() dereference without a check.
MailCallbacks* installed = &quiet_handler;
// Heads of the two watch stacks. Each watch's constructor pushes itself here and its destructor
// restores the one it saved, so watches must end in reverse order of creation, as scoped objects
// do.
MailStatusWatch* status_watch = nullptr;
MailSearchWatch* search_watch = nullptr;
// What a server may make a search watch keep: far more than any mailbox holds.
constexpr std::size_t max_watched_hits = 10000000;

MailCallbacks& handler() {
  return *installed;
}

// Retry bookkeeping of the default write-failure answer.
struct WriteRetries {
  // The stream whose failures are being counted; a failure from another stream starts the count
  // over.
  MAIL_STREAM* stream = nullptr;
  int count = 0;
  // Time of the latest counted failure, compared with retry_window on the next failure.
  std::chrono::steady_clock::time_point last;
};
WriteRetries write_retries;

// Failures further apart than this belong to different writes.
constexpr std::chrono::seconds retry_window{5};

}  // namespace

void MailCallbacks::report(const char*, long) {}
void MailCallbacks::trace(MAIL_STREAM*, const char*) {}

// Calls through the virtual members, so a handler overriding only report or numbered still
// receives notices through this default.
void MailCallbacks::notice(MAIL_STREAM* stream, const char* text, long level) {
  report(text, level);
  numbered(stream, text);
}

void MailCallbacks::numbered(MAIL_STREAM*, const char*) {}
// By default server texts join the library's own texts through notice, so a handler that must tell
// them apart overrides both server members.
void MailCallbacks::server_notice(MAIL_STREAM* stream, const char* text, long level) {
  notice(stream, text, level);
}
void MailCallbacks::server_numbered(MAIL_STREAM* stream, const char* text) {
  numbered(stream, text);
}
void MailCallbacks::searchhit(MAIL_STREAM*, uint32_t) {}
void MailCallbacks::flagchange(MAIL_STREAM*, uint32_t) {}
void MailCallbacks::msgcount(MAIL_STREAM*, uint32_t) {}
void MailCallbacks::msgremoved(MAIL_STREAM*, uint32_t) {}
void MailCallbacks::folder(MAIL_STREAM*, char, const char*, long) {}
void MailCallbacks::subscribed(MAIL_STREAM*, char, const char*, long) {}
void MailCallbacks::folderstatus(MAIL_STREAM*, const char*, const MAILBOX_STATUS*) {}
void MailCallbacks::getlogin(MAIL_STREAM*, NETWORK_NAME*, std::string&, std::string&, long) {}
// 0 means not cancelled, so the default never stops a login.
long MailCallbacks::logincancel(const char*, long) {
  return 0;
}
bool MailCallbacks::untrusted_certificate(const char*, const char*, const char*) { return false; }
void MailCallbacks::busybegin(MAIL_STREAM*) {}
void MailCallbacks::busyend(MAIL_STREAM*) {}

// Flushes because the process is ended right after this returns; a null text prints only the
// prefix.
void MailCallbacks::fatalerror(const char* text) {
  std::fprintf(stderr, "Fatal error: %s\n", text ? text : "");
  std::fflush(stderr);
}

void MailCallbacks::netwait(MAIL_STREAM*, long, int) {}
void MailCallbacks::saveprogress(MAIL_STREAM*, long, int) {}
void MailCallbacks::loadprogress(void*, long, long) {}
void MailCallbacks::cachefile(MAIL_STREAM*, std::string&) {}
bool MailCallbacks::restorefile(const char*, std::string&) {
  return false;
}
void MailCallbacks::recordfile(MAIL_STREAM*, std::string&) {}
void MailCallbacks::parsefailed() {}
void MailCallbacks::checksumdone(MAIL_STREAM*, uint16_t, uint32_t, const char*) {}

// Keeps the bounded retry policy for handlers that do not override writefailed; an override can
// also call mm_writefailed_default itself.
long MailCallbacks::writefailed(MAIL_STREAM* stream, long error, int serious) {
  return mm_writefailed_default(stream, error, serious);
}

// The quiet built-in handler is reported as null both ways, so passing the returned value back
// restores the earlier state exactly.
MailCallbacks* mm_install_callbacks(MailCallbacks* h) {
  MailCallbacks* previous = installed == &quiet_handler ? nullptr : installed;
  installed = h ? h : &quiet_handler;
  return previous;
}

// Null while no application handler is installed.
MailCallbacks* mm_installed_callbacks() {
  return installed == &quiet_handler ? nullptr : installed;
}

long mm_writefailed_default(MAIL_STREAM* stream, long, int) {
  // A writer that keeps failing (a full disk) would otherwise be asked to
  // write again for ever, hanging the program's one thread.
  auto now = std::chrono::steady_clock::now();
  WriteRetries& r = write_retries;
  // A fresh count starts for another stream, after a give-up (count back at 0), or when the last
  // failure is older than retry_window.
  if (r.stream != stream || r.count == 0 || now - r.last > retry_window) {
    r.stream = stream;
    r.count = 0;
  }
  r.last = now;
  // Trace for one stream failing quickly: the first three calls raise count to 1, 2, 3 and return
  // 0, asking for another write. The fourth call finds 3, resets to 0 and returns 1, so the write
  // is given up and the next failure starts afresh.
  if (r.count >= MM_WRITE_RETRIES) {
    r.count = 0;
    return 1;
  }
  ++r.count;
  return 0;
}

// Back to the default-constructed record: no stream, count 0.
void mm_writefailed_reset() {
  write_retries = WriteRetries{};
}

void mm_report(const char* text, long level) {
  handler().report(text, level);
}
void mm_trace(MAIL_STREAM* stream, const char* text) {
  handler().trace(stream, text);
}
void mm_notice(MAIL_STREAM* stream, const char* text, long level) {
  handler().notice(stream, text, level);
}
void mm_numbered(MAIL_STREAM* stream, const char* text) {
  handler().numbered(stream, text);
}
void mm_server_notice(MAIL_STREAM* stream, const char* text, long level) {
  handler().server_notice(stream, text, level);
}
void mm_server_numbered(MAIL_STREAM* stream, const char* text) {
  handler().server_numbered(stream, text);
}
void mm_searchhit(MAIL_STREAM* stream, uint32_t number) {
  // A watched search keeps its hits from the handler entirely. Past max_watched_hits further hits
  // are dropped, which bounds the memory a server can make the watch use.
  if (search_watch) {
    if (search_watch->hits.size() < max_watched_hits) search_watch->hits.push_back(number);
    return;
  }
  handler().searchhit(stream, number);
}
void mm_flagchange(MAIL_STREAM* stream, uint32_t msgno) {
  handler().flagchange(stream, msgno);
}
void mm_msgcount(MAIL_STREAM* stream, uint32_t count) {
  handler().msgcount(stream, count);
}
void mm_msgremoved(MAIL_STREAM* stream, uint32_t msgno) {
  handler().msgremoved(stream, msgno);
}

void mm_folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  handler().folder(stream, delimiter, name, attributes);
}

void mm_subscribed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) {
  handler().subscribed(stream, delimiter, name, attributes);
}

// Pushes this watch; the saved previous_ comes back on destruction, so nested watches unwind in
// order.
MailSearchWatch::MailSearchWatch() : previous_(search_watch) { search_watch = this; }
MailSearchWatch::~MailSearchWatch() { search_watch = previous_; }

MailStatusWatch::MailStatusWatch() : previous_(status_watch) { status_watch = this; }
MailStatusWatch::~MailStatusWatch() { status_watch = previous_; }

void mm_folderstatus(MAIL_STREAM* stream, const char* mailbox, const MAILBOX_STATUS* status) {
  // A null status is not copied and leaves seen unchanged, but it still goes to the handler.
  if (status_watch && status) {
    status_watch->seen = true;
    status_watch->status = *status;
  }
  handler().folderstatus(stream, mailbox, status);
}

void mm_getlogin(MAIL_STREAM* stream, NETWORK_NAME* name, std::string& user, std::string& password,
                 long attempts_left) {
  // The library reads both texts afterwards; a handler that writes nothing leaves them empty.
  os_keep_secrets_out_of_dumps();
  user.clear();
  password.clear();
  handler().getlogin(stream, name, user, password, attempts_left);
}

long mm_logincancel(const char* text, long value) {
  return handler().logincancel(text, value);
}
bool mm_untrusted_certificate(const char* host, const char* reason, const char* fingerprint) {
  return handler().untrusted_certificate(host, reason, fingerprint);
}
void mm_busybegin(MAIL_STREAM* stream) {
  handler().busybegin(stream);
}
void mm_busyend(MAIL_STREAM* stream) {
  handler().busyend(stream);
}
void mm_fatalerror(const char* text) {
  handler().fatalerror(text);
}
void mm_netwait(MAIL_STREAM* stream, long value, int kind) {
  handler().netwait(stream, value, kind);
}
void mm_saveprogress(MAIL_STREAM* stream, long value, int done) {
  handler().saveprogress(stream, value, done);
}
void mm_loadprogress(void* context, long value, long count) {
  handler().loadprogress(context, value, count);
}

void mm_cachefile(MAIL_STREAM* stream, std::string& destination) {
  // Cleared before the handler runs, so the default, which writes nothing, hands the library an
  // empty path.
  destination.clear();
  handler().cachefile(stream, destination);
}

bool mm_restorefile(const char* mailbox, std::string& destination) {
  // The default answers false with destination still empty, meaning there is no checkpoint file to
  // restore.
  destination.clear();
  return handler().restorefile(mailbox, destination);
}

void mm_recordfile(MAIL_STREAM* stream, std::string& destination) {
  destination.clear();
  handler().recordfile(stream, destination);
}

void mm_parsefailed() {
  handler().parsefailed();
}

void mm_checksumdone(MAIL_STREAM* stream, uint16_t sum, uint32_t size, const char* type) {
  handler().checksumdone(stream, sum, size, type);
}

long mm_writefailed(MAIL_STREAM* stream, long error, int serious) {
  return handler().writefailed(stream, error, serious);
}
