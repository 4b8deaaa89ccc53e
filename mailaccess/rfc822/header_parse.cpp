// Reading a message header into an ENVELOPE, and its Content- fields into a BODY.
#include <string>
#include <string_view>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/header_lines.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Only the first occurrence of a single-valued field counts; later repeats are ignored.
void keep_first(char** field, const std::string& value) {
  if (!*field) *field = rfc822_new_text(value);
}

std::string without_blanks(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

// The MIME-Version value must say 1.0 (comments and blanks aside).
void check_mime_version(const std::string& value) {
  // Text from the first "(" on is a comment and is cut before comparing. For "1.0 (x)" the
  // comparison sees "1.0" once the blanks are trimmed.
  std::string version = value.substr(0, value.find('('));
  while (!version.empty() && version.back() == ' ') version.pop_back();
  while (!version.empty() && version.front() == ' ') version.erase(0, 1);
  if (version != "1.0" && version != "RFC-XXXX") rfc822_report("Warning: message has unknown MIME version", MM_PARSE);
}

// Where the last "\nMIME-Version" of the header starts, ignoring case, or npos.
std::size_t last_mime_version(std::string_view text) {
  // The match includes the line feed before the name, so a MIME-Version on the header's very first
  // line is not found here. That case is still covered by the mime flag, because that line is read
  // before any Content- line.
  return rfc822_upper(text).rfind("\nMIME-VERSION");
}

bool newsgroups_trusted(const char* message_id) {
  if (!message_id) return true;
  std::string_view id = message_id;
  return id.starts_with("<Wexa.") || id.starts_with("<MS-C.") || id.starts_with("<ML-.");
}

}  // namespace

void rfc822_parse_message(ENVELOPE** envp, BODY** bodyp, const char* header, uint32_t header_size,
                          TEXT_SOURCE* body_text, const char* default_host) {
  ENVELOPE* env = *envp = mail_envelope_create();
  BODY* body = bodyp ? (*bodyp = mail_body_create()) : nullptr;
  std::string_view text(header ? header : "", header ? header_size : 0);
  const std::size_t mime_version_at = last_mime_version(text);
  bool mime = false;
  bool path = false;
  std::size_t position = 0;
  std::string line, name, value;
  // Lines without a colon are skipped, and so are fields not named below.
  while (rfc822_next_header_line(text, &position, line)) {
    if (!rfc822_split_field(line, false, name, value)) continue;
    if (name == "FROM" || name == ">FROM") {
      rfc822_parse_address_list(&env->from, value.c_str(), default_host);
    } else if (name == "SENDER") {
      rfc822_parse_address_list(&env->sender, value.c_str(), default_host);
    } else if (name == "REPLY-TO") {
      rfc822_parse_address_list(&env->reply_to, value.c_str(), default_host);
    } else if (name == "TO") {
      rfc822_parse_address_list(&env->to, value.c_str(), default_host);
    } else if (name == "CC") {
      rfc822_parse_address_list(&env->cc, value.c_str(), default_host);
    } else if (name == "BCC") {
      rfc822_parse_address_list(&env->bcc, value.c_str(), default_host);
    } else if (name == "DATE") {
      keep_first(&env->date, value);
    } else if (name == "SUBJECT") {
      keep_first(&env->subject, value);
    } else if (name == "IN-REPLY-TO") {
      keep_first(&env->in_reply_to, value);
    } else if (name == "MESSAGE-ID") {
      keep_first(&env->message_id, value);
    } else if (name == "NEWSGROUPS") {
      keep_first(&env->newsgroups, without_blanks(value));
    } else if (name == "PATH") {
      path = true;
    } else if (name == "MIME-VERSION") {
      check_mime_version(value);
      // Once this is set, every later Content- line is parsed. A Content- line read earlier is
      // parsed only when the last MIME-Version starts at or after position - 1, the line feed
      // ending that Content- line, so it comes later in the header.
      mime = true;
    } else if (body && name.starts_with("CONTENT-")) {
      // a Content- line may come before MIME-Version
      if (mime || (mime_version_at != std::string::npos && mime_version_at >= position - 1))
        rfc822_parse_mime_header(body, name.c_str() + 8, value.c_str());
    }
  }
  // The newsgroup list is dropped when the header had no Path line and the Message-ID is present
  // and begins with none of the prefixes newsgroups_trusted checks.
  if (env->newsgroups && !path && !newsgroups_trusted(env->message_id)) {
    rfc822_report(rfc822_format("Probable bogus newsgroup list \"%s\" in \"%s\" ignored", env->newsgroups,
                                env->message_id),
                  MM_PARSE);
    os_free(&env->newsgroups);
  }
  // Sender and Reply-To default to copies of From, so they are separate lists from env->from.
  if (!env->sender) env->sender = rfc822_copy_address_list(env->from);
  if (!env->reply_to) env->reply_to = rfc822_copy_address_list(env->from);
  // The body contents are parsed only after the whole header, so every Content- field has already
  // reached body.
  if (body) rfc822_parse_body_contents(body, body_text, default_host);
}
