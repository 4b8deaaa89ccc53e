// The SMTP client: one blocking connection over the library's TCP layer on
// which any number of messages are submitted, each in MIME or in the X-Oxa
// attachment format, and the optional log of sent mail kept beside it.
//
//   SMTP_STREAM* s = smtp_connect(hosts, 0);
//   if (s && smtp_send_message(s, "MAIL", env, body, log_path, SMTP_KIND_MIME, false)) ...
//   s = smtp_quit(s);
#pragma once
#include <cstdint>
#include <string>

struct ADDRESS;
struct BODY;
struct ENVELOPE;
struct TCP_STREAM;

// Bits of SMTP_STREAM::flags.
enum : uint32_t {
  SMTP_DEBUG = 0x1,     // every line sent and received goes to mm_trace
  SMTP_8BITMIME = 0x2,  // the server offers 8BITMIME
};

// Bits of SMTP_STREAM::extensions: what the EHLO reply offered.
enum : uint32_t {
  SMTP_EXT_EHLO = 0x1,
  SMTP_EXT_SEND = 0x2,
  SMTP_EXT_SOML = 0x4,
  SMTP_EXT_SAML = 0x8,
  SMTP_EXT_EXPN = 0x10,
  SMTP_EXT_HELP = 0x20,
  SMTP_EXT_TURN = 0x40,
  SMTP_EXT_SIZE = 0x80,
  SMTP_EXT_STARTTLS = 0x100,
};

// Options of smtp_connect.
enum : long {
  SMTP_OPTION_DEBUG = 0x1,
  SMTP_OPTION_EHLO = 0x2,
  // EHLO (HELO when the server refuses it) to learn of STARTTLS, which is then
  // used; the message stays 7-bit, as after HELO.
  SMTP_OPTION_STARTTLS = 0x4,
};

// What a message is written as.
enum : long {
  SMTP_KIND_MIME = 1,
  SMTP_KIND_OXA = 2,
};

struct SMTP_STREAM {
  TCP_STREAM* connection = nullptr;
  std::string reply;        // the last reply line, or one made up as "%ld %s"
  uint32_t size_limit = 0;  // the number after SIZE in the EHLO reply
  uint32_t flags = 0;       // SMTP_DEBUG, SMTP_8BITMIME
  uint32_t extensions = 0;  // SMTP_EXT_ bits

  // Line state of the message text between calls of the output routine, so
  // that a chunk may end anywhere, even between CR and LF.
  bool data_line_start = true;  // the next byte sent begins a line
  bool data_after_cr = false;   // the last byte sent was CR
  bool data_crlf = true;        // the last two bytes sent were CR LF (or nothing was sent)
  std::string log_from;  // the log's From line of the message being sent, empty when none
  std::string log_text;  // the message's text so far, added to the log at its end
};

// Connects to the first host of the null-terminated list that greets with 220
// and accepts HELO (or EHLO with SMTP_OPTION_EHLO) → the stream, or null.
// A host is "name" or "name:port", either with "/ssl" after it. Port 465 and
// "/ssl" are TLS from the first byte ("/ssl" on 465 unless a port is given);
// with SMTP_OPTION_STARTTLS a plain connection turns to TLS where the server
// offers it, and a host that offers none, or refuses it, is refused while the
// settings require TLS (tls_set_smtp_required).
// HELO names helo_host when it is a fully qualified name, else the machine's
// fully qualified name, else the address literal of this end.
SMTP_STREAM* smtp_connect(const char* const* hosts, long options, const char* helo_host = nullptr);
// Submits one message: RSET, MAIL, one RCPT per To, Cc and Bcc address, DATA,
// the text, "." → 1 accepted, 0 otherwise (the reason in stream->reply, a
// refused recipient's reply line in its ADDRESS error text).
int smtp_send_message(SMTP_STREAM* stream, const char* command, ENVELOPE* env, BODY* body, const char* log_path,
                      long kind, bool return_receipt);
// Sends QUIT, closes the connection and frees the record → null.
SMTP_STREAM* smtp_quit(SMTP_STREAM* stream);

// One command ("%s %s", or the command alone) and its reply → the reply code.
// A command that would hold a line break or another control character is not
// sent: the reply is then 501.
long smtp_command(SMTP_STREAM* stream, const char* command, const char* argument);
// One reply line → its code; 421 when the connection is gone.
long smtp_read_reply(SMTP_STREAM* stream);
// EHLO and its extension lines → the last reply code.
long smtp_send_ehlo(SMTP_STREAM* stream, const char* host);
// One RCPT per address that has a host; *failed is set when any was refused.
void smtp_send_recipients(SMTP_STREAM* stream, ADDRESS* list, int* failed);
// Replaces the reply with "%ld %s" → code.
long smtp_set_reply(SMTP_STREAM* stream, long code, const char* text);

// The output routine of the message text (context: the SMTP_STREAM): logs the
// text and sends it dot-stuffed → 0 when the send failed.
int smtp_dot_stuff_writer(void* context, const char* text);
// Ends the message text so that the closing "." stands on a line of its own → 0 when the send failed.
int smtp_end_data_line(SMTP_STREAM* stream);

// The log of sent mail, a Berkeley-format mailbox file: nothing without a log
// path on the connection. The From line begins a message's entry, the text is
// gathered, and the end adds the entry to the file through the mailbox
// driver's appender: CR LF as LF, ">" before each line that begins "From ",
// one line feed after each message.
void smtp_log_from_line(SMTP_STREAM* stream);
void smtp_log_text(SMTP_STREAM* stream, const char* text);
void smtp_log_end(SMTP_STREAM* stream);
