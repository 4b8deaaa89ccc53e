// A private Dovecot whose INBOX holds messages with attachments of every kind
// the windows meet: base64, quoted-printable and 7bit parts, a forwarded
// message, nested multiparts, an external body, names with path parts and odd
// characters, compressed contents. Python's email package writes the messages
// from bytes this fixture chose, so a test compares what the program fetched
// with exactly what was attached.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mailsession/session_callbacks.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

class ViewAttachArea;
class Attachment;

namespace attach_test {

// One attached file: where it sits in its message and the bytes attached.
struct AttachedFile {
  std::string message;   // the message's name (its subject)
  std::string section;   // "2", "3.1", ...
  std::string name;      // the NAME parameter as sent
  std::string encoding;  // "base64", "quoted-printable", "7bit"
  std::string data;      // the bytes attached
  // What the session's fetch gives back: the data itself, with CR LF line ends
  // for 7bit text as the server sends it.
  std::string fetched() const;
};

// The messages, in INBOX order: "encodings", "forwarded", "nested", "external",
// "oddnames", "compressed".
const std::vector<std::string>& message_names();
// Every attached file of every message.
const std::vector<AttachedFile>& attached_files();
const AttachedFile& attached(const std::string& message, const std::string& section);
// The Berkeley mailbox holding the messages (built once by Python).
const std::string& attachment_mbox();

// 64-bit FNV-1a of the bytes, for short failure messages.
uint64_t fingerprint(const std::string& bytes);

class AttachmentMailbox : public viewer_test::MailboxOnDovecot {
 protected:
  // Starts the server with the messages and opens the mailbox window on it.
  void open_attachment_mailbox() { open_mailbox(attachment_mbox()); }
  long msgno_of(const std::string& message) const;
  // Shows the message in the reusable viewer and answers the viewer's pane.
  ViewAttachArea* show_pane(const std::string& message);
  // The pane's attachment whose section is section, or null.
  static Attachment* by_section(ViewAttachArea* pane, const std::string& section);
  // Takes the session's stream offline into recording, keeping its cache, as
  // disconnecting does; the panes are not told.
  void take_session_offline();

  ~AttachmentMailbox() override;

  mivo_test::TempDir record_dir{"mivo-attach-record"};

 private:
  struct OfflineCallbacks : SessionCallbacks {
    void recordfile(MAIL_STREAM*, std::string& destination) override { destination = path; }
    std::string path;
  };
  std::unique_ptr<OfflineCallbacks> offline_callbacks_;
  MailCallbacks* previous_callbacks_ = nullptr;
};

}  // namespace attach_test
