/*
 * Tests that the fetch, copy, check and append entry points pass message numbers, option bits and
 * texts on to the stream's driver. FT_RESETCOUNT puts a resetcount call before a header, text or
 * body fetch. A checkpointed stream that is not recording is refused, with one report per call and
 * no driver call. Message numbers out of range end the program unless FT_UID is given. Append
 * picks its driver by the mailbox name, falling back to the default prototype when no stream is
 * given.
 */
#include "mailaccess/core/fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/extension.h"
#include "tests/support/fake_stream.h"

namespace {

using mivo_test::FakeDriver;
using mivo_test::FakeStreamTest;

// The report each refused call on a checkpointed stream makes.
const char* const checkpoint_refusal = "Checkpoint stream not opened for record!";

class FetchDispatch : public FakeStreamTest {
 protected:
  // Every dispatch test has messages 1 to 3.
  FetchDispatch() { open(3); }
  // The driver slot names called, in order.
  std::vector<std::string> slots() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls) out.push_back(c.slot);
    return out;
  }
};

TEST_F(FetchDispatch, TextsComeFromTheDriver) {
  uint32_t length = 0;
  // The driver's own text and length are returned.
  EXPECT_EQ(std::string(mail_fetchheader(stream, 2, nullptr, &length, 0)), fake.header);
  EXPECT_EQ(length, fake.header.size());
  EXPECT_EQ(std::string(mail_fetchtext(stream, 3, &length, 0x8)), fake.text);
  // Only fetchbody sets body_fetch_pending.
  EXPECT_EQ(stream->body_fetch_pending, 0u);
  EXPECT_EQ(std::string(mail_fetchbody(stream, 1, "1.2", &length, 0)), fake.body_part);
  EXPECT_EQ(stream->body_fetch_pending, 1u);
  ASSERT_EQ(slots(), (std::vector<std::string>{"fetchheader", "fetchtext", "fetchbody"}));
  EXPECT_EQ(fake.calls[0].msgno, 2u);
  EXPECT_EQ(fake.calls[1].options, 0x8);  // other bits go to the driver as they are
  EXPECT_EQ(fake.calls[2].text, "1.2");
}

TEST_F(FetchDispatch, ResetCountComesFirstWhenAsked) {
  mail_fetchheader(stream, 1, nullptr, nullptr, FT_RESETCOUNT);
  mail_fetchtext(stream, 1, nullptr, FT_RESETCOUNT);
  mail_fetchbody(stream, 1, "1", nullptr, FT_RESETCOUNT);
  mail_fetchstructure_full(stream, 1, nullptr, FT_RESETCOUNT);  // structure does not reset
  EXPECT_EQ(slots(), (std::vector<std::string>{"resetcount", "fetchheader", "resetcount", "fetchtext",
                                               "resetcount", "fetchbody", "fetchstructure"}));
}

TEST_F(FetchDispatch, StructureAndEnvelope) {
  ENVELOPE env{};
  BODY body{};
  fake.envelope = &env;
  fake.body = &body;
  BODY* out = nullptr;
  EXPECT_EQ(mail_fetchstructure_full(stream, 2, &out, 0), &env);
  // The body comes back through the out-parameter, the envelope as the result.
  EXPECT_EQ(out, &body);
  EXPECT_EQ(mail_fetchenvelope_full(stream, 3, 0), &env);
  // With no fetchenvelope slot, the result is null and nothing is called; the one recorded call is
  // from the line before.
  fake.table.fetchenvelope = nullptr;
  EXPECT_EQ(mail_fetchenvelope_full(stream, 3, 0), nullptr);
  EXPECT_EQ(fake.count("fetchenvelope"), 1u);
}

TEST_F(FetchDispatch, UidNumbersSkipTheMessageNumberCheck) {
  uint32_t length = 0;
  EXPECT_EQ(std::string(mail_fetchtext(stream, 4000, &length, FT_UID)), fake.text);
  EXPECT_EQ(fake.calls.back().msgno, 4000u);
  EXPECT_EQ(fake.calls.back().options, FT_UID);
  mail_fetchstructure_full(stream, 0, nullptr, FT_UID);
  EXPECT_EQ(fake.count("fetchstructure"), 1u);
}

TEST_F(FetchDispatch, CheckpointedStreamIsRefusedEverywhere) {
  // Checkpointed, but not a recording stream.
  stream->checkpointed = 1;
  uint32_t length = 99;
  // The body starts non-null so the test can see it reset to null.
  BODY* body = reinterpret_cast<BODY*>(1);
  SHORT_INFO info{};
  EXPECT_STREQ(mail_fetchheader(stream, 1, nullptr, &length, 0), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(mail_fetchtext(stream, 1, &length, 0), "");
  EXPECT_STREQ(mail_fetchbody(stream, 1, "1", &length, 0), "");
  EXPECT_EQ(mail_fetchstructure_full(stream, 1, &body, 0), nullptr);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(mail_fetchenvelope_full(stream, 1, 0), nullptr);
  EXPECT_EQ(mail_fetch_fast_data(stream, "1:3", 0), 0);
  EXPECT_EQ(mail_fetch_flag_data(stream, "1:3", 0), 0);
  EXPECT_EQ(mail_copy_messages(stream, "1", "/fake/other", 0), 0);
  mail_check_mailbox(stream);
  mail_expunge_deleted(stream);
  EXPECT_EQ(mail_fetchshort(stream, 1, &info, 0), 0);
  EXPECT_EQ(mail_version_handshake(stream), 0);
  EXPECT_TRUE(fake.calls.empty());
  // Twelve refusals, one for each call from the header fetch through the version handshake.
  EXPECT_EQ(callbacks.reports(MM_ERROR), std::vector<std::string>(12, checkpoint_refusal));
  // Even a bad message number is refused quietly: nothing reaches the number check.
  EXPECT_STREQ(mail_fetchtext(stream, 0, &length, 0), "");
}

TEST_F(FetchDispatch, RecordingStreamGoesThrough) {
  stream->checkpointed = 1;
  // Marked as recording, so a checkpointed stream still reaches the driver.
  stream->record_stream = 1;
  mail_fetchtext(stream, 1, nullptr, 0);
  mail_check_mailbox(stream);
  EXPECT_EQ(mail_copy_messages(stream, "1:2", "/fake/other", CP_MOVE), 1);
  EXPECT_EQ(slots(), (std::vector<std::string>{"fetchtext", "check", "copy"}));
  EXPECT_EQ(fake.calls[2].text, "1:2");
  EXPECT_EQ(fake.calls[2].text2, "/fake/other");
  EXPECT_EQ(fake.calls[2].options, CP_MOVE);
  EXPECT_TRUE(callbacks.reports().empty());
}

using FetchDeathTest = FetchDispatch;

// With three messages, 0 and 4 are both out of range, and each message names the function.
TEST_F(FetchDeathTest, BadMessageNumbersAreFatal) {
  uint32_t length = 0;
  SHORT_INFO info{};
  EXPECT_DEATH(mail_fetchstructure_full(stream, 0, nullptr, 0), "Bad msgno in mail_fetchstructure_full");
  EXPECT_DEATH(mail_fetchenvelope_full(stream, 4, 0), "Bad msgno in mail_fetchenvelope_full");
  EXPECT_DEATH(mail_fetchheader(stream, 4, nullptr, &length, 0), "Bad msgno in mail_fetchheader");
  EXPECT_DEATH(mail_fetchtext(stream, 0, &length, 0), "Bad msgno in mail_fetchtext");
  EXPECT_DEATH(mail_fetchbody(stream, 4, "1", &length, 0), "Bad msgno in mail_fetchbody");
  EXPECT_DEATH(mail_fetchshort(stream, 4, &info, 0), "Bad msgno in mail_fetchshort");
  EXPECT_DEATH(mail_uid(stream, 0), "Bad msgno in mail_uid");
  EXPECT_DEATH(mail_uid(stream, 4), "Bad msgno in mail_uid");
}

TEST_F(FetchDispatch, Uids) {
  // The elements carry UIDs 101 to 103.
  for (uint32_t i = 1; i <= 3; ++i) mail_elt(stream, i)->uid = 100 + i;
  // The driver's uid slot answers 7 for message 2; message 1 still gives its element's 101.
  fake.uids = {{2, 7}};
  EXPECT_EQ(mail_uid(stream, 1), 101u);
  EXPECT_EQ(mail_uid(stream, 2), 7u);
  EXPECT_EQ(mail_msgno_for_uid(stream, 103), 3u);
  // The lookup uses the UID the driver gives, so 102 on message 2's element is not found.
  EXPECT_EQ(mail_msgno_for_uid(stream, 102), 0u);
  fake.table.uid = nullptr;  // no uid operation: the element's
  EXPECT_EQ(mail_uid(stream, 2), 102u);
  stream->driver = nullptr;
  // With no driver, the UID is 0.
  EXPECT_EQ(mail_uid(stream, 2), 0u);
  stream->driver = &fake.table;
}

TEST_F(FetchDispatch, FastDataIsTheCachedHeader) {
  // Message 1 has no cached header yet.
  EXPECT_EQ(mail_has_fast_data(stream, 1), 0);
  mail_elt(stream, 1)->header = text_copy("Subject: x\r\n\r\n");
  EXPECT_EQ(mail_has_fast_data(stream, 1), 1);
  fake.table.flags |= DR_LOCAL;
  // A local driver counts as having fast data even without a cached header.
  EXPECT_EQ(mail_has_fast_data(stream, 2), 1);
  fake.table.flags &= ~DR_LOCAL;
}

TEST_F(FetchDispatch, ListSubject) {
  char buffer[16];
  // Filled with 'z' so the test can see where the result is terminated.
  std::memset(buffer, 'z', sizeof buffer);
  // No subject gives a single space.
  EXPECT_STREQ(mail_list_subject(buffer, stream, 1, 10), " ");
  LONG_CACHE_ELEMENT* lelt = mail_lelt(stream, 2);
  lelt->env = mail_envelope_create();
  lelt->env->subject = text_copy("From the envelope, long");
  // The envelope's subject is cut to the width of 10.
  EXPECT_STREQ(mail_list_subject(buffer, stream, 2, 10), "From the e");
  lelt->short_info.subject = text_copy("Short");
  // The short info's subject is used before the envelope's.
  EXPECT_STREQ(mail_list_subject(buffer, stream, 2, 10), "Short");
  EXPECT_EQ(buffer[10], '\0');
}

TEST_F(FetchDispatch, FetchShortTellsWhetherTheDateArrived) {
  SHORT_INFO info{};
  // The result is 0 while the driver leaves the date null.
  EXPECT_EQ(mail_fetchshort(stream, 2, &info, 0), 0);
  EXPECT_EQ(fake.calls.back().slot, "fetchinfo");
  EXPECT_EQ(fake.calls.back().msgno, 2u);
  // This fetchinfo fills in the date, so the result becomes 1.
  fake.table.fetchinfo = [](MAIL_STREAM*, uint32_t, SHORT_INFO* i, long) {
    i->date = text_copy("1-Mar-1997");
  };
  EXPECT_EQ(mail_fetchshort(stream, 2, &info, 0), 1);
  // Frees the date this fetchinfo made.
  mail_short_info_release(&info);
}

class Append : public FakeStreamTest {
 protected:
  // A second driver takes names under /other/, so append has two drivers to choose from.
  Append() {
    other.accept_prefix = "/other/";
    mail_register_driver(&other.table);
    open(1);
  }
  FakeDriver other{"other"};
  TEXT_SOURCE message{};
};

TEST_F(Append, GoesThroughTheDriverThatTakesTheName) {
  // With no stream, the driver that takes the name gets the name and the flags.
  EXPECT_EQ(mail_append_message(nullptr, "/other/box", "(\\Seen)", "1-Mar-1997", &message), 1);
  ASSERT_EQ(other.count("append"), 1u);
  EXPECT_EQ(other.of("append")[0].text, "/other/box");
  EXPECT_EQ(other.of("append")[0].text2, "(\\Seen)");
  // With a stream on the matching driver, a resetcount comes before the append.
  EXPECT_EQ(mail_append_message(stream, "/fake/box2", nullptr, nullptr, &message), 1);
  EXPECT_EQ(fake.count("resetcount"), 1u);
  EXPECT_EQ(fake.count("append"), 1u);
  // The driver's answer of 0 is passed through.
  fake.long_answer = 0;
  EXPECT_EQ(mail_append_message(stream, "/fake/box2", nullptr, nullptr, &message), 0);
}

TEST_F(Append, AStreamOnAnotherDriverIsRefusedQuietly) {
  // The stream's driver does not take this name, so nothing is appended or reported.
  EXPECT_EQ(mail_append_message(stream, "/other/box", nullptr, nullptr, &message), 0);
  EXPECT_EQ(other.count("append"), 0u);
  EXPECT_TRUE(callbacks.reports().empty());
}

TEST_F(Append, ANameNoDriverTakesIsReported) {
  EXPECT_EQ(mail_append_message(stream, "/nowhere/box", nullptr, nullptr, &message), 0);
  EXPECT_TRUE(callbacks.reported("Can't append to mailbox /nowhere/box: no such mailbox", MM_ERROR));
}

TEST_F(Append, WithoutAStreamTheDefaultFormatIsTried) {
  MAIL_STREAM* prototype = os_default_prototype();
  MAIL_DRIVER* saved = prototype->driver;
  // The prototype's driver is swapped here and put back at the end, so other tests see the
  // default.
  prototype->driver = &other.table;
  // No driver takes the name, so the default prototype's driver is tried. It succeeds, but a
  // notice and a warning are reported.
  EXPECT_EQ(mail_append_message(nullptr, "/nowhere/box", nullptr, nullptr, &message), 1);
  EXPECT_EQ(other.count("append"), 1u);
  EXPECT_EQ(callbacks.count("notice"), 1u);
  EXPECT_TRUE(callbacks.reported("Append validity confusion", MM_WARNING));
  other.long_answer = 0;
  callbacks.clear();
  // When that default fails too, the name is reported as no such mailbox.
  EXPECT_EQ(mail_append_message(nullptr, "/nowhere/box", nullptr, nullptr, &message), 0);
  EXPECT_TRUE(callbacks.reported("Can't append to mailbox /nowhere/box: no such mailbox", MM_ERROR));
  prototype->driver = saved;
}

}  // namespace
