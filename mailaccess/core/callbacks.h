// The calls the library makes into the application.
//
// The library never shows anything itself: every report, trace, progress step
// and question (login, file paths) goes through one of the mm_ functions below.
// They forward to the handler the application installs (mm_install_callbacks);
// with none installed a quiet built-in handler answers. Library tests install a
// recording handler of their own instead of the mail session.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MAIL_STREAM;
struct NETWORK_NAME;

// mm_report and mm_notice levels.
enum : long {
  MM_INFO = 0,
  MM_WARNING = 1,
  MM_ERROR = 2,
  MM_PARSE = 3,  // complaint of the header and MIME parsers, or a busy notice
};

// mm_netwait kinds.
enum : int {
  NETWAIT_PROGRESS = 0,    // value: bytes transferred so far
  NETWAIT_LOST = 1,        // the connection was lost
  NETWAIT_SILENCE = 2,     // value: seconds left before the wait is abandoned
  NETWAIT_CHECKPOINT = 3,  // progress of writing a checkpoint file
};

// The status record handed to mm_folderstatus; flags tell which fields are set.
enum : uint32_t {
  SA_MESSAGES = 1,
  SA_RECENT = 2,
  SA_UNSEEN = 4,
  SA_UIDNEXT = 8,
  SA_UIDVALIDITY = 16,
  SA_CHECKSUM = 32,
};

struct MAILBOX_STATUS {
  uint32_t flags = 0;
  uint32_t messages = 0;
  uint32_t recent = 0;
  uint32_t unseen = 0;
  uint32_t uidnext = 0;
  uint32_t uidvalidity = 0;
  uint16_t checksum = 0;
  uint32_t checksum_size = 0;
};

// The application's side of the calls. Every operation has a harmless default,
// so a handler overrides only what it cares about. writefailed's default is the
// library's own answer (see mm_writefailed_default).
class MailCallbacks {
 public:
  virtual ~MailCallbacks() = default;

  virtual void report(const char* text, long level);
  virtual void trace(MAIL_STREAM* stream, const char* text);
  // Expected to report the text and pass it on as a numbered text; the default does both.
  virtual void notice(MAIL_STREAM* stream, const char* text, long level);
  virtual void numbered(MAIL_STREAM* stream, const char* text);
  // A server's own response text (the text of an OK, NO, BAD or BYE), as opposed
  // to a text the library composed: the application may log it but must not take
  // a code at its start for one of the library's numbered texts. The defaults
  // pass it on as notice and numbered.
  virtual void server_notice(MAIL_STREAM* stream, const char* text, long level);
  virtual void server_numbered(MAIL_STREAM* stream, const char* text);
  virtual void searchhit(MAIL_STREAM* stream, uint32_t number);
  virtual void flagchange(MAIL_STREAM* stream, uint32_t msgno);
  virtual void msgcount(MAIL_STREAM* stream, uint32_t count);
  virtual void msgremoved(MAIL_STREAM* stream, uint32_t msgno);
  virtual void folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);
  virtual void subscribed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);
  virtual void folderstatus(MAIL_STREAM* stream, const char* mailbox, const MAILBOX_STATUS* status);
  // Fills user and password, which come in empty; an empty password abandons the login.
  virtual void getlogin(MAIL_STREAM* stream, NETWORK_NAME* name, std::string& user, std::string& password,
                        long attempts_left);
  // An answer above 0 means the user cancelled the login.
  virtual long logincancel(const char* text, long value);
  virtual void busybegin(MAIL_STREAM* stream);
  virtual void busyend(MAIL_STREAM* stream);
  // Returns; the library ends the process afterwards.
  virtual void fatalerror(const char* text);
  virtual void netwait(MAIL_STREAM* stream, long value, int kind);
  virtual void saveprogress(MAIL_STREAM* stream, long value, int done);
  virtual void loadprogress(void* context, long value, long count);
  // The three file callbacks get destination empty and leave the path in it.
  virtual void cachefile(MAIL_STREAM* stream, std::string& destination);
  // True when destination names an existing checkpoint file for the mailbox.
  virtual bool restorefile(const char* mailbox, std::string& destination);
  virtual void recordfile(MAIL_STREAM* stream, std::string& destination);
  virtual void parsefailed();
  virtual void checksumdone(MAIL_STREAM* stream, uint16_t sum, uint32_t size, const char* type);
  // Non-zero gives the failed write up, 0 asks the writer to write again.
  virtual long writefailed(MAIL_STREAM* stream, long error, int serious);
  // A server's certificate failed its checks (reason in words): true when the
  // user trusts exactly this certificate for host from now on. The default refuses.
  virtual bool untrusted_certificate(const char* host, const char* reason, const char* fingerprint);
};

// Catches what mm_folderstatus passes on while it lives, for the library's own status questions;
// the installed handler still gets every call. The newest watch catches.
class MailStatusWatch {
 public:
  MailStatusWatch();
  ~MailStatusWatch();
  MailStatusWatch(const MailStatusWatch&) = delete;
  MailStatusWatch& operator=(const MailStatusWatch&) = delete;

  bool seen = false;
  MAILBOX_STATUS status;

 private:
  MailStatusWatch* previous_;
};

// Takes what mm_searchhit passes on while it lives, for the library's own searches: those hits
// are not the user's, so the installed handler does not get them. The newest watch takes.
class MailSearchWatch {
 public:
  MailSearchWatch();
  ~MailSearchWatch();
  MailSearchWatch(const MailSearchWatch&) = delete;
  MailSearchWatch& operator=(const MailSearchWatch&) = delete;

  std::vector<uint32_t> hits;

 private:
  MailSearchWatch* previous_;
};

// How many times in a row the library's default answer asks for a failed write
// to be tried again before it gives the write up.
constexpr int MM_WRITE_RETRIES = 3;

// Installs handler (null: the built-in quiet one) and answers the previous handler.
MailCallbacks* mm_install_callbacks(MailCallbacks* handler);
MailCallbacks* mm_installed_callbacks();

// The library's own answer to a failed write: try again, but only
// MM_WRITE_RETRIES times in quick succession for the same stream; then give up.
long mm_writefailed_default(MAIL_STREAM* stream, long error, int serious);
// Forgets the retries counted so far (between tests, or after a write succeeded).
void mm_writefailed_reset();

void mm_report(const char* text, long level);
void mm_trace(MAIL_STREAM* stream, const char* text);
void mm_notice(MAIL_STREAM* stream, const char* text, long level);
void mm_numbered(MAIL_STREAM* stream, const char* text);
void mm_server_notice(MAIL_STREAM* stream, const char* text, long level);
void mm_server_numbered(MAIL_STREAM* stream, const char* text);
void mm_searchhit(MAIL_STREAM* stream, uint32_t number);
void mm_flagchange(MAIL_STREAM* stream, uint32_t msgno);
void mm_msgcount(MAIL_STREAM* stream, uint32_t count);
void mm_msgremoved(MAIL_STREAM* stream, uint32_t msgno);
// A bit of the attributes of mm_folder and mm_subscribed: the server named the mailbox
// in a form that is not modified UTF-7. The name holds the server's bytes, to tell the
// user of it; it cannot be named back to the server, so it is no mailbox to use.
constexpr long MAILBOX_NAME_UNREADABLE = 0x20;
void mm_folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);
void mm_subscribed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes);
void mm_folderstatus(MAIL_STREAM* stream, const char* mailbox, const MAILBOX_STATUS* status);
void mm_getlogin(MAIL_STREAM* stream, NETWORK_NAME* name, std::string& user, std::string& password,
                 long attempts_left);
long mm_logincancel(const char* text, long value);
void mm_busybegin(MAIL_STREAM* stream);
void mm_busyend(MAIL_STREAM* stream);
void mm_fatalerror(const char* text);
void mm_netwait(MAIL_STREAM* stream, long value, int kind);
void mm_saveprogress(MAIL_STREAM* stream, long value, int done);
void mm_loadprogress(void* context, long value, long count);
void mm_cachefile(MAIL_STREAM* stream, std::string& destination);
bool mm_restorefile(const char* mailbox, std::string& destination);
void mm_recordfile(MAIL_STREAM* stream, std::string& destination);
void mm_parsefailed();
void mm_checksumdone(MAIL_STREAM* stream, uint16_t sum, uint32_t size, const char* type);
long mm_writefailed(MAIL_STREAM* stream, long error, int serious);
bool mm_untrusted_certificate(const char* host, const char* reason, const char* fingerprint);
