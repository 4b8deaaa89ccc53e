// The driver's own header lines: the status lines of every message and the
// pseudo-header message that keeps the mailbox's UID state.
#include <cstdio>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "platform/clock.h"

void berkeley_status_letters(CACHE_ELEMENT* elt, const char* value, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    switch (value[i]) {
      case 'R': elt_set(elt, ELT_SEEN, 1); break;
      case 'O': elt_set(elt, ELT_RECENT, 0); break;
      case 'D': elt_set(elt, ELT_DELETED, 1); break;
      case 'F': elt_set(elt, ELT_FLAGGED, 1); break;
      case 'A': elt_set(elt, ELT_ANSWERED, 1); break;
      case 'T': elt_set(elt, ELT_DRAFT, 1); break;
      default: break;
    }
  }
}

void berkeley_status_lines(std::string& out, const CACHE_ELEMENT* elt) {
  out.clear();
  out += "Status: ";
  if (elt_get(elt, ELT_SEEN)) out += 'R';
  out += "O\nX-Status: ";
  if (elt_get(elt, ELT_DELETED)) out += 'D';
  if (elt_get(elt, ELT_FLAGGED)) out += 'F';
  if (elt_get(elt, ELT_ANSWERED)) out += 'A';
  if (elt_get(elt, ELT_DRAFT)) out += 'T';
  out += "\nX-UID: ";
  out += std::to_string(elt->uid);
  out += "\n\n";
}

namespace {

constexpr const char* kPseudoFirst = "This message contains information for the IMAP server.";
constexpr const char* kPseudoLast = "--END+PSEUDO--\n";
// The fixed part of the body: both texts and the last line end; the padding
// line ends include the one after the first text.
constexpr uint32_t kPseudoBodyFixed = 69;

std::string pseudo_header(const std::string& date, int64_t now, bool bang, uint32_t length, uint32_t validity,
                          uint32_t last) {
  std::string h;
  h += "From ";
  h += BERKELEY_PSEUDO_SENDER;
  h += ' ';
  h += time_ctime(now);
  h += "\nDate: ";
  h += date;
  h += "\nFrom: ";
  h += BERKELEY_PSEUDO_SENDER;
  h += "\nSubject: ";
  h += BERKELEY_PSEUDO_SUBJECT;
  if (bang) h += '!';
  h += "\nMime-Version: 1.0\nContent-Length: ";
  h += std::to_string(length);
  h += "\nX-IMAP: ";
  h += std::to_string(validity);
  h += ' ';
  h += std::to_string(last);
  h += "\n\n";
  return h;
}

}  // namespace

std::string berkeley_pseudo_text(uint32_t uid_validity, uint32_t uid_last, int64_t now) {
  std::string date = os_format_date_at(now, "%s, ", true);
  // The digits of the body length count in the header: find the length that
  // fits, with a "!" in the subject when no length of the plain subject does.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (bool bang : {false, true}) {
      uint32_t without = uint32_t(pseudo_header(date, now, bang, 0, uid_validity, uid_last).size()) - 1;
      if (without + kPseudoBodyFixed + 1 > BERKELEY_PSEUDO_SIZE) continue;
      uint32_t room = BERKELEY_PSEUDO_SIZE - without;
      for (int digits = 1; digits <= 3; ++digits) {
        uint32_t length = room - uint32_t(digits);
        if (text_digit_count(length) != digits || length <= kPseudoBodyFixed) continue;
        std::string text = pseudo_header(date, now, bang, length, uid_validity, uid_last);
        text += kPseudoFirst;
        text.append(length - kPseudoBodyFixed, '\n');
        text += kPseudoLast;
        return text;
      }
    }
    date = os_format_date_at(now, "%s, ", false);  // a long zone name leaves no room
  }
  return std::string();
}

void berkeley_pseudo_message(MAIL_STREAM* stream, std::string& buffer) {
  buffer = berkeley_pseudo_text(stream->uid_validity, stream->uid_last, time_now());
  if (BERKELEY_MAILBOX* local = berkeley_local(stream)) local->pseudo_size = BERKELEY_PSEUDO_SIZE;
}

uint32_t berkeley_new_uid_validity(uint32_t old) {
  uint32_t now = uint32_t(time_now());
  return now > old ? now : old + 1;
}
