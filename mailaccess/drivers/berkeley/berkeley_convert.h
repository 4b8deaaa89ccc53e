// The seam through which the mailbox reader offers each new message of a
// writable mailbox to the attachment-format reader. A converter answers 1 when
// it took the message: with the stream's MIME option the record itself now
// holds the converted message (and the rewrite stores it); without it an
// attachment message keeps its record and gets the conversion in
// message->converted, which the fetches read. 0 leaves the message as it is.
#pragma once
#include <cstdint>

struct MAIL_STREAM;
struct BERKELEY_MESSAGE;

typedef int (*berkeley_convert_t)(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);

// The reader's hook: the installed converter, by default the X-Oxa reader.
int berkeley_convert_message(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);
// Installs a converter (null: the default) and answers the previous one.
berkeley_convert_t berkeley_set_converter(berkeley_convert_t converter);
// The X-Oxa reader as a converter.
int berkeley_convert_oxa(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);
// A converter that takes no message.
int berkeley_convert_none(MAIL_STREAM* stream, BERKELEY_MESSAGE* message, uint32_t mime);
