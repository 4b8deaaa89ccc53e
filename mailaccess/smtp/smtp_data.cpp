// The message text of DATA: dot-stuffed as it goes out, whatever the chunks
// the writers hand over, and copied into the log of sent mail.
#include <string>

#include "mailaccess/smtp/smtp.h"
#include "mailaccess/tcp/tcp.h"

int smtp_dot_stuff_writer(void* context, const char* text) {
  SMTP_STREAM* stream = static_cast<SMTP_STREAM*>(context);
  if (!tcp_test_and_set_from_line(stream->connection)) smtp_log_from_line(stream);
  smtp_log_text(stream, text);

  // Every line that begins with "." gets one more, so that no line of the
  // message can be taken for the end of the data. A bare LF counts as a line
  // end too: some servers take it for one.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (stream->data_line_start && *p == '.') out += '.';
    out += *p;
    stream->data_crlf = *p == '\n' && stream->data_after_cr;
    stream->data_line_start = *p == '\n';
    stream->data_after_cr = *p == '\r';
  }
  if (out.empty()) return 1;
  return tcpsout(stream->connection, out.data(), out.size());
}

int smtp_end_data_line(SMTP_STREAM* stream) {
  if (stream->data_crlf) return 1;
  const char* end = stream->data_after_cr ? "\n" : "\r\n";
  stream->data_line_start = true;
  stream->data_after_cr = false;
  stream->data_crlf = true;
  return tcpsout(stream->connection, end, std::char_traits<char>::length(end));
}
