/*
 * Computes, without drawing, what the attachment pane shows and allows. That covers the size texts
 * and status label, the program an open command names, icon hit tests and clamped scroll moves,
 * and which commands a selection count enables. It also builds the Info text of one attachment,
 * from small helpers that right-align a label in 12 columns and append type and encoding names
 * already ending in CR LF. Finally, it flips attachment states in place when their session goes
 * online or offline.
 */
#include "msgwindows/attach/attach_pane_logic.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mailaccess/core/mail.h"
#include "msgwindows/attach/record/attachment.h"
#include "msgwindows/attach/record/attachment_list.h"
#include "shell/app/message_box.h"

namespace {

// One line of the Info text: "%12s: %s\r\n".
std::string info_line(const char* label, const std::string& value) {
  // The label is right-aligned in 12 columns; the 64-byte buffer cuts any head longer than 63
  // bytes.
  char head[64];
  std::snprintf(head, sizeof head, "%12s: ", text_hook(label));
  return head + value + "\r\n";
}

std::string info_head(const char* label) {
  char head[64];
  std::snprintf(head, sizeof head, "%12s: ", text_hook(label));
  return head;
}

// body_type_text always ends in CR LF, so dropping the last two characters turns "TEXT\r\n" into
// "TEXT" for info_line, which adds its own line end.
std::string type_name_without_line_end(uint16_t type) {
  std::string name = body_type_text(type);
  return name.substr(0, name.size() - 2);
}

}  // namespace

std::string format_size(uint32_t size) {
  // Three ranges: up to 102 in bytes, 1024 and up in whole kilobytes rounded down (2047 gives
  // "1k"), and 103 to 1023 as steps of 103, so 500 gives " .4k" and 1023 gives " .9k".
  if (size <= 102) return std::to_string(size) + " bytes";
  if (size >= 1024) return std::to_string(size / 1024) + "k";
  return " ." + std::to_string(size / 103) + "k";
}

std::string attachment_label(int32_t count, int32_t deleted_count, uint32_t total_size, int32_t selected_count,
                             uint32_t selected_size) {
  // Nothing to show when all are deleted, count 0 included; with 3 attachments of which 1 is
  // deleted the label starts "2 Attachments ".
  if (count == deleted_count) return {};
  const int32_t shown = count - deleted_count;
  std::string label = std::to_string(shown) + " ";
  label += text_hook(shown == 1 ? "Attachment " : "Attachments ");
  label += "(" + format_size(total_size) + "), ";
  label += std::to_string(selected_count) + " " + text_hook("Selected ");
  label += "(" + format_size(selected_size) + ")";
  return label;
}

std::string program_of_open_command(const std::string& open_command) {
  std::string name = open_command;
  // For "\"/usr/bin/viewer\" \"%s\"" the quoted argument is cut, then the leading quote, then the
  // closing one, leaving /usr/bin/viewer; for "viewer %s /p" the " %" cut leaves viewer.
  const size_t quoted_argument = name.find(" \"");
  if (quoted_argument != std::string::npos) name.resize(quoted_argument);
  if (!name.empty() && name[0] == '"') name.erase(0, 1);
  const size_t quote = name.find('"');
  if (quote != std::string::npos) name.resize(quote);
  const size_t percent = name.find(" %");
  if (percent != std::string::npos) name.resize(percent);
  const size_t slash = name.find(" /");
  if (slash != std::string::npos) name.resize(slash);
  return name;
}

bool icon_hit(int draw_x, int draw_y, int x, int y) {
  // The box is centred 50 pixels right of and 20 below the draw position; the strict comparisons
  // give x from draw_x+1 to draw_x+99 and y from draw_y+1 to draw_y+39.
  return std::abs(x - (draw_x + 50)) < 50 && std::abs(y - (draw_y + 20)) < 20;
}

ScrollMove scroll_move(ScrollCode code, int32_t position, int32_t thumb, int32_t attachment_count) {
  ScrollMove move;
  switch (code) {
    case ScrollCode::line_left:
      move.position = position - 1;
      move.step = -1;
      break;
    case ScrollCode::line_right:
      move.position = position + 1;
      move.step = 1;
      break;
    case ScrollCode::thumb_track:
      move.position = thumb;
      move.step = thumb - position;
      break;
    case ScrollCode::other:
      move.position = position;
      move.step = 0;
      break;
  }
  // A negative count counts as 0. With 3 attachments the limit is 30: line_right from 30 yields
  // 31, clamped back to 30 with step 0 so the icons do not move.
  const int32_t limit = icon_cell::scroll_unit * std::max(0, attachment_count);
  if (move.position < 0 || move.position > limit) {
    move.position = std::clamp(move.position, 0, limit);
    move.step = 0;
  }
  return move;
}

PaneCommandStates pane_command_states(int32_t selected_count) {
  // Exactly one selected enables the single-item commands, any selection enables Fetch, and 0 or a
  // negative count enables neither.
  return {selected_count == 1, selected_count >= 1};
}

const char* body_type_text(uint16_t type) {
  switch (type) {
    case TYPE_TEXT: return "TEXT\r\n";
    case TYPE_MULTIPART: return "MULTIPART\r\n";
    case TYPE_MESSAGE: return "MESSAGE\r\n";
    case TYPE_APPLICATION: return "APPLICATION\r\n";
    case TYPE_AUDIO: return "AUDIO\r\n";
    case TYPE_IMAGE: return "IMAGE\r\n";
    case TYPE_VIDEO: return "VIDEO\r\n";
    case TYPE_OTHER: return "OTHER\r\n";
    default: return "UNKNOWN\r\n";
  }
}

const char* body_encoding_text(uint16_t encoding) {
  switch (encoding) {
    case ENC_7BIT: return "7BIT\r\n";
    case ENC_8BIT: return "8BIT\r\n";
    case ENC_BINARY: return "BINARY\r\n";
    case ENC_BASE64: return "BASE64\r\n";
    case ENC_QUOTED_PRINTABLE: return "QUOTEDPRINTABLE\r\n";
    case ENC_OTHER: return "OTHER\r\n";
    default: return "UNKNOWN\r\n";
  }
}

std::string parameter_display_word(const char* attribute) {
  static const std::pair<const char*, const char*> words[] = {
      {"NAME", "Name"},         {"CHARSET", "Charset"}, {"ACCESS-TYPE", "Access-type"},
      {"EXPIRATION", "Expiration"}, {"SIZE", "Size"},   {"PERMISSION", "Permission"},
      {"SITE", "Site"},         {"DIRECTORY", "Directory"}, {"MODE", "Mode"},
      {"SERVER", "Server"},     {"SUBJECT", "Subject"},
  };
  // A null attribute gives an empty word; matching ignores case, so "charset" also becomes
  // "Charset", and unknown names come back as given.
  if (!attribute) return {};
  for (const auto& [name, word] : words)
    if (strcasecmp(attribute, name) == 0) return word;
  return attribute;
}

std::string attachment_info_text(const Attachment& attachment, const BODY* part) {
  // Cached when the session or the local side holds the attachment; any other state prints FALSE.
  const bool cached = attachment.state == ATTACH_AT_SESSION || attachment.state == ATTACH_HERE;
  std::string text = info_line("Name", attachment.display_name);
  char number[96];
  if (part) {
    std::snprintf(number, sizeof number, "%u %s", part->bytes, text_hook("bytes"));
    text += info_line("Size", number);
    if (part->lines != 0) {
      char lines[96];
      // A blank 12-column label plus two spaces is as wide as "%12s: ", so the line count sits
      // under the size value.
      std::snprintf(lines, sizeof lines, "%12s  %u %s\r\n", "", part->lines, text_hook("lines"));
      text += lines;
    }
    text += info_line("Description", part->description ? part->description : "");
    text += info_head("Type") + body_type_text(part->type);
    text += info_line("Subtype", part->subtype ? part->subtype : "");
    text += info_head("Encoding") + body_encoding_text(part->encoding);
  } else {
    // The session no longer knows the part (expunged, or offline with nothing
    // cached): what the attachment itself holds.
    std::snprintf(number, sizeof number, "%u %s", attachment.size, text_hook("bytes"));
    text += info_line("Size", number);
    text += info_line("Description", attachment.description);
    text += info_line("Type", type_name_without_line_end(attachment.body_type));
    text += info_line("Subtype", attachment.subtype.value_or(""));
  }
  text += info_line("Open Method", attachment.open_command);
  text += info_head("Cached") + (cached ? "TRUE\r\n" : "FALSE\r\n");
  if (part && part->parameter) {
    char head[64];
    std::snprintf(head, sizeof head, "%12s:\r\n", text_hook("Parameters"));
    text += head;
    for (const PARAMETER* p = part->parameter; p; p = p->next) {
      // Parameters lacking a name or a value are skipped rather than printed half.
      if (!p->attribute || !p->value) continue;
      // Right-aligned in 12 columns as "%12s" would, without a buffer the sender can overflow.
      const std::string word = parameter_display_word(p->attribute);
      // Words of 12 or more characters get no padding, so a long parameter name pushes its value
      // right instead of being cut.
      text += std::string(word.size() < 12 ? 12 - word.size() : 0, ' ') + word + " = " + p->value + "\r\n";
    }
  }
  return text;
}

int update_attachment_availability(AttachmentList& attachments, bool online) {
  int changed = 0;
  for (size_t i = 0; i < attachments.count(); ++i) {
    Attachment& a = attachments.at(i);
    // Only these two states flip and other states are left alone, so a second call with the same
    // flag changes nothing and returns 0.
    if (online && a.state == ATTACH_NOT_HERE) {
      a.state = ATTACH_ON_SERVER;
      ++changed;
    } else if (!online && a.state == ATTACH_ON_SERVER) {
      a.state = ATTACH_NOT_HERE;
      ++changed;
    }
  }
  return changed;
}
