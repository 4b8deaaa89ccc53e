// The numbered-message table and its dispatcher.
#include "mailsession/numbered_messages.h"

#include <cctype>
#include <cstring>
#include <string>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "mailsession/session_window.h"

namespace {

// The application's wording of the library's codes 100 to 144, in code order.
constexpr NumberedMessage numbered_texts[NUMBERED_COUNT] = {
    {"Can't create mailbox", 0},
    {"Can't get lock for mailbox", 0},
    {"Can't lock mailbox", 0},
    {"Can't rename mailbox", 0},
    {"Can't delete mailbox", 0},
    {"Can't open mailbox lock, access is readonly", 0},
    {"Trying to get mailbox lock", 0},
    {"Mailbox is open by another process, access is readonly", NUMBERED_STATUS_ERROR},
    {"Can't get write access to mailbox, access is readonly", NUMBERED_STATUS_ERROR},
    {"Mailbox is empty", 0},
    {"Could not checksum mailbox", 0},
    {"Check completed", NUMBERED_READ_ONLY},
    {"Can't open append mailbox", 0},
    {"Message append failed", 0},
    {"Mailbox open failed, aborted", 0},
    {"Error reading mail file", 0},
    {"Mailbox format invalidated (consult an expert), aborted", 0},
    {"Mailbox shrank, aborted", 0},
    {"Bad Content Length found for NEW message", 0},
    {"Bad content length for message", 0},
    {"Not a Berkeley-format mailbox", 0},
    {"Message copy failed", 0},
    {"Unable to rewrite mailbox", 0},
    {"Unable to rewrite mailbox", 0},
    {"Unknown search criterion", 0},
    {"Warning: message has unknown MIME version", 0},
    {"Fatal condition exists. Please open a different mailbox", NUMBERED_BOX},
    {"BYE server process killed by another process", NUMBERED_BOX},
    {"Mailbox is in use by another process", 0},
    {"Connection to server broken", 0},
    {"Copying. Please wait  ...", 0},
    {"Server busy. Please wait ...", 0},
    {"Cannot record. Mailbox not checksummed!", 0},
    {"Cannot open file for recording session", 0},
    {"Cannot resume recording: Not IMAP4 recording", 0},
    {"Recording session initialized", 0},
    {"Server succesfully disconnected", 0},
    {"Illegal recording file found", 0},
    {"Sending recorded session to server ...", 0},
    {"Playback of recorded session succeeded", 0},
    {"Synchronizing local cache to server's state...", 0},
    {"Cache Synchronization error[Playback OK]", 0},
    {"Mailbox corruption! Playback FAILED.", 0},
    {"Local system error! Playback FAILED.", 0},
    {"Mailbox READ only! Playback FAILED", 0},
};

// Set by init_message_tables; numbered_message fills the table itself on its first lookup if
// start-up has not done so.
bool tables_filled = false;

}  // namespace

// Indexed by code minus NUMBERED_FIRST, so code 100 is entry 0 and code 144 is entry 44.
NumberedMessage numbered_message_table[NUMBERED_COUNT] = {};

void init_message_tables() {
  // Every text is shown as it stands (the application's text hook passes texts unchanged).
  for (int i = 0; i < NUMBERED_COUNT; ++i) numbered_message_table[i] = numbered_texts[i];
  tables_filled = true;
}

// Reads at most four leading digits. For example, "107 x" gives 107; "1000 x" reaches four digits
// and is refused; "99 x" is out of range; and "107:x" lacks the blank.
int numbered_code(const char* text) {
  if (!text) return 0;
  int code = 0;
  int digits = 0;
  // More than three digits is no code of ours; stop before the number can overflow.
  for (; std::isdigit(static_cast<unsigned char>(text[digits])) && digits < 4; ++digits)
    code = code * 10 + (text[digits] - '0');
  // A count of 4 means a fourth digit was read, so the number is too long for a code. The code
  // must be followed directly by a blank.
  if (digits == 0 || digits > 3 || text[digits] != ' ') return 0;
  return code >= NUMBERED_FIRST && code <= NUMBERED_LAST ? code : 0;
}

// After the range check, the offset falls in 0..44.
const NumberedMessage* numbered_message(int code) {
  if (code < NUMBERED_FIRST || code > NUMBERED_LAST) return nullptr;
  if (!tables_filled) init_message_tables();
  return &numbered_message_table[code - NUMBERED_FIRST];
}

// A text without a numbered code does nothing. For a numbered text, the entry's kind chooses how
// it is shown, and a read-only entry also sets the stream's flag.
void show_numbered_message(MAIL_STREAM* stream, const char* text) {
  const int code = numbered_code(text);
  if (!code) return;
  // The entry is non-null because numbered_code already checked the range. The strchr below always
  // finds the blank that numbered_code required after the digits.
  const NumberedMessage* entry = numbered_message(code);
  // The library's words after the code, cut at the first ":".
  const char* words = std::strchr(text, ' ') + 1;
  const char* colon = std::strchr(words, ':');
  // For example, "111 words [x]: rest" gives cut "words [x]". A "[" after the first colon is not
  // counted.
  const std::string cut = colon ? std::string(words, colon) : std::string(words);

  MailSession* session = session_of(stream);
  // With no session, window or table text, nothing is shown, but the read-only step below still
  // runs.
  if (session && session->window && entry->text) {
    // Only the two low bits choose the display; bit 2 (read-only) is handled after the switch.
    switch (entry->kind & 3) {
      case NUMBERED_STATUS_ERROR:
        session->error_shown = true;
        session->window->set_status(entry->text);
        break;
      // The box is shown before the error-shown flag is set, the reverse of the status-line case.
      case NUMBERED_BOX:
        session_app().error_box(entry->text);
        session->error_shown = true;
        break;
      default:
        session->window->set_status(entry->text);
        break;
    }
  }
  // For code 111, the stream becomes read-only when cut holds "[" and stops being read-only when
  // it does not.
  if ((entry->kind & NUMBERED_READ_ONLY) && stream)
    stream_set_flag(stream, STREAM_READ_ONLY, cut.find('[') != std::string::npos);
}
