// A mailbox read from Dovecot, checkpointed and restored in a fresh process: every cached
// header, structure, text and flag comes back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/imap4/imap4_driver.h"
#include "mailaccess/rfc822/mime.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/cache_dump.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

// Three mbox messages: the first has 8-bit bytes and a CR LF line in its body, the second nests a
// message/rfc822 part holding a multipart/alternative beside a base64 part, and the third has no
// Content-Type at all.
const char* const kInbox =
    "From jo@example.org Mon Jan  1 10:00:00 2024\n"
    "From: \"J\xc3\xb6 Smith\" <jo@example.org>\n"
    "To: you@example.net, \"Group\" <g@example.net>\n"
    "Subject: caf\xc3\xa9\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "Message-ID: <one@example.org>\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Price: 5\xff and \xe9t\xe9\n"
    "\r\n"
    "end\n"
    "\n"
    "From ann@example.com Tue Feb 13 08:30:00 2024\n"
    "From: ann@example.com\n"
    "To: a@x.org\n"
    "Cc: c@z.org\n"
    "Subject: nested\n"
    "Date: Tue, 13 Feb 2024 08:30:00 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "\n"
    "Look at this.\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: inner@example.com\n"
    "Subject: inner one\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain\n"
    "\n"
    "inner plain\n"
    "--alt\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>inner html</p>\n"
    "--alt--\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"r.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--outer--\n"
    "\n"
    "From bo@example.com Wed Mar  6 12:00:00 2024\n"
    "From: bo@example.com\n"
    "Subject: third\n"
    "\n"
    "Short.\n";

// Must match the helper test's full name exactly, since it is passed as the gtest filter.
const char* const kHelperTest = "CheckpointDovecotHelper.DISABLED_RestoresInAFreshProcess";

// The other half of the test below: run in a process of its own, it restores the checkpoint
// named by the environment and writes the restored stream's dump beside it.
TEST(CheckpointDovecotHelper, DISABLED_RestoresInAFreshProcess) {
  const char* file = getenv("MIVO_TEST_CHECKPOINT");
  const char* dump = getenv("MIVO_TEST_CHECKPOINT_DUMP");
  // Both variables are set only by the parent test, so a run without them skips.
  if (!file || !dump) GTEST_SKIP() << "run by CheckpointDovecot";
  mail_library_reset();
  RecordingCallbacks cb;
  // Points the restore callback at the checkpoint file the parent wrote.
  cb.restore_path = file;
  long code = 0;
  MAIL_STREAM* stream = mail_checkpoint_restore("INBOX", &code);
  ASSERT_NE(stream, nullptr) << code;
  // The dump goes to a file because the parent compares it from another process.
  write_file(dump, dump_cache(stream));
  mail_close_stream(stream, 0);
}

class CheckpointDovecot : public mivo_test::Imap4DovecotTest {
 protected:
  void SetUp() override {
    Imap4DovecotTest::SetUp();
    DovecotOptions options;
    options.files = {{"", "inbox", kInbox}};
    start(options);
    cb_.cache_path = dir_.file("INBOX.cache");
  }

  std::string name() { return Imap4DovecotTest::name("INBOX"); }

  TempDir dir_{"mivo-checkpoint-dovecot"};
};

// Every section of a body that holds a text of its own, as mail_fetchbody names them.
void leaf_sections(const BODY* b, const std::string& prefix, std::vector<std::string>& out) {
  // For message 2 this gives "1", "2" and "3"; a message/rfc822 part is not multipart, so its
  // inner parts are not walked and "2.1" is fetched separately.
  if (b->type == TYPE_MULTIPART) {
    int n = 1;
    for (const PART* p = b->contents.part; p; p = p->next, ++n)
      leaf_sections(&p->body, prefix + std::to_string(n) + ".", out);
  } else {
    // The trailing dot is dropped, so "2." becomes "2"; an empty prefix means a single-part body,
    // whose text is section "1".
    out.push_back(prefix.empty() ? "1" : prefix.substr(0, prefix.size() - 1));
  }
}

TEST_F(CheckpointDovecot, FetchedCacheComesBackInAFreshProcess) {
  cb_.logins.push_back({peer_->user(), peer_->password()});
  stream_ = mail_open(nullptr, name().c_str(), 0, nullptr);
  ASSERT_NE(stream_, nullptr);
  ASSERT_EQ(stream_->nmsgs, 3u);
  // The flags and the user flag $Work are set so that flag state is part of the cache being
  // compared.
  ASSERT_EQ(imap4_setflag(stream_, "1", "\\Flagged $Work", 0), 1);
  ASSERT_EQ(imap4_setflag(stream_, "2", "\\Seen \\Answered", 0), 1);
  // Asks for the Subject line alone, alongside the full header fetched just before.
  STRING_LIST subject{const_cast<char*>("Subject"), 7, nullptr};
  for (uint32_t n = 1; n <= stream_->nmsgs; ++n) {
    BODY* body = nullptr;
    ASSERT_NE(mail_fetchstructure_full(stream_, n, &body, 0), nullptr);
    ASSERT_NE(body, nullptr);
    uint32_t length = 0;
    ASSERT_NE(mail_fetchheader(stream_, n, nullptr, &length, 0), nullptr);
    ASSERT_NE(mail_fetchheader(stream_, n, &subject, &length, 0), nullptr);
    ASSERT_NE(mail_fetchtext(stream_, n, &length, 2), nullptr);
    std::vector<std::string> sections;
    leaf_sections(body, "", sections);
    for (const std::string& s : sections) EXPECT_NE(mail_fetchbody(stream_, n, s.c_str(), &length, 2), nullptr) << s;
  }
  // The nested message's own parts.
  uint32_t length = 0;
  EXPECT_NE(mail_fetchbody(stream_, 2, "2.1", &length, 2), nullptr);
  ASSERT_EQ(mail_fetch_flag_data(stream_, "1:3", 0), 1);
  // A freshly delivered mailbox numbers its UIDs 1 to 3, which is what the uidset check below
  // relies on.
  for (uint32_t n = 1; n <= stream_->nmsgs; ++n) ASSERT_EQ(mail_uid(stream_, n), n);

  mail_mark_checkpointed(stream_);
  long code = 0;
  ASSERT_EQ(mail_checkpoint_save(stream_, &code), 1) << code;
  // The dump is taken right after the save, so it holds exactly what the restore has to reproduce.
  std::string before = dump_cache(stream_);
  mail_clear_checkpointed(stream_);  // an online stream does not stay marked
  // What the cache must hold for the comparison to mean something.
  EXPECT_NE(before.find("Price: 5\\xFF and \\xE9t\\xE9"), std::string::npos) << before;
  EXPECT_NE(before.find("Subject: nested"), std::string::npos);
  EXPECT_NE(before.find("contents=\"inner plain\""), std::string::npos) << before;
  EXPECT_NE(before.find("contents=\"AAEC\""), std::string::npos);
  EXPECT_NE(before.find("user flags: \"$Work\""), std::string::npos) << before;
  EXPECT_NE(before.find("uidset=\"1:3\""), std::string::npos) << before;
  EXPECT_EQ(elt_get(mail_elt(stream_, 1), ELT_FLAGGED), 1u);
  EXPECT_EQ(elt_get(mail_elt(stream_, 2), ELT_ANSWERED), 1u);
  mail_disconnect(stream_);
  mail_clear_checkpointed(stream_);  // the checkpoint file is what is kept
  mail_close_stream(stream_, 0);
  stream_ = nullptr;
  // With the server stopped, the helper can only get its data from the checkpoint file.
  ASSERT_TRUE(peer_->stop());

  std::string dump = dir_.file("restored.dump");
  ProcessOptions options;
  options.env = {{"MIVO_TEST_CHECKPOINT", cb_.cache_path}, {"MIVO_TEST_CHECKPOINT_DUMP", dump}};
  // Reruns this same test binary on the helper alone; the disabled flag is needed because the
  // helper's name starts with DISABLED_.
  ProcessResult run = run_process(
      {"/proc/self/exe", std::string("--gtest_filter=") + kHelperTest, "--gtest_also_run_disabled_tests"}, options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err << run.error;
  // Exit code 0 alone would also follow a skipped helper, so the line reporting one passed test
  // confirms that it really ran.
  ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  // The restored dump must equal the one taken before, byte for byte.
  EXPECT_EQ(read_file(dump), before);
}

}  // namespace
