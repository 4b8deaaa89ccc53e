// Listing, creating and deleting mailboxes through the driver that fits the name.
#include <strings.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/os/os.h"

namespace {

// The kinds of name a listing can be about.
struct RequestKind {
  bool remote;  // "{" names
  bool hash;    // "#" names
};

// A local driver fits requests without a "{" name and a non-local one fits requests with one. A
// namespace driver also fits any "#" request.
bool fits(const MAIL_DRIVER* d, RequestKind kind) {
  bool local = (d->flags & DR_LOCAL) != 0;
  return (local && !kind.remote) || (!local && kind.remote) || ((d->flags & DR_NAMESPACE) && kind.hash);
}

bool starts(const char* text, char c) {
  return text && text[0] == c;
}

void report_error(const std::string& text) {
  mm_report(text.c_str(), MM_ERROR);
}

}  // namespace

void mail_list_mailboxes(MAIL_STREAM* stream, const char* ref, const char* pat) {
  if (!ref) ref = "";
  if (!pat) pat = "";
  // The kind comes from both the pattern and the reference, before a remote pattern clears the
  // reference.
  RequestKind kind{starts(pat, '{') || starts(ref, '{'), starts(pat, '#') || starts(ref, '#')};
  if (starts(pat, '{')) ref = "";
  if (stream && stream->driver) {
    MAIL_DRIVER* d = stream->driver;
    // The stream's own driver answers alone when it fits or carries DR_LIST_OWN, and no other
    // driver is asked.
    if (fits(d, kind) || (d->flags & DR_LIST_OWN)) {
      if (d->list) d->list(stream, ref, pat);
      return;
    }
  }
  for (MAIL_DRIVER* d = mail_drivers(); d; d = d->next) {
    // Otherwise each enabled, listable, fitting driver with a list method is asked, in list order.
    if ((d->flags & DR_DISABLED) || !(d->flags & DR_LISTABLE) || !fits(d, kind) || !d->list) continue;
    // Another driver's stream means nothing to this one.
    d->list(stream && stream->driver == d ? stream : nullptr, ref, pat);
  }
}

long mail_create_mailbox(MAIL_STREAM* stream, const char* mailbox) {
  if (!mailbox) mailbox = "";
  if (!stream) {
    // Without a stream, "{" and "#" names get a prototype stream from mail_open, and other names
    // get the system default.
    stream = (starts(mailbox, '{') || starts(mailbox, '#'))
                 ? mail_open(nullptr, mailbox, OP_PROTOTYPE, nullptr)
                 : os_default_prototype();
  }
  if (!stream || !stream->driver) {
    report_error(std::string("Can't create mailbox ") + mailbox + ": indeterminate format");
    return 0;
  }
  if (mail_checkpoint_refused(stream)) return 0;
  // For local names, a driver that recognises the name means the mailbox already exists.
  if (!starts(mailbox, '{') && mail_find_driver(nullptr, mailbox, nullptr)) {
    report_error(std::string("Can't create mailbox ") + mailbox + ": mailbox already exists");
    return 0;
  }
  return stream->driver->create ? stream->driver->create(stream, mailbox) : 0;
}

long mail_delete_mailbox(MAIL_STREAM* stream, const char* mailbox) {
  if (!mailbox) mailbox = "";
  if (mail_checkpoint_refused(stream)) return 0;
  // A recording stream records the deletion: its driver stays out of the choice, which serves opens.
  const bool recorded = stream && stream->record_stream && stream->driver && stream->driver->accepts &&
                        stream->driver->accepts(mailbox);
  // Other streams let mail_find_driver choose by the name.
  MAIL_DRIVER* d = recorded ? stream->driver : mail_find_driver(stream, mailbox, "delete mailbox");
  // The stream's own mailbox cannot be deleted, and names are compared case-insensitively after
  // os_mailbox_path.
  if (stream && !starts(mailbox, '{') && !starts(mailbox, '#') && stream->mailbox &&
      strcasecmp(stream->mailbox, os_mailbox_path(mailbox).c_str()) == 0) {
    report_error(std::string("Can't delete open mailbox ") + mailbox + ": ");
    return 0;
  }
  // No driver, or no remove method, gives 0.
  return d && d->remove ? d->remove(stream, mailbox) : 0;
}
