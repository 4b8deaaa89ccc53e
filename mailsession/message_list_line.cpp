// The texts of a message-list line, the list subject and the sender.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailsession/header_charset.h"
#include "mailsession/mail_session.h"
#include "mailsession/text_width.h"

namespace {

// Field widths of a list line: the sender column and the longest subject kept,
// so that the whole line fits the list's 255 characters.
constexpr size_t sender_column = 18;
constexpr size_t subject_field = 180;
// Longest sender or subject handed to the windows outside a list line.
constexpr size_t window_text_field = 1000;

bool in_range(const MAIL_STREAM* stream, long msgno) {
  return stream && msgno > 0 && static_cast<unsigned long>(msgno) <= stream->nmsgs;
}

bool present(const char* text) { return text && *text; }

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts text to at most max bytes, never inside a UTF-8 character.
void cut_bytes(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t end = max;
  while (end > 0 && continuation_byte(text[end])) --end;
  text.resize(end);
}

// UTF-8 without control characters, as a list line shows it.
std::string printable(const char* text) {
  std::string s = rfc822_text_in_utf8(text ? text : "", nullptr);
  blank_control_chars(s);
  return s;
}

template <class... Args>
std::string formatted(const char* format, Args... args) {
  return os_format_c(format, args...);
}

// The element's internal date as local calendar time; false when it is no date.
bool local_date(const CACHE_ELEMENT* elt, std::tm& local) {
  const MAIL_DATE_FIELDS f = mail_element_date(elt);
  if (f.day < 1 || f.day > 31 || f.month < 1 || f.month > 12 || f.hours > 23 || f.minutes > 59 || f.seconds > 60)
    return false;
  const int64_t seconds = mail_date_fields_seconds(f);
  // Moments before the epoch are dates too (the first hour of 1970 east of Greenwich).
  if (seconds == -1) return false;
  const std::time_t when = static_cast<std::time_t>(seconds);
  return localtime_r(&when, &local) != nullptr;
}

// "%I:%M %p", and "%a %b %d " before it, in the C locale whatever the program's locale.
std::string list_date(const std::tm& t, bool today) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  // Written by hand rather than by a formatted print: every line of a big list has one.
  auto two_digits = [](std::string& out, int n) {
    if (n < 0 || n > 99) {
      out += std::to_string(n);
      return;
    }
    out += char('0' + n / 10);
    out += char('0' + n % 10);
  };
  std::string date;
  date.reserve(24);
  if (today) {
    date = "           ";
  } else {
    date = days[(t.tm_wday % 7 + 7) % 7];
    date += ' ';
    date += months[(t.tm_mon % 12 + 12) % 12];
    date += ' ';
    two_digits(date, t.tm_mday);
    date += ' ';
  }
  two_digits(date, hour12);
  date += ':';
  two_digits(date, t.tm_min);
  date += t.tm_hour < 12 ? " AM" : " PM";
  return date;
}

}  // namespace

char* MailSession::fetch_subject(long msgno, char* buffer, size_t length) {
  if (!buffer || length < 2) return nullptr;
  buffer[0] = '\0';
  if (!in_range(stream, msgno)) return nullptr;
  const size_t size = (length < 100 ? length : 100) - 1;
  // The raw subject is read whole (to a bound) and cut only once decoded, so
  // that no encoded word is cut in half.
  std::vector<char> raw(window_text_field + 1);
  mail_list_subject(raw.data(), stream, static_cast<uint32_t>(msgno), static_cast<uint32_t>(window_text_field));
  if (!raw[0]) return nullptr;
  std::string text = header_decoding ? decode_header(raw.data()) : rfc822_text_in_utf8(raw.data(), nullptr);
  cut_bytes(text, std::min(size, length - 2));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

std::string MailSession::format_sender(const SHORT_INFO* info) {
  if (!info) return {};
  if (present(info->personal)) {
    std::string sender = rfc822_text_in_utf8(std::string("\"") + decode_header(info->personal) + "\" <" +
                                                 (info->mailbox ? info->mailbox : "") + "@" +
                                                 (info->host ? info->host : "") + ">",
                                             nullptr);
    cut_bytes(sender, window_text_field);
    return sender;
  }
  std::string sender = rfc822_text_in_utf8(info->from ? info->from : "", nullptr);
  cut_bytes(sender, window_text_field);
  return sender;
}

void MailSession::sender_and_subject(long msgno, std::string& subject, std::string& sender) {
  if (!has_short_info(msgno)) return;
  const SHORT_INFO& info = mail_lelt(stream, static_cast<uint32_t>(msgno))->short_info;
  if (header_decoding) {
    sender = format_sender(&info);
    const char* raw = info.subject ? info.subject : "";
    subject = decode_header(raw);
  } else {
    sender = rfc822_text_in_utf8(info.from ? info.from : "", nullptr);
    subject = rfc822_text_in_utf8(info.subject ? info.subject : "", nullptr);
    cut_bytes(sender, window_text_field);
  }
  cut_bytes(subject, window_text_field);
}

bool MailSession::list_line(long msgno, std::string& number_and_sender, std::string& date,
                            std::string& size_and_subject, bool& cached) {
  SHORT_INFO info{};
  if (!in_range(stream, msgno) || !mail_fetchshort(stream, static_cast<uint32_t>(msgno), &info, fetch_options)) {
    status_if_online("Server is not responding ...");
    return false;
  }

  std::tm when{};
  if (!local_date(mail_elt(stream, static_cast<uint32_t>(msgno)), when))
    date = "BAD date in message";
  else
    date = list_date(when, when.tm_mday == today.tm_mday && when.tm_mon == today.tm_mon &&
                               when.tm_year == today.tm_year);

  // Kilobytes of 1,000 bytes in single precision: 900 bytes falls just below 0.9.
  double bytes = info.size ? std::strtod(info.size, nullptr) : 0;
  if (!(bytes >= 0)) bytes = 0;
  if (bytes > 4294967295.0) bytes = 4294967295.0;
  const float number = static_cast<float>(bytes);
  const float kilobytes = static_cast<float>(number * 0.001);

  std::string sender;
  if (present(info.personal) && header_decoding) {
    sender = decode_header(info.personal);
  }
  if (sender.empty() && info.mailbox) sender = info.mailbox;
  sender = printable(sender.c_str());

  // decoded before it is cut, so that no encoded word is cut in half
  std::string subject = printable(decode_header(info.subject).c_str());
  cut_bytes(subject, subject_field);

  // As "%-5ld" writes it, without a formatted print for every line of a big list.
  std::string msgno_text = std::to_string(msgno);
  if (msgno_text.size() < 5) msgno_text.append(5 - msgno_text.size(), ' ');
  number_and_sender = " " + msgno_text + " " + text_column(sender, sender_column) + " ";
  if (kilobytes >= 0.9) {
    size_and_subject = " " + formatted("%4.0fk", static_cast<double>(kilobytes)) + "  " + subject;
  } else {
    // "0.5k" shows as ".5k": the leading zero is dropped.
    const std::string size = formatted("%2.1fk", static_cast<double>(kilobytes)).substr(1);
    size_and_subject = " " + formatted("%5.5s", size.c_str()) + "  " + subject;
  }

  cached = is_message_cached(msgno);
  return true;
}
