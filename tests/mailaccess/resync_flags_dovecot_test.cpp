// Matching a cache kept across a disconnection to a standard server's mailbox
// brings the flags along in the same pass: after another client (Python's
// imaplib) flags, expunges and appends, the cache holds exactly the server's
// flags on the right messages, and only messages the pass did not cover are
// asked for again.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/playback.h"
#include "tests/mailaccess/imap4_test_fixture.h"
#include "tests/support/second_client.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::Imap4DovecotTest;

std::string mbox(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n)
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nSubject: m" + std::to_string(n) +
            "\n\nbody\n\n";
  return text;
}


class ResyncFlagsDovecot : public Imap4DovecotTest {
 protected:
  std::string other(const std::string& commands) {
    auto result = mivo_test::run_uid_flag_client(peer_->port(), peer_->user(), peer_->password(), commands);
    EXPECT_EQ(result.exit_code, 0) << result.err << result.error;
    return result.out;
  }

  // "UID FLAGS..." of every cached message, as the other client prints them.
  std::string cached() {
    std::ostringstream out;
    for (uint32_t n = 1; n <= stream_->nmsgs; ++n) {
      CACHE_ELEMENT* e = mail_elt(stream_, n);
      std::string flags;
      for (auto [field, name] : {std::pair{ELT_ANSWERED, "\\Answered"}, std::pair{ELT_DELETED, "\\Deleted"},
                                 std::pair{ELT_DRAFT, "\\Draft"}, std::pair{ELT_FLAGGED, "\\Flagged"},
                                 std::pair{ELT_SEEN, "\\Seen"}})
        if (elt_get(e, field)) flags += (flags.empty() ? "" : " ") + std::string(name);
      out << e->uid << " " << flags << "\n";
    }
    return out.str();
  }
};

TEST_F(ResyncFlagsDovecot, OnePassBringsTheServersFlagsToTheRightMessages) {
  DovecotOptions options;
  options.files = {{"", "inbox", mbox(6)}};
  start(options);
  ASSERT_NE(open("INBOX"), nullptr);
  ASSERT_EQ(stream_->nmsgs, 6u);
  mail_fetch_flag_data(stream_, "1:6", 0);
  for (uint32_t n = 1; n <= 6; ++n) ASSERT_EQ(mail_uid(stream_, n), n);
  // The cache as it was at the checkpoint, back online.
  mail_mark_checkpointed(stream_);
  stream_->checkpointed = 0;

  // Meanwhile: flags on 2 and 5, message 3 expunged (the server tells of it after the flags it
  // numbered before it), one new message.
  other("flag 2 \\Flagged\nflag 5 \\Answered\nflag 5 \\Seen\nexpunge 3\nappend\n");
  cb_.clear();
  EXPECT_EQ(playback_sync_cache(stream_), 1);

  // One command: the cached messages' UIDs and flags in one pass; no flag pass after it.
  std::vector<std::string> commands;
  for (const auto& e : cb_.of("trace"))
    if (e.text.rfind("A", 0) == 0 && e.text.find(" OK ") == std::string::npos) commands.push_back(e.text);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find("UID FETCH 1:6 (UID FLAGS)"), std::string::npos) << commands[0];

  // The cached messages, renumbered, hold the server's flags; the new one (no UID known yet)
  // is fetched with the list as new mail is.
  ASSERT_EQ(stream_->nmsgs, 6u);
  std::string server = other("dump\n");
  std::string ours = cached();
  EXPECT_EQ(ours.substr(0, ours.rfind("0 \n")), server.substr(0, server.rfind("7 ")));
  mail_clear_checkpointed(stream_);
}

TEST_F(ResyncFlagsDovecot, FlagsKeptFromThePassAreUsedOnceOnly) {
  DovecotOptions options;
  options.files = {{"", "inbox", mbox(3)}};
  start(options);
  ASSERT_NE(open("INBOX"), nullptr);
  mail_fetch_flag_data(stream_, "1:3", 0);
  for (uint32_t n = 1; n <= 3; ++n) mail_uid(stream_, n);
  mail_mark_checkpointed(stream_);
  stream_->checkpointed = 0;
  EXPECT_EQ(playback_sync_cache(stream_), 1);

  // A later change is seen by a later flag fetch: nothing from the pass is left over.
  other("flag 1 \\Flagged\n");
  cb_.clear();
  mail_fetch_flag_data(stream_, "1:3", 0);
  EXPECT_EQ(traced_containing("FETCH 1:3 FLAGS"), 1u);
  EXPECT_TRUE(elt_get(mail_elt(stream_, 1), ELT_FLAGGED));
  mail_clear_checkpointed(stream_);
}

}  // namespace
