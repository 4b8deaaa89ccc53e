// Mailbox files shared with other programs: what our driver writes is read
// by Dovecot and by Python's mailbox module with the same messages, flags and
// bodies, and what they write is read by our driver the same way.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"

namespace {

using mivo_test::foreign_mailbox;
using mivo_test::read_file;
using mivo_test::write_file;

// One message as seen by any reader: flags as the letters S D F A, in that order.
struct Seen {
  std::string flags;
  std::string body;  // LF line ends
  bool operator==(const Seen&) const = default;
};
using Messages = std::map<std::string, Seen>;  // by subject

// Each pair of hex digits becomes one byte: "0a" gives a line feed. A last odd digit is dropped,
// because the loop needs two characters.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Lines "subject<TAB>flags<TAB>hex body" printed by the Python readers below.
Messages parse_lines(const std::string& out) {
  Messages messages;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Lines without two tabs are skipped, such as the "VALIDITY" and "UID" lines that kImapReader
    // prints. The body is everything after the second tab, and a repeated subject replaces the
    // earlier entry.
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    messages[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), from_hex(line.substr(b + 1))};
  }
  return messages;
}

// Only a CR directly before an LF is removed, and a lone CR stays: "a\r\nb\r" gives "a\nb\r".
std::string lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Python lists every message in the file, so one whose subject starts with that text is dropped
// here; ours() must list no such entry for the maps to match. Python's R (read) flag becomes S.
// The body is printed undecoded as hex, so its line ends and bytes survive the one-line,
// tab-separated output.
const char* kPythonMailboxReader = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1]):
    subject = m['Subject'] or ''
    if subject.startswith("DON'T DELETE THIS MESSAGE"):
        continue
    f = m.get_flags()
    flags = ''.join(c for c, k in (('S', 'R'), ('D', 'D'), ('F', 'F'), ('A', 'A')) if k in f)
    body = m.get_payload(decode=False)
    print(subject + '\t' + flags + '\t' + body.encode('latin-1').hex())
)";

// BODY.PEEK fetches without setting \Seen, which would change the flags being compared. Each
// HEADER.FIELDS item is followed at data[i+1] by its TEXT item, and flags and UID are searched in
// both metas. CRLF becomes LF to match lf().
const char* kImapReader = R"(
import imaplib, re, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
typ, data = c.select('INBOX')
print('VALIDITY ' + c.untagged_responses.get('UIDVALIDITY', [b'0'])[0].decode())
typ, data = c.fetch('1:*', '(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)] BODY.PEEK[TEXT])')
i = 0
while i < len(data):
    item = data[i]
    if isinstance(item, tuple) and b'HEADER.FIELDS' in item[0]:
        meta = item[0].decode()
        subject = item[1].decode().strip()[len('Subject: '):]
        text_meta, text = data[i + 1]
        meta += text_meta.decode()
        flags = ''.join(c for c, k in (('S', '\\Seen'), ('D', '\\Deleted'), ('F', '\\Flagged'), ('A', '\\Answered')) if k in meta)
        uid = re.search(r'UID (\d+)', meta).group(1)
        print(subject + '\t' + flags + '\t' + text.replace(b'\r\n', b'\n').hex())
        print('UID ' + subject + ' ' + uid)
        i += 2
    else:
        i += 1
c.logout()
)";

// The stores and the expunge leave three messages: "imap 1" with S, "imap 2" with FA, and "imap 3"
// with F, because its \Deleted was cleared. Message 4 is expunged.
const char* kImapWriter = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
for n, flags in ((1, '(\\Seen)'), (2, '(\\Flagged \\Answered)'), (3, '(\\Deleted)'), (4, '()')):
    body = 'Body of message %d.\r\nFrom the start of a line\r\n' % n
    msg = 'From: a@b\r\nSubject: imap %d\r\n\r\n' % n + body
    c.append('INBOX', flags, None, msg.encode())
c.select('INBOX')
c.store('4', '+FLAGS', '(\\Deleted)')
c.store('3', '-FLAGS', '(\\Deleted)')
c.store('3', '+FLAGS', '(\\Flagged)')
c.expunge()
c.logout()
)";

// Python's letter R maps to S in the reader, so 'ROFA' shows as "SFA".
const char* kPythonMailboxWriter = R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
box.lock()
for n, flags in ((1, 'RO'), (2, 'ROFA'), (3, 'ROD')):
    m = mailbox.mboxMessage('From: a@b\nSubject: python %d\n\nBody %d.\nFrom the start of a line\n' % (n, n))
    m.set_from('a@b', True)
    m.set_flags(flags)
    box.add(m)
box.flush()
box.unlock()
box.close()
)";

class BerkeleyInterop : public mivo_test::LocalMailboxTest {
 protected:
  // What our driver sees in a mailbox file.
  Messages ours(const std::string& name) {
    Messages messages;
    MAIL_STREAM* stream = open(name);
    EXPECT_NE(stream, nullptr);
    if (!stream) return messages;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      ENVELOPE* env = mail_fetchstructure_full(stream, n, nullptr, 0);
      std::string subject = env && env->subject ? env->subject : "";
      CACHE_ELEMENT* elt = mail_elt(stream, n);
      std::string flags;
      if (elt_get(elt, ELT_SEEN)) flags += 'S';
      if (elt_get(elt, ELT_DELETED)) flags += 'D';
      if (elt_get(elt, ELT_FLAGGED)) flags += 'F';
      if (elt_get(elt, ELT_ANSWERED)) flags += 'A';
      uint32_t length = 0;
      char* text = mail_fetchtext(stream, n, &length, BERKELEY_FT_PEEK);
      // A null text counts as empty. CRLF is turned to LF so the body compares with the Python
      // readers' output.
      messages[subject] = {flags, lf(std::string(text ? text : "", length))};
      uids[subject] = elt->uid;
    }
    validity = stream->uid_validity;
    close(stream);
    return messages;
  }

  // A mailbox our driver has written: appends, flag changes, an expunge.
  void write_ours(const std::string& name) {
    // Afterwards the file should hold "message 1" (S), "message 2" (FA), "message 3" (D) and
    // "appended" (S). Message 4 is expunged.
    write_file(path(name), foreign_mailbox(4));
    ASSERT_EQ(append(name, "From: x@y\r\nSubject: appended\r\n\r\nFrom the start of a line\r\nend\r\n", "(\\Seen)"), 1);
    MAIL_STREAM* stream = open(name);
    ASSERT_NE(stream, nullptr);
    berkeley_setflag(stream, "1", "\\Seen", 0);
    berkeley_setflag(stream, "2", "(\\Flagged \\Answered)", 0);
    berkeley_setflag(stream, "4", "\\Deleted", 0);
    // Message 4 is expunged before message 3 gets \Deleted, so message 3 stays in the file
    // carrying the D flag. The check then writes the flags to the file.
    mail_expunge_deleted(stream);
    berkeley_setflag(stream, "3", "\\Deleted", 0);
    mail_check_mailbox(stream);
    close(stream);
  }

  // Subject to UID, refilled by each ours() call. A repeated subject keeps only the last message's
  // UID.
  std::map<std::string, uint32_t> uids;
  uint32_t validity = 0;
};

TEST_F(BerkeleyInterop, PythonReadsWhatWeWrite) {
  write_ours("box");
  // Our own reading is the reference that Python's must equal.
  Messages expected = ours("box");
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(expected["message 2"].flags, "FA");
  EXPECT_EQ(expected["message 3"].flags, "D");
  mivo_test::ProcessResult r = mivo_test::run_python(kPythonMailboxReader, {path("box")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(parse_lines(r.out), expected);
}

TEST_F(BerkeleyInterop, WeReadWhatPythonWrites) {
  mivo_test::ProcessResult r = mivo_test::run_python(kPythonMailboxWriter, {path("py")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string written = read_file(path("py"));
  // The file is read by Python before ours() opens it, because that open may rewrite the file.
  mivo_test::ProcessResult before = mivo_test::run_python(kPythonMailboxReader, {path("py")});
  Messages theirs = parse_lines(before.out);
  ASSERT_EQ(theirs.size(), 3u);
  EXPECT_EQ(ours("py"), theirs);
  EXPECT_EQ(theirs["python 2"].flags, "SFA");
  // And Python still reads the file after our driver has rewritten it.
  mivo_test::ProcessResult after = mivo_test::run_python(kPythonMailboxReader, {path("py")});
  // This second read checks the file as our driver left it, against the same messages.
  EXPECT_EQ(parse_lines(after.out), theirs);
}

TEST_F(BerkeleyInterop, DovecotReadsWhatWeWrite) {
  write_ours("box");
  Messages expected = ours("box");
  mivo_test::DovecotOptions options;
  // The file our driver wrote is handed to Dovecot as its inbox, unchanged.
  options.files.push_back({"", "inbox", read_file(path("box"))});
  mivo_test::DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  mivo_test::ProcessResult r = mivo_test::run_python(
      kImapReader, {std::to_string(imap.port()), imap.user(), imap.password()});
  ASSERT_EQ(r.exit_code, 0) << r.err << imap.log();
  EXPECT_EQ(parse_lines(r.out), expected);
  // Dovecot must report the UIDVALIDITY and each UID that our driver stored, not assign new ones.
  EXPECT_NE(r.out.find("VALIDITY " + std::to_string(validity) + "\n"), std::string::npos) << r.out;
  for (const auto& [subject, uid] : uids)
    EXPECT_NE(r.out.find("UID " + subject + " " + std::to_string(uid) + "\n"), std::string::npos) << subject;
}

TEST_F(BerkeleyInterop, WeReadWhatDovecotWrites) {
  mivo_test::DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  mivo_test::ProcessResult w = mivo_test::run_python(
      kImapWriter, {std::to_string(imap.port()), imap.user(), imap.password()});
  ASSERT_EQ(w.exit_code, 0) << w.err << imap.log();
  mivo_test::ProcessResult r = mivo_test::run_python(
      kImapReader, {std::to_string(imap.port()), imap.user(), imap.password()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Messages theirs = parse_lines(r.out);
  // The server is stopped before its inbox file is copied.
  ASSERT_TRUE(imap.stop());
  ASSERT_EQ(theirs.size(), 3u);
  EXPECT_EQ(theirs["imap 2"].flags, "FA");
  // The copy gets its own name in the test directory, and our driver opens that copy.
  write_file(path("dovecot"), read_file(imap.inbox_path()));
  EXPECT_EQ(ours("dovecot"), theirs);
}

}  // namespace
