// The attachment records of a message's parts.
#include <strings.h>

#include <memory>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/encoded_words.h"
#include "mailaccess/rfc822/mime.h"
#include "mailsession/mail_session.h"
#include "mailsession/message_parts.h"
#include "mailsession/part_attributes.h"
#include "mailsession/session_app.h"
#include "msgwindows/attach/record/attachment.h"

namespace {

// A missing subtype never matches; the comparison ignores case.
bool subtype_is(const BODY* body, const char* name) { return body->subtype && strcasecmp(body->subtype, name) == 0; }

// The name as the part gives it: its name parameter, its description up to a
// ";", or its type.
std::string given_name(const BODY* body, const PartAttributes& attributes) {
  // For an EXTERNAL-BODY subtype, the name and description are passed over and the subtype becomes
  // the name.
  if (!subtype_is(body, "EXTERNAL-BODY")) {
    if (attributes.name && !attributes.name->empty()) return *attributes.name;
    if (body->description && *body->description) {
      std::string description = body->description;
      // With no ";", find gives npos and substr keeps the whole description; "Report; draft" gives
      // "Report".
      return description.substr(0, description.find(';'));
    }
  }
  if (body->subtype && *body->subtype) return body->subtype;
  // Used when the subtype is missing or empty.
  return rfc822_body_type_name(body->type);
}

// One record for a part; a multipart part's size is given by the caller.
std::unique_ptr<Attachment> record_of(const BODY* body, const std::string& section, bool offline_flag,
                                      long multipart_size) {
  const PartAttributes attributes(body);
  std::string name;
  bool available = false;
  long size = 0;
  bool compressed = false;
  // A multipart record gets a fixed name, is never available or compressed, and takes its size
  // from the caller.
  if (body->type == TYPE_MULTIPART) {
    name = "Multipart";
    size = multipart_size;
  } else {
    name = MailSession::part_display_name(body, attributes);
    available = MailSession::part_has_contents(body);
    size = static_cast<long>(body->bytes);
    compressed = MailSession::part_is_compressed(body, attributes, name);
  }
  const std::string description = MailSession::part_description(body);
  return std::make_unique<Attachment>(name.c_str(), body->type, body->subtype, available,
                                      static_cast<uint32_t>(size), section.c_str(), offline_flag, compressed,
                                      description.c_str(), &attributes);
}

}  // namespace

std::optional<AttachmentList> MailSession::attachment_list(long msgno) {
  AttachmentList list;
  // These cases give an empty list; nullopt is kept for a structure that could not be fetched or
  // has no parts.
  if (!has_attachments(msgno) || !message_present(msgno)) return list;
  BODY* body = nullptr;
  fetch_structure(msgno, &body);
  if (!body) {
    status_if_offline("Body of message not here.\n   Please reconnect");
    return std::nullopt;
  }
  // Every record of this call carries the same offline mark.
  const bool offline_flag = remote && offline;
  if (body->type != TYPE_MULTIPART) {
    // A single-part message is one record with section "1".
    list.append(record_of(body, "1", offline_flag, leaf_size_sum(body)));
    return list;
  }
  const PART* part = body->contents.part;
  if (!part) {
    session_app().error_box("Expected attachment data not present");
    return std::nullopt;
  }
  // Skipping a text first part starts n at 2, so records keep their real section numbers: text,
  // image, pdf give "2" and "3".
  int n = 1;
  // A text first part is the message's own text, shown by the viewer.
  if (part->body.type == TYPE_TEXT) part = part->next, n = 2;
  for (; part; part = part->next, ++n)
    list.append(record_of(&part->body, std::to_string(n), offline_flag, leaf_size_sum(&part->body)));
  return list;
}

AttachmentList MailSession::attachment_list_of_part(PART* parts, const char* parent_section) {
  AttachmentList list;
  const bool offline_flag = remote && offline;
  int n = 1;
  for (const PART* part = parts; part; part = part->next, ++n) {
    // Sections nest under the parent: parent "2" with three parts gives "2.1", "2.2", "2.3"; a
    // null parent gives ".1". Each record takes its part's own byte count as the size.
    const std::string section = std::string(parent_section ? parent_section : "") + "." + std::to_string(n);
    list.append(record_of(&part->body, section, offline_flag, static_cast<long>(part->body.bytes)));
  }
  return list;
}

bool MailSession::part_has_contents(const BODY* body) {
  if (!body || body->type == TYPE_MULTIPART) return false;
  // An external-body message has no contents of its own.
  if (body->type == TYPE_MESSAGE && subtype_is(body, "EXTERNAL-BODY")) return false;
  // Otherwise availability rests on part_text giving a non-null result.
  return part_text(body) != nullptr;
}

bool MailSession::part_is_compressed(const BODY* body, const PartAttributes& attributes,
                                     const std::string& display_name) {
  if (attributes.conversions && attributes.conversions->find("X-COMPRESS") != std::string::npos) return true;
  // This subtype counts only when the display name contains ".Z", as in "data.Z".
  return body && subtype_is(body, "X-OXA-COMPRESS") && display_name.find(".Z") != std::string::npos;
}

std::string MailSession::part_description(const BODY* body) {
  if (!body) return {};
  // a description other programs wrote in encoded words is shown decoded
  std::string text = body->description && *body->description ? rfc822_decode_words(body->description, "UTF-8")
                                                              : (body->subtype ? body->subtype : "");
  // A leading "X-OXA-" in any case is removed: "x-oxa-Report" becomes "Report".
  if (strncasecmp(text.c_str(), "X-OXA-", 6) == 0) text.erase(0, 6);
  return rfc822_text_in_utf8(text, nullptr);
}

std::string MailSession::part_display_name(const BODY* body, const PartAttributes& attributes) {
  // A name may come as raw bytes of any set: the windows get UTF-8 only.
  return body ? rfc822_text_in_utf8(given_name(body, attributes), nullptr) : std::string();
}
