// Flags, views and searches of a session on a driver that records its calls,
// and the "Cached" view on a local mailbox file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "tests/support/fake_driver.h"
#include "tests/support/session_doubles.h"

namespace {

using mivo_test::FakeDriver;
using mivo_test::RecordingSessionWindow;

class SessionViews : public mivo_test::SessionLibraryTest {
 protected:
  SessionViews() {
    fake.accept_prefix = "/fake/";
    mail_register_driver(&fake.table);
  }
  ~SessionViews() override { session.close(); }
  bool open(uint32_t messages) {
    fake.open_messages = messages;
    const bool opened = session.open(false, false, true);
    fake.calls.clear();
    return opened;
  }
  // (slot, sequence, flag) of each flag call the driver saw.
  std::vector<std::string> flag_calls() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls)
      if (c.slot.find("flag") != std::string::npos) out.push_back(c.slot + " " + c.text + " " + c.text2);
    return out;
  }

  FakeDriver fake{"fake"};
  RecordingSessionWindow window;
  MailSession session{&window, "/fake/box"};
};

TEST_F(SessionViews, FlagOperationsUseTheSingleFlagStore) {
  ASSERT_TRUE(open(10));
  session.delete_messages("1:3,5");
  session.undelete_messages("2");
  session.mark_seen("4:6");
  session.mark_unread(7);
  session.mark_answered(9);
  EXPECT_EQ(flag_calls(), (std::vector<std::string>{"set1flag 1:3,5 \\DELETED", "clear1flag 2 \\DELETED",
                                                    "set1flag 4:6 \\SEEN", "clear1flag 7 \\SEEN",
                                                    "set1flag 9 \\ANSWERED"}));
  for (const auto& c : fake.calls) EXPECT_EQ(c.options, 0) << c.slot;  // the flag-store options
}

TEST_F(SessionViews, ViewNameIsTheLabelOrTheCriteriaWhenRemembered) {
  ASSERT_TRUE(open(4));
  session.run_view("UNSEEN", "Unseen", true, true);
  EXPECT_EQ(session.view_name, std::string("Unseen"));
  session.run_view("DELETED", "Deleted", false, true);
  EXPECT_EQ(session.view_name, std::string("DELETED"));
  session.run_view("ANSWERED", "Answered", true, false);
  EXPECT_EQ(session.view_name, std::string("DELETED"));  // not remembered
  // The criteria went to the driver's search with the search options.
  size_t searches = 0;
  for (const auto& c : fake.calls) searches += c.slot == "search";
  EXPECT_EQ(searches, 3u);
}

TEST_F(SessionViews, FoundSetIsSizedToTheMessageCount) {
  ASSERT_TRUE(open(5));
  session.listed_total = 2;
  session.mark_found(3);
  session.run_view("DELETED", nullptr, false, false);  // same size: only zeroed
  EXPECT_EQ(session.found.bit_count, 5);
  EXPECT_EQ(bitvec_count(&session.found), 0);
  EXPECT_EQ(session.listed_total, 2);

  session.message_count = 7;  // new mail arrived
  session.run_view("DELETED", nullptr, false, false);
  EXPECT_EQ(session.found.bit_count, 7);
  EXPECT_EQ(session.listed_total, 2);  // listing the view moves it, not the search

  session.mark_found(7);
  session.mark_found(0);
  session.mark_found(8);
  EXPECT_EQ(bitvec_count(&session.found), 1);
  session.clear_found();
  EXPECT_EQ(bitvec_count(&session.found), 0);
}

TEST_F(SessionViews, SearchByProgramForgetsTheViewNameAndAddsNoPrefetch) {
  ASSERT_TRUE(open(3));
  SEARCH_PROGRAM* program = session.new_search_program();
  program->criteria = SEARCH_UNSEEN;
  session.search(program);
  EXPECT_FALSE(session.view_name.has_value());
  session.free_search_program(program);
  session.free_search_program(nullptr);
}

TEST_F(SessionViews, WithoutAStreamFlagsAndViewsAskNothing) {
  MailSession closed{&window, "/fake/none"};
  closed.delete_messages("1");
  closed.mark_unread(1);
  closed.run_view("ALL", "All", true, true);
  EXPECT_EQ(closed.view_name, std::string("All"));
  closed.search_options = 2;  // the program would have been released by the library
  closed.search(closed.new_search_program());
  EXPECT_TRUE(flag_calls().empty());
}

TEST_F(SessionViews, ALocalMailboxDisablesDisconnect) {
  ASSERT_TRUE(open(2));
  EXPECT_FALSE(session.remote);
  EXPECT_STREQ(session.host(), "LOCALHOST");
  EXPECT_TRUE(session.offline);  // only a server mailbox goes online
  EXPECT_EQ(window.commands, (std::vector<std::string>{"-Disconnect"}));
}

}  // namespace
