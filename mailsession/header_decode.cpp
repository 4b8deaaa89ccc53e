// Decoding of encoded words in header texts for display.
#include "mailaccess/rfc822/encoded_words.h"
#include "mailsession/mail_session.h"

std::string MailSession::decode_header(const char* text) {
  if (!text) return {};
  if (!header_charset) return text;
  // Converted words may come out longer than they were written; the whole
  // text is kept, and a caller that must cut it cuts on a character.
  return rfc822_decode_words(text, header_charset);
}
