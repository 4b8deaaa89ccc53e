// An mbox that Dovecot wrote keeps Dovecot's UID state in the first message's
// X-IMAPbase line (UID validity, last UID, keyword list) and each message's
// X-UID. Our driver takes that state as the file's own: opening writes nothing,
// and a change keeps it where Dovecot reads it, so Dovecot keeps its UID
// validity and keywords, with its index and without.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "tests/mailaccess/berkeley_test_util.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

// Three messages with flags and a keyword; bodies with lines that begin
// "From " and without a final line end.
const char* kDovecotWriter = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
for n, flags in ((1, '(\\Seen $Work)'), (2, '(\\Flagged)'), (3, '()')):
    msg = 'From: a@b\r\nSubject: dovecot %d\r\n\r\nFrom the start of a line\r\nbody %d\r\nFrom me, no line end' % (n, n)
    c.append('INBOX', flags, None, msg.encode())
c.logout()
)";

// "VALIDITY v", then "UID flags" a message, the flags sorted, \Recent left out.
const char* kDovecotState = R"(
import imaplib, re, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
c.select('INBOX')
print('VALIDITY ' + c.untagged_responses.get('UIDVALIDITY', [b'0'])[0].decode())
typ, data = c.fetch('1:*', '(UID FLAGS)')
for item in data:
    m = re.search(r'UID (\d+) FLAGS \(([^)]*)\)', item.decode())
    flags = sorted(f for f in m.group(2).split() if f != '\\Recent')
    print(m.group(1) + ' ' + ' '.join(flags))
c.logout()
)";

// Every message Python's mailbox finds: its subject and body in hex.
const char* kPythonBodies = R"(
import mailbox, sys
for m in mailbox.mbox(sys.argv[1]):
    print(str(m['Subject']) + ' ' + m.get_payload(decode=False).encode('latin-1').hex())
)";

struct FileId {
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const FileId&) const = default;
};

FileId file_id(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_ino, read_file(path)};
}

class BerkeleyDovecotState : public mivo_test::LocalMailboxTest {
 protected:
  static mivo_test::ProcessResult state_of(const mivo_test::DovecotPeer& imap) {
    return mivo_test::run_python(kDovecotState, {std::to_string(imap.port()), imap.user(), imap.password()});
  }
  MAIL_STREAM* open_file(const std::string& file) { return mail_open(nullptr, file.c_str(), 0, nullptr); }
};

TEST_F(BerkeleyDovecotState, AFileDovecotWroteKeepsItsUidValidityAndKeywordsThroughAChange) {
  mivo_test::DovecotPeer imap;
  ASSERT_TRUE(imap.start()) << imap.error();
  mivo_test::ProcessResult w =
      mivo_test::run_python(kDovecotWriter, {std::to_string(imap.port()), imap.user(), imap.password()});
  ASSERT_EQ(w.exit_code, 0) << w.err << imap.log();
  mivo_test::ProcessResult before = state_of(imap);
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const std::string validity = before.out.substr(0, before.out.find('\n'));
  EXPECT_EQ(before.out, validity + "\n1 $Work \\Seen\n2 \\Flagged\n3 \n");
  const std::string file = imap.inbox_path();
  ASSERT_NE(read_file(file).find("X-IMAPbase: "), std::string::npos);
  mivo_test::ProcessResult python_before = mivo_test::run_python(kPythonBodies, {file});
  ASSERT_EQ(python_before.exit_code, 0) << python_before.err;

  // Opening and closing writes nothing.
  const FileId written = file_id(file);
  MAIL_STREAM* stream = open_file(file);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 3u);
  EXPECT_EQ("VALIDITY " + std::to_string(stream->uid_validity), validity);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(mail_elt(stream, n)->uid, n);
  EXPECT_EQ(elt_get(mail_elt(stream, 1), ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream, 2), ELT_FLAGGED), 1u);
  close(stream);
  EXPECT_TRUE(file_id(file) == written);

  // A change keeps the UID state in the first message, where Dovecot reads it.
  stream = open_file(file);
  ASSERT_NE(stream, nullptr);
  berkeley_setflag(stream, "3", "\\Answered", 0);
  berkeley_setflag(stream, "1", "\\Flagged", 0);
  close(stream);
  const std::string changed = read_file(file);
  EXPECT_EQ(changed.find("DON'T DELETE THIS MESSAGE"), std::string::npos);
  const std::size_t base = changed.find("\nX-IMAPbase: " + validity.substr(9) + " 0000000003 $Work\n");
  EXPECT_NE(base, std::string::npos) << changed;
  EXPECT_LT(base, changed.find("\n\nFrom "));
  EXPECT_EQ(file_id(file).inode, written.inode);

  const std::string expected = validity + "\n1 $Work \\Flagged \\Seen\n2 \\Flagged\n3 \\Answered\n";
  mivo_test::ProcessResult after = state_of(imap);
  ASSERT_EQ(after.exit_code, 0) << after.err << imap.log();
  EXPECT_EQ(after.out, expected);
  ASSERT_TRUE(imap.stop());

  // A Dovecot without an index for the file reads the same from it alone.
  mivo_test::DovecotOptions options;
  options.files.push_back({"", "inbox", changed});
  mivo_test::DovecotPeer fresh(options);
  ASSERT_TRUE(fresh.start()) << fresh.error();
  mivo_test::ProcessResult unindexed = state_of(fresh);
  ASSERT_EQ(unindexed.exit_code, 0) << unindexed.err << fresh.log();
  EXPECT_EQ(unindexed.out, expected);

  // Python's mailbox finds the same messages with the same bodies.
  mivo_test::ProcessResult python_after = mivo_test::run_python(kPythonBodies, {file});
  ASSERT_EQ(python_after.exit_code, 0) << python_after.err;
  EXPECT_EQ(python_after.out, python_before.out);
}

// A file with no UID state of anyone's is not written by an open either.
TEST_F(BerkeleyDovecotState, OpeningAFileWithoutUidStateWritesNothing) {
  write_file(path("box"), mivo_test::foreign_mailbox(3));
  const FileId written = file_id(path("box"));
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->nmsgs, 3u);
  EXPECT_NE(stream->uid_validity, 0u);
  close(stream);
  EXPECT_TRUE(file_id(path("box")) == written);
}

}  // namespace
