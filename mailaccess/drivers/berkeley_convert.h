// The seam through which the mailbox reader offers each new message to the
// attachment-format reader. It answers 1 when it took the message, leaving a
// converted copy in message->converted (and, when the stored message itself
// must change, its new text in the record); 0 leaves the message as it is.
#pragma once
#include <cstdint>

struct MAIL_STREAM;
struct BERKELEY_MESSAGE;

typedef int (*berkeley_convert_t)(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);

// The reader's hook; by default it converts nothing.
int berkeley_convert_message(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);
// Installs a converter (null: the default) and answers the previous one.
berkeley_convert_t berkeley_set_converter(berkeley_convert_t converter);
