// The reply and forward commands' own rules, without a server: the mode a
// command's name asks for, the question before several messages, and the
// forward body's layout.
#include <gtest/gtest.h>

#include <string>

#include "shell/commands/forward_cmd.h"
#include "shell/commands/reply_cmd.h"

TEST(ReplyMode, TakenFromTheCommandNameComparedExactly) {
  struct Case {
    const char* name;
    bool to_all;
    bool include;
  };
  // An exact match is needed: "toall" differs only in case and "ToAllIncluded" adds a suffix, yet
  // both get the same all-false mode as the empty name.
  const Case cases[] = {
      {"ToSender", false, false},       {"ToAll", true, false},   {"ToSenderInclude", false, true},
      {"ToAllInclude", true, true},     {"toall", false, false},  {"ToAllIncluded", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    const ReplyMode mode = reply_mode_of(c.name);
    EXPECT_EQ(mode.to_all, c.to_all) << c.name;
    EXPECT_EQ(mode.include, c.include) << c.name;
    // A command built from the name must report the same to_all flag that reply_mode_of gives for
    // it.
    EXPECT_EQ(ReplyCmd(c.name, true, nullptr, nullptr).mode().to_all, c.to_all) << c.name;
  }
}

TEST(ReplyQuestion, JoinsTheTextTheCountAndMessagesWithBlanks) {
  // The count sits between the text and "messages?" with one blank on each side, so 12 gives
  // "forward 12 messages?".
  EXPECT_EQ(several_messages_question("Do you really want to reply to", 3),
            "Do you really want to reply to 3 messages?");
  EXPECT_EQ(several_messages_question("Do you really want to forward", 12), "Do you really want to forward 12 messages?");
}

TEST(ForwardBody, HeaderAndTextStandBetweenTheMarkerLines) {
  // The header is joined straight to the text; only the begin marker is followed by an empty line.
  EXPECT_EQ(forward_body("Subject: x\r\n\r\n", "text\r\n"),
            ">----------------Begin Forwarded Message----------------<\r\n\r\n"
            "Subject: x\r\n\r\ntext\r\n"
            ">----------------End Forwarded Message----------------<\r\n");
  // Empty header and text still give both markers and the empty line between them.
  EXPECT_EQ(forward_body("", ""),
            ">----------------Begin Forwarded Message----------------<\r\n\r\n"
            ">----------------End Forwarded Message----------------<\r\n");
}

TEST(ReplyCommands, WithoutAWindowOrSelectionTheyDoNothing) {
  ReplyCmd reply("ToSender", true, nullptr, nullptr);
  // With the two null pointers, doit still returns true.
  EXPECT_TRUE(reply.doit());
  ForwardCmd forward("Forward", true, nullptr, nullptr);
  EXPECT_TRUE(forward.doit());
}
