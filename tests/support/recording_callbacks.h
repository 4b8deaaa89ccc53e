// A callback handler for library tests: records every call with its arguments
// and answers from a script. Constructing one installs it; destroying it puts
// the previous handler back.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/core/callbacks.h"

namespace mivo_test {

struct CallbackEvent {
  std::string name;               // the callback without its "mm_" prefix: "report", "msgcount", ...
  MAIL_STREAM* stream = nullptr;  // the stream argument, when the callback has one
  void* context = nullptr;        // loadprogress's context
  std::string text;               // the text, mailbox or name argument
  long value = 0;                 // level, number, count, value, error code or attempts left
  long extra = 0;                 // kind, done flag, attributes, serious flag, count or size
  char delimiter = 0;             // folder and subscribed
  MAILBOX_STATUS status;          // folderstatus
};

struct LoginAnswer {
  std::string user;
  std::string password;
};

class RecordingCallbacks : public MailCallbacks {
 public:
  RecordingCallbacks();
  ~RecordingCallbacks() override;
  RecordingCallbacks(const RecordingCallbacks&) = delete;
  RecordingCallbacks& operator=(const RecordingCallbacks&) = delete;

  // Everything recorded, in call order.
  std::vector<CallbackEvent> events;

  // Scripted answers, taken from the front; when a queue is empty the fallback answers.
  std::deque<LoginAnswer> logins;                     // fallback: nothing written (the login is abandoned)
  std::deque<long> cancel_answers;                    // fallback: 0
  std::deque<long> write_answers;                     // fallback: the library's default answer
  std::string cache_path, record_path, restore_path;  // answers of the file callbacks
  bool restore_answer = false;
  std::deque<bool> certificate_answers;               // fallback: refused

  // When set, notice also reports and numbers its text as the application does.
  bool notice_reports = true;

  // Helpers for assertions.
  std::vector<CallbackEvent> of(const std::string& name) const;
  std::size_t count(const std::string& name) const;
  // Texts given to mm_report, optionally only those at one level.
  std::vector<std::string> reports(long level = -1) const;
  bool reported(const std::string& text, long level = -1) const;
  void clear() { events.clear(); }

  void report(const char* text, long level) override;
  void trace(MAIL_STREAM* stream, const char* text) override;
  void notice(MAIL_STREAM* stream, const char* text, long level) override;
  void numbered(MAIL_STREAM* stream, const char* text) override;
  void searchhit(MAIL_STREAM* stream, uint32_t number) override;
  void flagchange(MAIL_STREAM* stream, uint32_t msgno) override;
  void msgcount(MAIL_STREAM* stream, uint32_t count) override;
  void msgremoved(MAIL_STREAM* stream, uint32_t msgno) override;
  void folder(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) override;
  void subscribed(MAIL_STREAM* stream, char delimiter, const char* name, long attributes) override;
  void folderstatus(MAIL_STREAM* stream, const char* mailbox, const MAILBOX_STATUS* status) override;
  void getlogin(MAIL_STREAM* stream, NETWORK_NAME* name, std::string& user, std::string& password,
                long attempts_left) override;
  long logincancel(const char* text, long value) override;
  void busybegin(MAIL_STREAM* stream) override;
  void busyend(MAIL_STREAM* stream) override;
  void fatalerror(const char* text) override;
  void netwait(MAIL_STREAM* stream, long value, int kind) override;
  void saveprogress(MAIL_STREAM* stream, long value, int done) override;
  void loadprogress(void* context, long value, long count) override;
  void cachefile(MAIL_STREAM* stream, std::string& destination) override;
  // Recorded as "untrusted_certificate", text "host|reason|fingerprint".
  bool untrusted_certificate(const char* host, const char* reason, const char* fingerprint) override;
  bool restorefile(const char* mailbox, std::string& destination) override;
  void recordfile(MAIL_STREAM* stream, std::string& destination) override;
  void parsefailed() override;
  void checksumdone(MAIL_STREAM* stream, uint16_t sum, uint32_t size, const char* type) override;
  long writefailed(MAIL_STREAM* stream, long error, int serious) override;

 private:
  CallbackEvent& add(const char* name, MAIL_STREAM* stream, const char* text = nullptr, long value = 0,
                     long extra = 0);
  MailCallbacks* previous_;
};

}  // namespace mivo_test
