// The header of an outgoing message, in the order readers expect it.
#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/rfc822/text_out.h"

namespace {

// Column past which an address line folds before its next piece. Each continuation line starts
// with four blanks.
constexpr std::size_t fold_column = 78;

const char* prefix_of(const ENVELOPE* env) { return env && env->remail ? "ReSent-" : ""; }

bool is_group_start(const ADDRESS* a) { return a->mailbox && !a->host; }
bool is_group_end(const ADDRESS* a) { return !a->mailbox && !a->host; }

// The piece of an address line that one node contributes; depth counts open groups.
std::string address_piece(const ADDRESS* a, int& depth) {
  std::string piece;
  if (is_group_start(a)) {
    rfc822_quote_into(piece, a->mailbox, rfc822_personal_specials);
    piece += ": ";
    depth++;
    return piece;
  }
  if (is_group_end(a)) {
    if (depth > 0) {
      piece += ';';
      depth--;
    }
  } else if (depth > 0) {
    return piece;  // members of a group are not written on a header line
  } else if (a->personal && *a->personal) {
    rfc822_quote_into(piece, a->personal, rfc822_personal_specials);
    piece += " <";
    rfc822_format_address(piece, a);
    piece += '>';
  } else if (a->adl) {
    piece += " <";
    rfc822_format_address(piece, a);
    piece += '>';
  } else {
    rfc822_format_address(piece, a);
  }
  // A separator follows only at top level and only when the next node has a mailbox, so none is
  // written before a group's end node. In "a@h, g: ;, b@h", the ";" is followed by ", " because b
  // comes next.
  if (depth == 0 && a->next && a->next->mailbox) piece += ", ";
  return piece;
}

}  // namespace

void rfc822_write_header_line(std::string& buffer, const char* name, const ENVELOPE* env, const char* text) {
  if (!text) return;
  buffer += prefix_of(env);
  buffer += name;
  buffer += ": ";
  buffer += rfc822_header_safe(text);
  buffer += "\r\n";
}

void rfc822_write_address_line(std::string& buffer, const char* name, const ENVELOPE* env, const ADDRESS* list) {
  if (!list) return;
  std::size_t start = buffer.size();
  buffer += prefix_of(env);
  buffer += name;
  buffer += ": ";
  // length is the width of the current output line, counted from its prefix.
  std::size_t length = buffer.size() - start;
  bool written = false;
  int depth = 0;
  for (const ADDRESS* a = list; a; a = a->next) {
    std::string piece = rfc822_header_safe(address_piece(a, depth));
    if (piece.empty()) continue;
    length += piece.size();
    // The first piece is never folded, however long it is. A later piece that would pass the fold
    // column starts a new line with four blanks, and length restarts at that piece plus those
    // blanks.
    if (length > fold_column && written) {
      buffer += "\r\n    ";
      length = piece.size() + 4;
    }
    buffer += piece;
    written = true;
  }
  buffer += "\r\n";
}

void rfc822_write_header(std::string& buffer, const ENVELOPE* env, const BODY* body, bool return_receipt) {
  if (env->remail) {
    std::string remail = env->remail;
    // A resent block that ends in an empty line loses its last CR LF, so it cannot end the header
    // early. The one empty line is written at the very end.
    if (remail.size() >= 4 && remail.compare(remail.size() - 4, 4, "\r\n\r\n") == 0) remail.resize(remail.size() - 2);
    buffer += remail;
  }
  rfc822_write_header_line(buffer, "Newsgroups", env, env->newsgroups);
  rfc822_write_header_line(buffer, "Date", env, env->date);
  rfc822_write_address_line(buffer, "From", env, env->from);
  rfc822_write_address_line(buffer, "Sender", env, env->sender);
  rfc822_write_address_line(buffer, "Reply-To", env, env->reply_to);
  rfc822_write_header_line(buffer, "Subject", env, env->subject);
  // When the only recipients are in Bcc, a To line naming an empty group is written instead, since
  // the Bcc list itself is never written.
  if (env->bcc && !env->to && !env->cc) rfc822_write_header_line(buffer, "To", env, "undisclosed recipients: ;");
  rfc822_write_address_line(buffer, "To", env, env->to);
  rfc822_write_address_line(buffer, "cc", env, env->cc);
  if (return_receipt) rfc822_write_address_line(buffer, "Return-Receipt-To", env, env->from);
  rfc822_write_header_line(buffer, "In-Reply-To", env, env->in_reply_to);
  rfc822_write_header_line(buffer, "Message-ID", env, env->message_id);
  // MIME-Version and the Content- lines are written only for a message that has a body and no
  // resent header.
  if (body && !env->remail) {
    buffer += "MIME-Version: 1.0\r\n";
    rfc822_format_body_header(buffer, body);
  }
  buffer += "\r\n";
}
