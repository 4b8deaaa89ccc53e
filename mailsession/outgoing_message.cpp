// Outgoing message building: the composer's fields become the library's
// ENVELOPE and BODY, handed to delivery.
#include "mailsession/outgoing_message.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/codecs.h"
#include "mailsession/header_charset.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "mailsession/session_window.h"
#include "msgwindows/attach/record/attachment.h"
#include "platform/clock.h"

namespace {

const char* or_empty(const char* text) { return text ? text : ""; }

bool blank(const char* text) {
  // A null text counts as blank; only space, tab, CR and LF count as blanks.
  if (!text) return true;
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}

// A header text with every line break and control character turned into a
// blank, so that nothing typed can start a header line of its own.
std::string one_line(const char* text) {
  std::string out;
  for (const char* p = or_empty(text); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  }
  return out;
}

// A user name as it stands before "@": control characters left out.
std::string clean_user(const std::string& user) {
  std::string out;
  for (unsigned char c : user)
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  return out;
}

bool same_address(const ADDRESS* a, const ADDRESS* b) {
  // Both addresses need a mailbox and a host, so an entry lacking either never matches and is
  // never removed as a duplicate; both comparisons are case-sensitive.
  return a->mailbox && a->host && b->mailbox && b->host && std::strcmp(a->mailbox, b->mailbox) == 0 &&
         std::strcmp(a->host, b->host) == 0;
}

// Removes from the list starting at *slot every address equal to model.
void remove_equal(ADDRESS** slot, const ADDRESS* model) {
  while (*slot) {
    ADDRESS* a = *slot;
    if (same_address(a, model)) {
      *slot = a->next;
      // Its next is cleared before release, cutting it off from the entries that stay in the list.
      a->next = nullptr;
      mail_address_release(&a);
    } else {
      slot = &a->next;
    }
  }
}

char* copy_bytes(const std::string& data) { return text_copy_n(data.data(), data.size()); }

bool known_text_subtype(const char* subtype) {
  for (const char* known : {"plain", "html", "richtext", "enriched", "tab-separated-fields"})
    if (subtype && strcasecmp(subtype, known) == 0) return true;
  return false;
}

void set_contents(BODY& body, const std::string& data) {
  body.contents.text = copy_bytes(data);
  // The byte count follows the string's size, not a search for NUL.
  body.bytes = static_cast<uint32_t>(data.size());
}

void make_octet_stream(BODY& body, const std::string& data) {
  body.type = TYPE_APPLICATION;
  os_free(&body.subtype);
  // The old subtype is freed before it is replaced.
  body.subtype = text_copy("OCTET-STREAM");
  body.encoding = ENC_BINARY;
  set_contents(body, data);
}

// Text travels with CR LF line breaks: a lone LF becomes CR LF.
std::string crlf_lines(const char* data, size_t length) {
  std::string out;
  out.reserve(length + length / 16 + 2);
  for (size_t i = 0; i < length; ++i) {
    // The previous input byte decides: "a\nb\r\n" gives "a\r\nb\r\n".
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
    out += data[i];
  }
  return out;
}

// The X-Oxa form also escapes "From " lines; MIME text only gets CR LF.
std::string text_through(bool escape, const std::string& data) {
  if (!escape) return crlf_lines(data.data(), data.size());
  std::string out;
  to_crlf_escape_from(out, data.data(), data.size());
  return out;
}

// A body line that begins "From " would end the message in a mail file.
void append_escaping_from(std::string& out, const char* text, size_t length) {
  bool line_start = true;
  for (size_t i = 0; i < length; ++i) {
    // Unlike to_crlf_escape_from, line ends are left as they are; the length test keeps memcmp
    // inside the text.
    if (line_start && length - i >= 5 && std::memcmp(text + i, "From ", 5) == 0) out += '>';
    out += text[i];
    // A new line starts after each LF, so "x\nFrom y" gets ">" before the second line.
    line_start = text[i] == '\n';
  }
}

// Shared by all calls in the process; starts at a random value.
int& nesting_counter() {
  // Masking to the low 24 bits keeps the start within 0 to 0xFFFFFF, far from the top of int, so
  // increments by nesting depth stay in range.
  static int counter = outgoing_random_value() & 0xFFFFFF;
  return counter;
}

bool contents_hold_boundary(const PART* parts, const std::string& boundary) {
  for (const PART* part = parts; part; part = part->next) {
    const BODY& b = part->body;
    // A message part keeps its text in msg.text; a multipart has none of its own, and its parts
    // are searched by the recursion below.
    const char* text = b.type == TYPE_MESSAGE ? b.contents.msg.text : b.type == TYPE_MULTIPART ? nullptr : b.contents.text;
    // A zero byte count falls back to the text's string length.
    if (text && !boundary_is_free(text, b.bytes ? b.bytes : std::strlen(text), boundary)) return true;
    if (b.type == TYPE_MULTIPART && contents_hold_boundary(b.contents.part, boundary)) return true;
  }
  return false;
}

}  // namespace

std::string MailSession::sender_host() {
  // A name for the sender, never the server's port or options: a Message-ID
  // or an address holds no ":" there.
  std::string configured = server_host_name(session_app().mail_host());
  // The configured mail host wins; the session's own host comes next, then "LOCALHOST".
  if (!configured.empty()) return configured;
  const char* own = host();
  const std::string own_host = own ? server_host_name(own) : std::string();
  return !own_host.empty() ? own_host : "LOCALHOST";
}

std::string MailSession::sender_user() {
  std::string user;
  // This can set the application's user name to "myusername" as a side effect; the result has
  // control characters removed.
  default_user_name(user);
  return clean_user(user);
}

bool MailSession::build_envelope(ENVELOPE* envelope, const char* host, const char* to, const char* subject,
                                 const char* cc, const char* bcc) {
  if (!envelope) return false;
  // To must hold something besides blanks; a blank Cc or Bcc is simply skipped below.
  if (blank(to)) {
    set_status("Send : To line is empty");
    session_app().error_box("Send : To line is empty");
    return false;
  }
  std::string expanded[3];
  const char* lines[3] = {to, cc, bcc};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && blank(lines[i])) continue;
    const char* rest = nullptr;
    // A nonzero code shows its message and the rest of the line from where the syntax failed;
    // nothing has been parsed into the envelope yet.
    if (int code = check_address_syntax(lines[i], &rest)) {
      std::string text = std::string(or_empty(address_error_text(code))) + "\n\n" + or_empty(rest);
      session_app().error_box(text.c_str());
      return false;
    }
    std::optional<std::string> line = expand_aliases(lines[i]);
    // A failed alias expansion stops the building with no message shown here.
    if (!line) return false;
    expanded[i] = *line;
  }

  const std::string user = sender_user();
  const std::string host_name = or_empty(host);
  // A numeric host is bracketed inside the addresses, while the parser's default host gets it
  // bare.
  const std::string host_text = is_numeric_host(host_name.c_str()) ? "[" + host_name + "]" : host_name;
  const std::string full = session_app().full_name();

  const std::string sender = quoted_display_name(full.c_str()) + " <" + user + "@" + host_text + ">";
  rfc822_parse_address_list(&envelope->from, sender.c_str(), host_name.c_str());
  rfc822_parse_address_list(&envelope->reply_to, sender.c_str(), host_name.c_str());
  // The return path carries the address alone, without a display name.
  const std::string path = "<" + user + "@" + host_text + ">";
  rfc822_parse_address_list(&envelope->return_path, path.c_str(), host_name.c_str());
  if (!expanded[0].empty()) rfc822_parse_address_list(&envelope->to, expanded[0].c_str(), host_name.c_str());
  if (!expanded[1].empty()) rfc822_parse_address_list(&envelope->cc, expanded[1].c_str(), host_name.c_str());
  if (!expanded[2].empty()) rfc822_parse_address_list(&envelope->bcc, expanded[2].c_str(), host_name.c_str());

  // This runs after all three lists are parsed, so a recipient in To and Bcc survives only in To.
  remove_duplicate_recipients(envelope);
  envelope->subject = text_copy(one_line(subject).c_str());
  // The Message-ID takes the cleaned user and the bare host; make_message_id adds the brackets
  // itself.
  envelope->message_id = text_copy(make_message_id(user.c_str(), host_name.c_str()).c_str());
  return true;
}

void MailSession::remove_duplicate_recipients(ENVELOPE* envelope) {
  if (!envelope) return;
  // Each address stays in the first field where it appears, To then Cc then Bcc; later copies in
  // its own list and in later fields are released.
  for (ADDRESS* a = envelope->to; a; a = a->next) {
    // remove_equal on a->next never removes a itself, so the loop can go on through a->next
    // afterward.
    remove_equal(&a->next, a);
    remove_equal(&envelope->cc, a);
    remove_equal(&envelope->bcc, a);
  }
  for (ADDRESS* a = envelope->cc; a; a = a->next) {
    remove_equal(&a->next, a);
    remove_equal(&envelope->bcc, a);
  }
  for (ADDRESS* a = envelope->bcc; a; a = a->next) remove_equal(&a->next, a);
}

void MailSession::set_charset(BODY* body, const char* name) { add_body_parameter(body, "charset", name); }

// One PART per attachment not deleted, linked in list order through next; a multipart attachment
// recurses on its children; null when nothing was built.
PART* MailSession::build_attachment_parts(AttachmentList* attachments, bool attachment_format, int mode) {
  if (!attachments) return nullptr;
  PART* first = nullptr;
  PART** tail = &first;
  for (size_t i = 0; i < attachments->count(); ++i) {
    const Attachment& a = attachments->at(i);
    if (a.deleted) continue;
    PART* part = mail_part_create();
    *tail = part;
    tail = &part->next;
    BODY& body = part->body;
    // An attachment without contents is treated as empty data.
    const std::string data = a.contents ? *a.contents : std::string();
    // The description falls back to the display name when none was given.
    body.description = text_copy(!a.description.empty() ? a.description.c_str() : a.display_name.c_str());
    if (a.compressed) add_body_parameter(&body, "CONVERSIONS", "X-compress");
    body.type = a.body_type;
    body.subtype = a.subtype ? text_copy(a.subtype->c_str()) : nullptr;

    // A digest is sent as a single octet-stream part described as "mail-file" rather than rebuilt
    // as parts.
    if (body.type == TYPE_MULTIPART && a.subtype && strcasecmp(a.subtype->c_str(), "Digest") == 0) {
      os_free(&body.description);
      body.description = text_copy("mail-file");
      make_octet_stream(body, data);
    } else if (body.type == TYPE_MULTIPART) {
      int& counter = nesting_counter();
      // The counter goes up before the children are built and down after: from N, sibling
      // multiparts number N+1 and those nested in them N+2.
      ++counter;
      body.contents.part = a.children ? build_attachment_parts(a.children.get(), attachment_format, mode) : nullptr;
      // The boundary is random beyond its number, and checked against what it encloses.
      std::string boundary;
      do boundary = make_nested_boundary(counter);
      while (contents_hold_boundary(body.contents.part, boundary));
      add_body_parameter(&body, "BOUNDARY", boundary.c_str());
      --counter;
    } else if (body.type == TYPE_TEXT) {
      // The name parameter comes first; a charset added below is appended after it.
      add_body_parameter(&body, "name", a.display_name.c_str());
      body.encoding = ENC_7BIT;
      if (!known_text_subtype(body.subtype)) {
        char warning[256];
        std::snprintf(warning, sizeof warning, "WARNING: TEXT attachment with unknown MIME subtype \"%s\"",
                      one_line(body.subtype).c_str());
        set_status(warning);
      }
      size_t high = 0;
      const bool eight_bit = count_8bit(data.data(), data.size(), &high);
      // Only text with bytes to encode is judged binary: the line-end test
      // would call much plain US-ASCII text binary and send it as it stands.
      const bool binary = eight_bit && is_binary(data.data(), data.size());
      // This branch applies only outside the X-Oxa form; 8-bit text gets its charset from
      // eight_bit_charset, other text gets "us-ascii".
      if (!attachment_format && !binary && needs_transport_encoding(data.data(), data.size())) {
        // long lines, a bare CR or a NUL: only quoted-printable gets past every relay
        os_free(&body.subtype);
        body.subtype = text_copy("PLAIN");
        set_charset(&body, eight_bit ? eight_bit_charset(data.data(), data.size()) : "us-ascii");
        body.encoding = ENC_QUOTED_PRINTABLE;
        // Lines become CR LF before encoding, so every break is encoded as CR LF.
        const std::string lines = crlf_lines(data.data(), data.size());
        set_contents(body, rfc822_qprint_encode_string(lines));
      } else if (!eight_bit) {
        set_charset(&body, "us-ascii");
        // In the X-Oxa form "From " lines are escaped as well; MIME gets CR LF only.
        set_contents(body, text_through(attachment_format, data));
      } else if (binary) {
        // Binary text goes out as an octet stream but still carries a charset parameter.
        make_octet_stream(body, data);
        set_charset(&body, eight_bit_charset(data.data(), data.size()));
      } else {
        os_free(&body.subtype);
        body.subtype = text_copy("PLAIN");
        set_charset(&body, eight_bit_charset(data.data(), data.size()));
        if (attachment_format) {
          body.encoding = ENC_BINARY;
          // std::string from a const char* stops at the first NUL, so the contents end there.
          set_contents(body, std::string(data.c_str()));
        } else {
          body.encoding = ENC_8BIT;
          set_contents(body, crlf_lines(data.data(), data.size()));
        }
      }
    } else if (body.type == TYPE_MESSAGE) {
      const bool external = a.subtype && strcasecmp(a.subtype->c_str(), "EXTERNAL-BODY") == 0;
      // An external body only gets CR LF; other messages in the X-Oxa form also get "From "
      // escaping.
      const std::string text =
          attachment_format && !external ? text_through(true, data) : crlf_lines(data.data(), data.size());
      body.contents.msg.text = copy_bytes(text);
      body.bytes = static_cast<uint32_t>(text.size());
      body.encoding = ENC_7BIT;
      os_free(&body.description);
      if (external) {
        const std::pair<const char*, const std::optional<std::string>*> params[] = {
            {"NAME", &a.name_parameter}, {"ACCESS-TYPE", &a.access_type}, {"EXPIRATION", &a.expiration},
            {"PERMISSION", &a.permission}, {"SITE", &a.site}, {"DIRECTORY", &a.directory},
            {"MODE", &a.mode}, {"SERVER", &a.server}, {"SUBJECT", &a.subject}};
        // Only the values that are present become parameters, in the order of this table.
        for (const auto& [name, value] : params)
          if (*value) add_body_parameter(&body, name, (*value)->c_str());
        body.description = text_copy("External-Body");
      } else {
        add_body_parameter(&body, "name", a.display_name.c_str());
        body.description = text_copy("mail-message");
      }
    } else {
      // Any other type travels as raw binary with its name.
      body.encoding = ENC_BINARY;
      set_contents(body, data);
      add_body_parameter(&body, "name", a.display_name.c_str());
    }
  }
  return first;
}

bool MailSession::send(const char* to, const char* subject, const char* cc, const char* bcc, const char* text,
                       size_t length, AttachmentList* attachments, size_t deleted_count, bool queue_only, bool* queued,
                       long unused, bool log, const SendOptions& options) {
  (void)unused;
  // queued is cleared first, so every early return leaves it false.
  if (queued) *queued = false;
  ENVELOPE* env = mail_envelope_create();
  BODY* body = mail_body_create();
  const std::string host_name = sender_host();
  // When the envelope fails, both structures are released and nothing is sent.
  if (!build_envelope(env, host_name.c_str(), to, subject, cc, bcc)) {
    mail_envelope_release(&env);
    mail_body_release(&body);
    return false;
  }

  char* body_text = nullptr;
  uint32_t body_size = 0;
  // A null text or zero length gives an empty body of size 0.
  if (length && text) {
    if (options.attachment_format) {
      std::string converted;
      to_crlf_escape_from(converted, text, length);
      body_text = copy_bytes(converted);
      body_size = static_cast<uint32_t>(converted.size());
    } else if (options.quoted_printable) {
      // Line breaks are encoded as CR LF, never as an encoded LF byte.
      const std::string lines = crlf_lines(text, length);
      // QP encoding runs after the CR LF pass, so the line breaks are encoded as CR LF.
      body_text = rfc822_qprint_encode(lines.data(), static_cast<uint32_t>(lines.size()), &body_size);
    } else {
      const std::string lines = crlf_lines(text, length);
      body_text = copy_bytes(lines);
      body_size = static_cast<uint32_t>(lines.size());
    }
  } else {
    body_text = text_copy(or_empty(text));
  }
  env->date = text_copy(os_rfc822_date().c_str());

  const size_t count = attachments ? attachments->count() : 0;
  // Deleted attachments are subtracted from the count, clamped at zero.
  const size_t live = count > deleted_count ? count - deleted_count : 0;
  if (live == 0) {
    // The MIME writer ends a single text body with a line break of its own, so
    // the text's final one is left to it: kept, it would arrive as an added
    // empty line. (Beside attachments the writer's line break belongs to the
    // boundary line that follows, and the text keeps its own.)
    if (!options.attachment_format && body_size >= 2 && body_text[body_size - 2] == '\r' &&
        body_text[body_size - 1] == '\n') {
      // "Hello\r\n" is sent as "Hello" here.
      body_size -= 2;
      body_text[body_size] = '\0';
    }
    body->type = TYPE_TEXT;
    body->subtype = text_copy("PLAIN");
    body->encoding = options.quoted_printable ? ENC_QUOTED_PRINTABLE : ENC_7BIT;
    // The single body gets a charset only with QP and mode 2; the text part beside attachments
    // gets one at mode 2 whatever its encoding; both are judged on the raw text.
    if (options.quoted_printable && options.mode == 2) set_charset(body, eight_bit_charset(text, length));
    body->contents.text = body_text;
    body->bytes = body_size;
  } else {
    body->type = TYPE_MULTIPART;
    body->subtype = text_copy("MIXED");
    PART* first = mail_part_create();
    first->body.type = TYPE_TEXT;
    first->body.subtype = text_copy("PLAIN");
    first->body.encoding = options.quoted_printable ? ENC_QUOTED_PRINTABLE : ENC_7BIT;
    if (options.mode == 2) set_charset(&first->body, eight_bit_charset(text, length));
    first->body.contents.text = body_text;
    first->body.bytes = body_size;
    body->contents.part = first;
    // The attachment parts follow the text part in the MIXED body.
    first->next = build_attachment_parts(attachments, options.attachment_format, options.mode);
    // When no attachment part was built, for example because every entry was deleted, nothing is
    // sent and both structures are released.
    if (!first->next) {
      mail_envelope_release(&env);
      mail_body_release(&body);
      return false;
    }
  }

  // Both structures are released whatever delivery answers.
  const bool result = deliver(env, body, host_name.c_str(), queue_only, options.attachment_format, log,
                              options.return_receipt, 0, queued);
  mail_envelope_release(&env);
  mail_body_release(&body);
  return result;
}

std::optional<std::string> MailSession::concatenate_messages(const long* msgnos, size_t count, size_t* out_length,
                                                             bool no_from_lines) {
  std::string out;
  bool taken = false;
  // A null msgnos contributes nothing, and the call then answers nullopt.
  for (size_t i = 0; msgnos && i < count; ++i) {
    const long msgno = msgnos[i];
    BODY* body = nullptr;
    ENVELOPE* env = fetch_structure(msgno, &body);
    // A message with no structure is skipped without a message.
    if (!env) continue;

    std::string from_line;
    if (!no_from_lines) {
      const ADDRESS* sender = env->from;
      // English names whatever the user's locale: readers of mail files take no other.
      const std::string when = time_ctime(time_now());
      from_line = "From ";
      // A missing sender gives "unknown"; the host is added only when present.
      from_line += sender ? one_line(sender->mailbox) : std::string("unknown");
      if (sender && sender->host) from_line += "@" + one_line(sender->host);
      from_line += " ";
      from_line += when;
      from_line += "\n";
    }

    CACHE_ELEMENT* elt = stream ? mail_elt(stream, static_cast<uint32_t>(msgno)) : nullptr;
    // The busy indicator's total is the message's RFC 822 size, 0 when no cache element is found.
    if (window) window->begin_busy_with_total(elt ? static_cast<long>(elt->rfc822_size) : 0);
    const long saved_options = fetch_options;
    fetch_options |= 2;  // peek: taking a copy does not mark the message seen
    std::optional<std::string> header;
    // A slow remote stream without short info fetches header lines, abbreviated as the settings
    // say; otherwise the full header is fetched.
    if (!session_app().fast_net() && remote && !has_short_info(msgno))
      header = fetch_header_lines(msgno, session_app().abbreviated_headers());
    else
      header = fetch_header(msgno, true);
    std::string text;
    if (body && body->type == TYPE_TEXT) {
      uint32_t length = 0;
      // For a text body only part "1" is fetched; other bodies take the whole text.
      const char* part = mail_fetchbody(stream, static_cast<uint32_t>(msgno), "1", &length, fetch_options);
      if (part) text.assign(part, length);
    } else {
      uint32_t length = 0;
      const char* whole = fetch_text(msgno, &length);
      if (whole) text.assign(whole, length);
    }
    // The options are restored before the check below, so the early return leaves them as they
    // were.
    fetch_options = saved_options;
    if (window) window->end_busy();

    if (text.empty() && has_attachments(msgno)) {
      set_status("Expected attachment data not present");
      // An empty text for a message with attachments discards everything gathered so far, not just
      // this message.
      return std::nullopt;
    }
    out += from_line;
    if (header) {
      // Escaping happens only when From lines are written, since only those lines separate
      // messages.
      if (no_from_lines)
        out += *header;
      else
        append_escaping_from(out, header->data(), header->size());
    }
    if (no_from_lines)
      out += text;
    else
      append_escaping_from(out, text.data(), text.size());
    // An LF after every message keeps the next From line at a line start.
    out += '\n';
    taken = true;
  }
  // With no message taken the call answers nullopt, and out_length is left untouched.
  if (!taken) return std::nullopt;
  if (out_length) *out_length = out.size();
  return out;
}
