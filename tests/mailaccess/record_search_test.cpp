// Searching a disconnected stream's cache, and the status of a local mailbox
// asked while disconnected.
#include <gtest/gtest.h>

#include <functional>

#include "mailaccess/core/fetch.h"
#include "mailaccess/core/search.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "tests/mailaccess/record_test_fixture.h"

namespace mivo_test {
namespace {

// The year is stored as an offset from ELT_BASE_YEAR.
void set_date(CACHE_ELEMENT* elt, uint32_t day, uint32_t month, uint32_t year) {
  elt_set(elt, ELT_DAY, day);
  elt_set(elt, ELT_MONTH, month);
  elt_set(elt, ELT_YEAR, year - ELT_BASE_YEAR);
}

// A recording stream of four messages whose cache is shaped so that each criterion picks out
// different messages.
class RecordSearchTest : public RecordTest {
 protected:
  // 1: seen, $Work, 14 Dec 2026, subject "Hello world". 2: flagged, size
  // unknown, no internal date. 3: deleted, 1 Jan 2020, no envelope, short-info
  // subject "Hello short". 4: 1 Jun 2024, from Carol.
  void SetUp() override {
    // Gives UIDs 10 to 40, sizes 100 to 400, headers "Subject: message n" and "From: a@b", and
    // bodies "text of message n".
    recording(4);
    CACHE_ELEMENT* one = mail_elt(stream, 1);
    elt_set(one, ELT_SEEN, 1);
    // Bit 0x1 is the first user-flag name, "$Work".
    one->user_flags = 0x1;
    set_date(one, 14, 12, 2026);
    mail_lelt(stream, 1)->env = mail_envelope_create();
    mail_lelt(stream, 1)->env->subject = text_copy("Hello world");
    CACHE_ELEMENT* two = mail_elt(stream, 2);
    elt_set(two, ELT_FLAGGED, 1);
    // A size of 0 is treated as unknown: "smaller 250" does not pick message 2.
    two->rfc822_size = 0;
    mail_lelt(stream, 2)->env = mail_envelope_create();
    mail_lelt(stream, 2)->env->subject = text_copy("other");
    CACHE_ELEMENT* three = mail_elt(stream, 3);
    elt_set(three, ELT_DELETED, 1);
    set_date(three, 1, 1, 2020);
    mail_lelt(stream, 3)->short_info.subject = text_copy("Hello short");
    set_date(mail_elt(stream, 4), 1, 6, 2024);
    ENVELOPE* env = mail_lelt(stream, 4)->env = mail_envelope_create();
    env->from = mail_address_create();
    env->from->personal = text_copy("Carol Long");
    env->from->mailbox = text_copy("carol");
    env->from->host = text_copy("example.org");
  }

  // Parses the text criteria, searches the cache and returns the values of the "searchhit"
  // callbacks in order. These are message numbers, or UIDs with SE_UID. A parse failure fails the
  // test and returns nothing.
  std::vector<long> hits(const char* criteria, const char* charset = nullptr, long options = 0) {
    callbacks.clear();
    SEARCH_PROGRAM* program = mail_read_search_criteria(criteria);
    EXPECT_NE(program, nullptr) << criteria;
    if (!program) return {};
    record_search(stream, charset, program, options);
    mail_search_program_release(&program);
    std::vector<long> out;
    for (const CallbackEvent& e : callbacks.of("searchhit")) out.push_back(e.value);
    return out;
  }
};

// Text criteria and the message numbers they should hit, in ascending order.
struct SearchCase {
  const char* criteria;
  std::vector<long> hits;
};

// Message 2 has no internal date, so every date criterion skips it. KEYWORD compares
// case-insensitively, so "$work" finds message 1, and "Later" finds nothing because no message has
// bit 0x2. SUBJECT finds message 3 through its short-info subject, having no envelope. FROM
// matches the mailbox or the host.
TEST_F(RecordSearchTest, CriteriaAnsweredFromTheCache) {
  const SearchCase cases[] = {
      {"ALL", {1, 2, 3, 4}},
      {"SINCE 1-Jan-2000", {1, 3, 4}},  // a message without an internal date has none
      {"BEFORE 1-Jan-2030", {1, 3, 4}},
      {"ON 1-Jun-2024", {4}},
      {"KEYWORD $work", {1}},
      {"UNKEYWORD $Work", {2, 3, 4}},
      {"KEYWORD Later", {}},
      {"SUBJECT hello", {1, 3}},
      {"FROM carol", {4}},
      {"FROM example.org", {4}},
      {"BODY \"message 2\"", {2}},
      {"TEXT \"message 3\"", {3}},
      {"SEEN UNDELETED", {1}},
  };
  for (const SearchCase& c : cases) EXPECT_EQ(hits(c.criteria), c.hits) << c.criteria;

  // Criteria the text parser does not read, set on the program directly.
  struct ProgramCase {
    // Label printed when the case fails.
    const char* name;
    // Sets the criterion directly on a fresh program.
    std::function<void(SEARCH_PROGRAM*)> set;
    std::vector<long> hits;
  };
  // Every cached header holds "From: a@b", so the header case hits all four. UID 20 to 30 covers
  // messages 2 and 3. A reversed range, 3 to 2, still covers both, and FLAGGED then keeps message
  // 2.
  const ProgramCase programs[] = {
      {"smaller 250", [](SEARCH_PROGRAM* p) { p->smaller = 250; }, {1}},  // an unknown size is no size
      {"larger 50", [](SEARCH_PROGRAM* p) { p->larger = 50; }, {1, 3, 4}},
      {"header From a@b",
       [](SEARCH_PROGRAM* p) {
         p->header = mail_search_header_create("From");
         p->header->text = text_copy("a@b");
       },
       {1, 2, 3, 4}},
      {"uid 20:30",
       [](SEARCH_PROGRAM* p) {
         p->uid = mail_search_set_create();
         p->uid->first = 20;
         p->uid->last = 30;
       },
       {2, 3}},
      {"2:3 flagged",
       [](SEARCH_PROGRAM* p) {
         p->msgno = mail_search_set_create();
         p->msgno->first = 3;
         p->msgno->last = 2;
         p->criteria = SEARCH_FLAGGED;
       },
       {2}},
  };
  for (const ProgramCase& c : programs) {
    callbacks.clear();
    SEARCH_PROGRAM* program = mail_search_program_create();
    c.set(program);
    record_search(stream, nullptr, program, 0);
    mail_search_program_release(&program);
    std::vector<long> found;
    for (const CallbackEvent& e : callbacks.of("searchhit")) found.push_back(e.value);
    EXPECT_EQ(found, c.hits) << c.name;
  }
  EXPECT_EQ(records(), "");  // a body search marks nothing \Seen
  EXPECT_FALSE(flag(2, ELT_SEEN));
}

// A body not in the cache cannot be searched: a TEXT search counts it as a
// hit (it may hold the text), while an empty body that is cached does not match.
TEST_F(RecordSearchTest, TextSearchCountsAnUncachedBodyAsAHit) {
  // Message 4 keeps no cached body at all.
  os_free(&mail_elt(stream, 4)->body_text);
  mail_elt(stream, 4)->body_size = 0;
  // Message 2 instead caches an empty body, which is searched and fails to match.
  os_free(&mail_elt(stream, 2)->body_text);
  mail_elt(stream, 2)->body_text = text_copy("");
  mail_elt(stream, 2)->body_size = 0;
  // Only the uncached body counts as a hit for text found nowhere else.
  EXPECT_EQ(hits("TEXT nowhere"), (std::vector<long>{4}));
  EXPECT_EQ(hits("TEXT \"message 3\""), (std::vector<long>{3, 4}));
}

// UTF-8 is refused with an MM_ERROR report and no hits, while us-ascii searches normally.
TEST_F(RecordSearchTest, UnknownCharsetMatchesNothing) {
  EXPECT_EQ(hits("SUBJECT hello", "UTF-8"), std::vector<long>{});
  EXPECT_TRUE(callbacks.reported("Unknown character set UTF-8", MM_ERROR));
  EXPECT_EQ(hits("SUBJECT hello", "us-ascii"), (std::vector<long>{1, 3}));
}

// Hits by message number set ELT_SEARCHED on messages 1 and 3. A UID search reports 10 and 30,
// clears the old marks and sets none.
TEST_F(RecordSearchTest, HitsAreMarkedOrReportedByUid) {
  hits("SUBJECT hello");
  std::vector<bool> marked;
  for (uint32_t i = 1; i <= 4; ++i) marked.push_back(flag(i, ELT_SEARCHED));
  EXPECT_EQ(marked, (std::vector<bool>{true, false, true, false}));
  // A new search clears the marks of the last one; by UID none is set.
  EXPECT_EQ(hits("SUBJECT hello", nullptr, SE_UID), (std::vector<long>{10, 30}));
  for (uint32_t i = 1; i <= 4; ++i) EXPECT_FALSE(flag(i, ELT_SEARCHED));
}

// Message 1 is seen but neither flagged nor deleted, so it fails the second pair. Message 3 is
// deleted but neither seen nor flagged, so it fails the first. Only message 2 passes both pairs,
// until marking it answered excludes it through the NOT list.
TEST_F(RecordSearchTest, EveryNodeOfTheOrListAndTheNotListCounts) {
  // (SEEN or FLAGGED) and (FLAGGED or DELETED) and not ANSWERED
  SEARCH_PROGRAM* program = mail_search_program_create();
  program->or_list = mail_search_or_create();
  program->or_list->first->criteria = SEARCH_SEEN;
  program->or_list->second->criteria = SEARCH_FLAGGED;
  program->or_list->next = mail_search_or_create();
  program->or_list->next->first->criteria = SEARCH_FLAGGED;
  program->or_list->next->second->criteria = SEARCH_DELETED;
  program->not_list = mail_search_not_create();
  program->not_list->pgm->criteria = SEARCH_ANSWERED;
  std::vector<int> matches;
  for (uint32_t i = 1; i <= 4; ++i) matches.push_back(record_message_matches(stream, i, nullptr, program));
  EXPECT_EQ(matches, (std::vector<int>{0, 1, 0, 0}));
  elt_set(mail_elt(stream, 2), ELT_ANSWERED, 1);
  EXPECT_EQ(record_message_matches(stream, 2, nullptr, program), 0);
  mail_search_program_release(&program);
}

TEST_F(RecordSearchTest, ALongAddressListIsSearchedWhole) {
  ENVELOPE* env = mail_lelt(stream, 4)->env;
  ADDRESS** tail = &env->to;
  // Chains 2000 To addresses through a tail pointer, so the sought address is the last of them.
  for (int i = 0; i < 2000; ++i) {
    *tail = mail_address_create();
    (*tail)->mailbox = text_copy(("user" + std::to_string(i)).c_str());
    (*tail)->host = text_copy("example.org");
    tail = &(*tail)->next;
  }
  EXPECT_EQ(hits("TO user1999@example.org"), (std::vector<long>{4}));
}

// The first message's "Status: RO" makes it read, so one of two is unseen. The reported flags omit
// SA_CHECKSUM and the checksum stays 0. Remote names and missing files give 0.
TEST_F(RecordSearchTest, StatusOfALocalMailboxLeavesTheChecksumOut) {
  // Registers the local drivers so the temporary file can be opened as a mailbox.
  mail_register_driver(&berkeley_driver);
  mail_register_driver(&dummy_driver);
  std::string box = dir.file("saved");
  write_file(box,
             "From a@b Mon Dec 14 09:00:00 2026\nSubject: one\nStatus: RO\n\nfirst\n\n"
             "From c@d Mon Dec 14 09:01:00 2026\nSubject: two\n\nsecond\n");
  callbacks.clear();
  ASSERT_EQ(record_status(stream, box.c_str(), SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT | SA_CHECKSUM, nullptr), 1);
  std::vector<CallbackEvent> status = callbacks.of("folderstatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].text, box);
  EXPECT_EQ(status[0].status.flags, uint32_t(SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT));
  EXPECT_EQ(status[0].status.messages, 2u);
  EXPECT_EQ(status[0].status.unseen, 1u);
  EXPECT_GE(status[0].status.uidnext, 3u);
  EXPECT_EQ(status[0].status.checksum, 0u);
  EXPECT_FALSE(callbacks.reported("record_checksum: Checksum called while recording"));
  // A remote name has no local status.
  EXPECT_EQ(record_status(stream, "{h}Other", SA_MESSAGES, nullptr), 0);
  EXPECT_EQ(record_status(stream, dir.file("missing").c_str(), SA_MESSAGES, nullptr), 0);
}

}  // namespace
}  // namespace mivo_test
