// The log of sent mail: every message as it went out, kept in a
// Berkeley-format mailbox file. The text is gathered while it is sent and
// added as one message by the mailbox driver's own appender, so that the log
// follows the same rules as every other writer of a mailbox: the file's lock,
// body lines beginning "From " quoted, a new line before the From line.
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/os/os.h"
#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"
#include "platform/clock.h"

namespace {

const char* log_path(SMTP_STREAM* stream) {
  return stream->connection ? tcp_outgoing_log(stream->connection) : nullptr;
}

}  // namespace

void smtp_log_from_line(SMTP_STREAM* stream) {
  stream->log_text.clear();
  stream->log_from.clear();
  if (!log_path(stream)) return;
  char* host = os_placeholder_host();
  stream->log_from = std::string("From @") + host + " " + time_ctime(time_now()) + "\n";
  os_free(&host);
}

void smtp_log_text(SMTP_STREAM* stream, const char* text) {
  if (!log_path(stream) || stream->log_from.empty()) return;
  stream->log_text += text;
}

void smtp_log_end(SMTP_STREAM* stream) {
  const char* path = log_path(stream);
  if (path && !stream->log_from.empty()) {
    BERKELEY_APPEND_ENTRY entry;
    entry.from_line = stream->log_from;
    entry.quote_all = mail_setting_value(berkeley_setting(GET_BERKELEY_QUOTE_ALL, nullptr)) != 0;
    entry.as_sent = true;
    if (berkeley_append_entry(path, entry, stream->log_text.data(), stream->log_text.size()) < 0) {
      std::string text = std::string("Open failed for outgoing mail logfile ") + path;
      mm_report(text.c_str(), MM_ERROR);
    }
  }
  stream->log_from.clear();
  stream->log_text.clear();
}
