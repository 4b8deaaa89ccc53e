// The imap4 driver's mailbox-level operations: listing, create, delete,
// rename, subscriptions and status, each on a temporary half-open stream
// when no connected stream is given.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/drivers/imap4/imap_text.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// Returns an ASCII upper-cased copy. It is used only to compare host names without regard to case,
// so "Mail" and "MAIL" match.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Safe on null. It is true only when the stream belongs to this driver and its local record holds
// a connection.
bool connected(MAIL_STREAM* stream) {
  return stream && stream->driver == &imap4_driver && imap_local(stream) && imap_local(stream)->connection;
}

// A connected stream for name: the given one, or a temporary one (set in *temporary).
MAIL_STREAM* stream_for(MAIL_STREAM* stream, const char* name, long options, MAIL_STREAM** temporary) {
  *temporary = nullptr;
  // A connected stream is reused as it is. Otherwise a new stream is opened, and it takes the
  // caller's user context when a stream was passed.
  if (connected(stream)) return stream;
  *temporary = mail_open(nullptr, name, options, stream ? stream->user_context : nullptr);
  // The result is null when the opened stream did not connect. *temporary still names whatever
  // mail_open returned.
  return connected(*temporary) ? *temporary : nullptr;
}

// A listing the server did not complete (refused, or the connection lost on
// the way) is told as an error, so that it is not taken for one without hits.
void check_listing(MAIL_STREAM* stream, const char* command, IMAP_REPLY* reply) {
  // A null reply (no command sent) and an OK completion report nothing.
  if (!reply || imap_reply_ok(stream, reply)) return;
  // For example, a refused LIST reports "LIST incomplete: " followed by the server's text. A
  // missing text leaves only the prefix.
  std::string text = std::string(command) + " incomplete: " + (reply->text ? reply->text : "");
  mm_report(text.c_str(), MM_ERROR);
}

// The "{host}" prefix is carried by ref when ref is non-empty, otherwise by pat. Only what follows
// the '}' is sent. For example, ref "" and pat "{h}INBOX.%" give reference "" and pattern
// "INBOX.%".
void imap_list_command(MAIL_STREAM* stream, const char* ref, const char* pat, bool list, const char* contents) {
  const char* carrier = ref && *ref ? ref : pat;
  // The carrier must be a name this driver accepts. Only then is a '}' searched for and its
  // position used below.
  if (!carrier || !imap4_accepts(carrier)) return;
  const char* close = std::strchr(carrier, '}');
  std::string reference, pattern;
  // Both halves go to the server's mailbox form. If either half is not valid UTF-8, the listing
  // stops here, after imap_wire_mailbox has reported why.
  if (!imap_wire_mailbox(ref && *ref ? std::string(close + 1) : std::string(), &reference) ||
      !imap_wire_mailbox(ref && *ref ? std::string(pat ? pat : "") : std::string(close + 1), &pattern))
    return;
  MAIL_STREAM* temporary = nullptr;
  MAIL_STREAM* s = stream_for(stream, carrier, OP_HALFOPEN | OP_SILENT, &temporary);
  if (!s) return;
  IMAP_CONNECTION* local = imap_local(s);
  // The prefix is held on the connection only for this command, and any earlier one is freed
  // first. The length close - carrier + 1 keeps the brace: "{h}x" gives 3 characters, "{h}".
  os_free(&local->list_prefix);
  local->list_prefix = text_copy_n(carrier, static_cast<std::size_t>(close - carrier + 1));
  // Only imap4_scan passes non-null contents, so a scan always takes this branch. Listing and LSUB
  // never do.
  if (contents) {
    if (local->flags & IMAP_HAS_SCAN) {
      check_listing(s, "SCAN",
                    imap_command(s, "SCAN", {imap_arg(ARG_ASTRING, reference.c_str()),
                                             imap_arg(ARG_LIST_PATTERN, pattern.c_str()), imap_arg(ARG_ASTRING, contents)}));
    } else {
      mm_report("Scan not valid on this IMAP server", MM_WARNING);
      mm_numbered(s, "146 Directory scan not supported on server");
    }
  } else if (imap_is_imap4(s)) {
    const char* command = list ? "LIST" : "LSUB";
    check_listing(s, command,
                  imap_command(s, command, {imap_arg(ARG_ASTRING, reference.c_str()),
                                            imap_arg(ARG_LIST_PATTERN, pattern.c_str())}));
  } else if (local->flags & IMAP_HAS_FIND) {
    std::string joined = reference + pattern;
    for (char& c : joined)
      if (c == '%') c = '*';
    if (list) {
      // FIND ALL.MAILBOXES is sent first, and FIND MAILBOXES only when that was not BAD. A BAD
      // answer to either clears IMAP_HAS_FIND, so later listings on this connection skip FIND.
      IMAP_REPLY* reply = imap_command(s, "FIND ALL.MAILBOXES", {imap_arg(ARG_LIST_PATTERN, joined.c_str())});
      if (std::strcmp(reply->key, "BAD") == 0) {
        local->flags &= ~IMAP_HAS_FIND;
      } else if (std::strcmp(imap_command(s, "FIND MAILBOXES", {imap_arg(ARG_LIST_PATTERN, joined.c_str())})->key,
                             "BAD") == 0) {
        local->flags &= ~IMAP_HAS_FIND;
      }
    } else {
      // On a server that is neither IMAP4 nor refused FIND, an LSUB sends nothing. It only clears
      // IMAP_HAS_FIND.
      local->flags &= ~IMAP_HAS_FIND;
    }
  }
  // The prefix is freed before the temporary stream is closed, because it lives on that stream's
  // connection record.
  os_free(&local->list_prefix);
  if (temporary) mail_close_stream(temporary, 0);
}

// Both names must be network names for this driver and valid UTF-8; otherwise 0 is returned before
// anything is sent. One astring argument is sent, or two for a rename. The completion is reported
// as information or as an error and as a numbered server message, and 1 or 0 follows its OK
// status.
long imap_mailbox_command(MAIL_STREAM* stream, const char* mailbox, const char* command, const char* new_name) {
  std::string name, new_name_text, box, new_box;
  if (!mail_accepts_network_name(mailbox, &imap4_driver, nullptr, &name)) return 0;
  if (new_name && !mail_accepts_network_name(new_name, &imap4_driver, nullptr, &new_name_text)) return 0;
  if (!imap_wire_mailbox(name, &box) || (new_name && !imap_wire_mailbox(new_name_text, &new_box))) return 0;
  MAIL_STREAM* temporary = nullptr;
  // Unlike listings, this stream is not opened silently.
  MAIL_STREAM* s = stream_for(stream, mailbox, OP_HALFOPEN, &temporary);
  if (!s) return 0;
  IMAP_REPLY* reply = new_name ? imap_command(s, command, {imap_arg(ARG_ASTRING, box.c_str()),
                                                          imap_arg(ARG_ASTRING, new_box.c_str())})
                               : imap_command(s, command, {imap_arg(ARG_ASTRING, box.c_str())});
  long ok = imap_reply_ok(s, reply);
  mm_report(reply->text, ok ? MM_INFO : MM_ERROR);
  mm_server_numbered(s, reply->text);
  if (temporary) mail_close_stream(temporary, 0);
  return ok;
}

// Subscriptions of an IMAP4 server are SUBSCRIBE and UNSUBSCRIBE; the older
// two-word form stays for servers that do not speak IMAP4.
long subscription_command(MAIL_STREAM* stream, const char* mailbox, bool add) {
  MAIL_STREAM* temporary = nullptr;
  MAIL_STREAM* s = stream_for(stream, mailbox, OP_HALFOPEN, &temporary);
  if (!s) return 0;
  const char* command = imap_is_imap4(s) ? (add ? "SUBSCRIBE" : "UNSUBSCRIBE")
                                         : (add ? "Subscribe Mailbox" : "Unsubscribe Mailbox");
  // s is already connected here, so imap_mailbox_command reuses it and opens no second temporary
  // stream.
  long ok = imap_mailbox_command(s, mailbox, command, nullptr);
  if (temporary) mail_close_stream(temporary, 0);
  return ok;
}

}  // namespace

// A null contents becomes "" so that the scan branch is always taken.
void imap4_scan(MAIL_STREAM* stream, const char* ref, const char* pat, const char* contents) {
  imap_list_command(stream, ref, pat, true, contents ? contents : "");
}
void imap4_list(MAIL_STREAM* stream, const char* ref, const char* pat) {
  imap_list_command(stream, ref, pat, true, nullptr);
}
void imap4_lsub(MAIL_STREAM* stream, const char* ref, const char* pat) {
  imap_list_command(stream, ref, pat, false, nullptr);
}
long imap4_create(MAIL_STREAM* stream, const char* mailbox) {
  return imap_mailbox_command(stream, mailbox, "Create", nullptr);
}
long imap4_delete(MAIL_STREAM* stream, const char* mailbox) {
  return imap_mailbox_command(stream, mailbox, "Delete", nullptr);
}
long imap4_rename(MAIL_STREAM* stream, const char* old_name, const char* new_name) {
  return imap_mailbox_command(stream, old_name, "Rename", new_name);
}
long imap4_subscribe(MAIL_STREAM* stream, const char* mailbox) { return subscription_command(stream, mailbox, true); }
long imap4_unsubscribe(MAIL_STREAM* stream, const char* mailbox) {
  return subscription_command(stream, mailbox, false);
}

// The given stream is reused only when it is connected, its host matches the mailbox's host
// (case-insensitively), and it either has STATUS or is half-open. Otherwise a silent half-open
// stream is opened, and it is closed on every exit.
long imap4_status(MAIL_STREAM* stream, const char* mailbox, long items, void* context) {
  NETWORK_NAME name;
  std::string box;
  if (!mail_parse_network_name(mailbox, &name) || !imap_wire_mailbox(name.mailbox, &box)) return 0;
  MAIL_STREAM* s = nullptr;
  MAIL_STREAM* temporary = nullptr;
  if (connected(stream) && ((imap_local(stream)->flags & IMAP_HAS_STATUS) || stream_flag(stream, STREAM_HALF_OPEN)) &&
      upper(tcp_remote_host(imap_local(stream)->connection)) == upper(name.host)) {
    s = stream;
  } else {
    temporary = mail_open(nullptr, mailbox, OP_HALFOPEN | OP_SILENT, stream ? stream->user_context : context);
    if (!connected(temporary)) {
      if (temporary) mail_close_stream(temporary, 0);
      return 0;
    }
    s = temporary;
  }
  IMAP_CONNECTION* local = imap_local(s);
  long result = 1;
  // With STATUS, the result is the completion's OK status. Without it, result stays 1 and the
  // counts are delivered here through mm_folderstatus.
  if (local->flags & IMAP_HAS_STATUS) {
    // The dialect's item names only while its extension is active; a standard
    // server refuses the whole command for them.
    bool dialect = s->extension_active;
    // Each item is added with a leading blank, and substr(1) drops the first one. For example,
    // SA_MESSAGES|SA_UNSEEN gives "(MESSAGES UNSEEN)", and no items give "()".
    std::string list;
    if (items & SA_MESSAGES) list += " MESSAGES";
    if (items & SA_RECENT) list += " RECENT";
    if (items & SA_UNSEEN) list += " UNSEEN";
    if (items & SA_UIDNEXT) list += dialect ? " UID-NEXT" : " UIDNEXT";
    if (items & SA_UIDVALIDITY) list += dialect ? " UID-VALIDITY" : " UIDVALIDITY";
    if ((items & SA_CHECKSUM) && dialect) list += " CHECKSUM";
    list = list.empty() ? "()" : "(" + list.substr(1) + ")";
    result = imap_reply_ok(s, imap_command(s, "STATUS", {imap_arg(ARG_ASTRING, box.c_str()),
                                                          imap_arg(ARG_FLAGS, list.c_str())}));
  } else {
    MAILBOX_STATUS status;
    // When IMAP_CHECKSUM_RUNNING is set, the mailbox counts as examined without sending EXAMINE.
    bool examined = (local->flags & IMAP_CHECKSUM_RUNNING) ||
                    imap_reply_ok(s, imap_command(s, "EXAMINE", {imap_arg(ARG_ASTRING, box.c_str())}));
    if (examined) {
      // The UID bits are cleared from the reported flags because this path fills neither value.
      status.flags = static_cast<uint32_t>(items & ~(SA_UIDNEXT | SA_UIDVALIDITY));
      status.messages = s->nmsgs;
      status.recent = s->recent;
      if (items & SA_UNSEEN) {
        // Every message's ELT_SEARCHED is cleared first, so that after SEARCH UNSEEN only that
        // search's hits are counted.
        for (uint32_t i = 1; i <= s->nmsgs; ++i) elt_set(mail_elt(s, i), ELT_SEARCHED, 0);
        imap_command(s, "SEARCH UNSEEN", {});
        for (uint32_t i = 1; i <= s->nmsgs; ++i)
          if (elt_get(mail_elt(s, i), ELT_SEARCHED)) ++status.unseen;
      }
      if (s->extension_active && (items & SA_CHECKSUM)) {
        bool ok = imap_reply_ok(s, imap_command(s, "CHECKSUM", {}));
        // The sum is cut to 16 bits. Both values are 0 when CHECKSUM failed.
        status.checksum = ok ? static_cast<uint16_t>(s->checksum_sum) : 0;
        status.checksum_size = ok ? s->checksum_size : 0;
      }
    }
    // The reported name is rebuilt from the parsed parts: host "h" and mailbox "INBOX" give
    // "{h}INBOX".
    std::string full = "{" + name.host + "}" + name.mailbox;
    mm_folderstatus(s, full.c_str(), &status);
  }
  if (temporary) mail_close_stream(temporary, 0);
  return result;
}
