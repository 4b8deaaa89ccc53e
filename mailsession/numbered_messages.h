// Numbered library messages: a library text that begins with a code from 100
// to 144 and a blank is shown in the application's own words, from this table.
#pragma once

struct MAIL_STREAM;

// kind & 3: 0 status line; 1 status line and the session's error-shown flag;
// 2 stop-icon box and the error-shown flag. Kind bit 2 (NUMBERED_READ_ONLY):
// after showing, the stream's read-only bit follows the presence of "[" in the
// library's text.
struct NumberedMessage {
  const char* text;
  int kind;
};

enum : int {
  NUMBERED_STATUS = 0,
  NUMBERED_STATUS_ERROR = 1,
  NUMBERED_BOX = 2,
  NUMBERED_READ_ONLY = 4,
  NUMBERED_FIRST = 100,
  NUMBERED_LAST = 144,
  NUMBERED_COUNT = NUMBERED_LAST - NUMBERED_FIRST + 1,
};

extern NumberedMessage numbered_message_table[NUMBERED_COUNT];

// Fills the numbered-message table; called once at start-up, before the first open.
void init_message_tables();

// The code at the start of text when it is a numbered text (100 to 144
// followed by a blank), else 0.
int numbered_code(const char* text);
// The table entry of a code from 100 to 144, else null.
const NumberedMessage* numbered_message(int code);

// The dispatcher behind mm_numbered.
void show_numbered_message(MAIL_STREAM* stream, const char* text);
