/*
 * Small helpers for this folder: copies into allocated text, fatal errors and reports passed to
 * the os and callback layers, printf-style formatting, ASCII case handling, and making values fit
 * on one header line.
 */
#include "mailaccess/rfc822/text_out.h"

#include <cstdarg>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/os/os.h"

char* rfc822_new_text(std::string_view text, uint32_t* len) {
  char* out = text_copy_n(text.data(), text.size());
  if (len) *len = static_cast<uint32_t>(text.size());
  return out;
}

void rfc822_fatal(const char* text) { os_fatal(text); }

void rfc822_report(const std::string& text, long level) { mm_report(text.c_str(), level); }

std::string rfc822_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = os_vformat_c(format, args);
  va_end(args);
  return out;
}

std::string rfc822_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool rfc822_starts_with_nocase(std::string_view text, std::string_view prefix) {
  // Upper-cases only the first prefix.size() bytes of text before comparing.
  return text.size() >= prefix.size() && rfc822_upper(text.substr(0, prefix.size())) == rfc822_upper(prefix);
}

std::string rfc822_header_safe(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // a fold (CR LF and a blank or tab) continues the line and stays
    if (out[i] == '\r' && i + 2 < out.size() && out[i + 1] == '\n' && (out[i + 2] == ' ' || out[i + 2] == '\t')) {
      // Steps past the LF and the blank, so the fold's CR and LF are not blanked.
      i += 2;
      continue;
    }
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
  return out;
}
