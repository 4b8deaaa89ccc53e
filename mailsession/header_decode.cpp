// Decoding of encoded words in header texts for display.
#include "mailaccess/rfc822/encoded_words.h"
#include "mailaccess/rfc822/header_lines.h"
#include "mailsession/mail_session.h"

std::string MailSession::decode_header(const char* text) {
  if (!text) return {};
  // The windows get UTF-8 only: header bytes outside encoded words declare no
  // set, and a line of them that is not UTF-8 is read as ISO-8859-1.
  if (!header_charset) return rfc822_text_in_utf8(text, nullptr);
  // Converted words may come out longer than they were written; the whole
  // text is kept, and a caller that must cut it cuts on a character.
  return rfc822_text_in_utf8(rfc822_decode_words(text, header_charset), nullptr);
}

std::string MailSession::decode_header_block(const std::string& header) {
  // Unfolded first: a fold inside a decoded text would show as a line of its own.
  return decode_header(rfc822_unfold_header(header).c_str());
}
