/*
 * Tests the search engine over a four-message mailbox held in memory. The Search fixture builds
 * the mailbox from sample() and runs criteria strings through hits(). hits() clears the recorded
 * callbacks before each search and collects the "searchhit" values, which are message numbers, or
 * UIDs when SE_UID is passed. The tests cover parsing of criteria strings and how each criterion
 * matches: flags, keywords, internal and sent dates, sizes, header fields, sets, OR and NOT. They
 * also check the searched bits, error reports for bad criteria, when a search is answered here or
 * passed to the driver's search, the checkpoint guard, and ownership of SE_FREE programs. The last
 * test covers the header line filter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "search_test_mailbox.h"
#include "tests/support/library_fixture.h"

namespace {

using namespace mivo_test;

// Builds Date, From, To and Subject lines, then the extra lines, which must each end in CR LF,
// then the blank line and the body.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body, const std::string& date = "Mon, 3 Nov 2025 09:00:00 +0000",
                    const std::string& extra = "") {
  return "Date: " + date + "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extra +
         "\r\n" + body;
}

std::vector<MemoryMessage> sample() {
  std::vector<MemoryMessage> m(4);
  m[0].text = message("Alice <alice@example.org>", "bob@example.com", "Lunch plans", "See you at noon.\r\n",
                      "Mon, 3 Nov 2025 09:00:00 +0000", "Cc: carol@example.net\r\nX-Tag: red\r\n");
  m[0].internal_date = "3-Nov-2025 09:00:00 +0000";
  m[0].seen = true;
  m[0].keywords = {"$Work"};
  m[1].text = message("Bob <bob@example.com>", "alice@example.org", "Re: Lunch plans", "Noon is fine.\r\n",
                      "Tue, 4 Nov 2025 10:00:00 +0000");
  m[1].internal_date = "4-Nov-2025 10:00:00 +0000";
  m[1].answered = true;
  m[1].flagged = true;
  m[1].keywords = {"$Work", "Later"};
  m[2].text = message("Dave <dave@example.com>", "team@example.com", "Report", "Numbers attached.\r\n",
                      "Wed, 5 Nov 2025 11:00:00 +0000", "X-Tag: blue\r\n");
  // Sent on the 5th but arrived on the 6th. Internal-date criteria and sent-date criteria
  // therefore disagree for this message, and SentDates relies on that.
  m[2].internal_date = "6-Nov-2025 11:00:00 +0000";
  m[2].deleted = true;
  m[2].recent = true;
  m[2].keywords = {"Later"};
  // An empty body and a Date that cannot be parsed, so every sent-date test fails for this
  // message.
  m[3].text = message("Erin <erin@example.com>", "bob@example.com", "Draft", "", "not a date");
  m[3].internal_date = "7-Nov-2025 12:00:00 +0000";
  m[3].draft = true;
  return m;
}

class Search : public LibraryTest {
 protected:
  MemoryMailbox box{sample(), {"$Work", "Later"}};

  // Clearing first keeps hits from earlier searches out of the result.
  std::vector<uint32_t> hits(const char* criteria, const char* charset = nullptr, long options = 0) {
    callbacks.clear();
    mail_search_by_criteria(box.stream(), criteria, charset, options);
    std::vector<uint32_t> out;
    for (const auto& e : callbacks.of("searchhit")) out.push_back(static_cast<uint32_t>(e.value));
    return out;
  }
};

using Hits = std::vector<uint32_t>;

TEST_F(Search, CriteriaTable) {
  // Dates are internal dates and BEFORE is strict. SINCE 4-Nov BEFORE 7-Nov therefore takes the
  // arrivals of the 4th and 6th (messages 2 and 3) and leaves out message 4, which arrived on the
  // 7th. "$work" finding $Work shows that keyword matching ignores case. The {6} literal supplies
  // exactly the six bytes "Report".
  struct Case { const char* criteria; Hits hits; } cases[] = {
      {"ALL", {1, 2, 3, 4}},
      {"SEEN", {1}},
      {"unseen", {2, 3, 4}},
      {"ANSWERED FLAGGED", {2}},
      {"UNANSWERED UNFLAGGED", {1, 3, 4}},
      {"DELETED", {3}},
      {"UNDELETED", {1, 2, 4}},
      {"RECENT", {3}},
      {"OLD", {1, 2, 4}},
      {"NEW", {3}},
      {"ALL DELETED", {3}},
      {"DELETED ALL", {3}},
      {"FROM alice", {1}},
      {"FROM \"Bob <bob\"", {2}},
      {"TO bob", {1, 4}},
      {"CC carol", {1}},
      {"BCC anyone", {}},
      {"SUBJECT lunch", {1, 2}},
      {"SUBJECT lunch SUBJECT re:", {2}},
      {"BODY noon", {1, 2}},
      {"TEXT red", {1}},       // in the header
      {"TEXT numbers", {3}},   // in the body
      {"KEYWORD $work", {1, 2}},
      {"KEYWORD $Work KEYWORD Later", {2}},
      {"UNKEYWORD Later", {1, 4}},
      // several unkeywords: any of them set fails the match
      {"UNKEYWORD $Work UNKEYWORD Later", {4}},
      {"BEFORE 4-Nov-2025", {1}},
      {"ON 4-Nov-2025", {2}},
      {"SINCE 6-Nov-2025", {3, 4}},
      {"SINCE 4-Nov-2025 BEFORE 7-Nov-2025", {2, 3}},
      {"SUBJECT {6}\r\nReport", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(c.criteria), c.hits) << c.criteria;
}

TEST_F(Search, HitsMarkTheSearchedBitOrReportUids) {
  hits("SEEN");
  EXPECT_EQ(elt_get(mail_elt(box.stream(), 1), ELT_SEARCHED), 1u);
  EXPECT_EQ(elt_get(mail_elt(box.stream(), 2), ELT_SEARCHED), 0u);
  // Message 2 is the only flagged message; with SE_UID its UID, 20, is reported instead of its
  // number.
  EXPECT_EQ(hits("FLAGGED", nullptr, SE_UID), Hits({20}));
  // the bits describe the last search only
  EXPECT_EQ(elt_get(mail_elt(box.stream(), 1), ELT_SEARCHED), 0u);
}

TEST_F(Search, UnknownCriteria) {
  // Each string is rejected with exactly one error report and no hits. The cases are an unknown
  // word, an unterminated quote, a bad date, a missing argument, day 0, a literal longer than the
  // text that follows, a literal shorter than the text that follows (leaving "def" as an unknown
  // word), and a literal length that overflows.
  const char* bad[] = {"ALL FOO", "SUBJECT \"unterminated", "SINCE notadate", "SUBJECT", "BEFORE 0-Jan-2025",
                       "SUBJECT {60}\r\nshort", "SUBJECT {3}\r\nabcdef", "SUBJECT {99999999999}\r\nx"};
  for (const char* criteria : bad) {
    EXPECT_TRUE(hits(criteria).empty()) << criteria;
    std::vector<std::string> errors = callbacks.reports(MM_ERROR);
    ASSERT_EQ(errors.size(), 1u) << criteria;
    EXPECT_TRUE(errors[0].starts_with("Unknown search criterion: ")) << errors[0];
  }
  // Parsing alone returns null on failure, and the report names the word that failed.
  SEARCH_PROGRAM* p = mail_read_search_criteria("ALL FOO");
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(callbacks.reported("Unknown search criterion: FOO", MM_ERROR));
}

TEST_F(Search, AllBitOnlyWhenAlone) {
  // ALL stays as the criterion only when nothing else is given; any other criterion replaces it,
  // whichever comes first.
  SEARCH_PROGRAM* p = mail_read_search_criteria("ALL ALL");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->criteria, SEARCH_ALL);
  mail_search_program_release(&p);
  p = mail_read_search_criteria("ALL DELETED");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->criteria, SEARCH_DELETED);
  mail_search_program_release(&p);
  p = mail_read_search_criteria("DELETED ALL");
  EXPECT_EQ(p->criteria, SEARCH_DELETED);
  mail_search_program_release(&p);
}

TEST_F(Search, SentDates) {
  SEARCH_PROGRAM* p = mail_search_program_create();
  const char* since = "4-Nov-2025";
  // Reads the date and advances the pointer past it. Sent dates come from the Date header, so
  // message 1 (3 Nov) fails the 4 Nov limit.
  ASSERT_TRUE(mail_read_criteria_date(&p->sent_since, &since));
  EXPECT_FALSE(mail_message_matches(box.stream(), 1, nullptr, p));
  EXPECT_TRUE(mail_message_matches(box.stream(), 2, nullptr, p));
  EXPECT_TRUE(mail_message_matches(box.stream(), 3, nullptr, p));
  EXPECT_FALSE(mail_message_matches(box.stream(), 4, nullptr, p));  // a date that does not parse fails
  // Zero switches the criterion off before the next one is tried.
  p->sent_since = 0;
  const char* on = "5-Nov-2025";
  ASSERT_TRUE(mail_read_criteria_date(&p->sent_on, &on));
  EXPECT_TRUE(mail_message_matches(box.stream(), 3, nullptr, p));  // sent the 5th, arrived the 6th
  mail_search_program_release(&p);
}

TEST_F(Search, SizesFetchFastDataWhenUnknown) {
  SEARCH_PROGRAM* p = mail_search_program_create();
  // Sizes are not known yet, so each message gets one fast fetch. The next checks make sure that
  // 150 splits the sample, with at least one message on each side.
  p->larger = 150;
  uint32_t n = 0;
  for (uint32_t i = 1; i <= 4; i++) n += mail_message_matches(box.stream(), i, nullptr, p);
  EXPECT_EQ(box.fast_fetches, 4);
  uint32_t above = 0;
  for (uint32_t i = 1; i <= 4; i++) above += mail_elt(box.stream(), i)->rfc822_size > 150;
  EXPECT_EQ(n, above);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 4u);
  p->larger = 0;
  p->smaller = 130;
  for (uint32_t i = 1; i <= 4; i++) EXPECT_EQ(mail_message_matches(box.stream(), i, nullptr, p), mail_elt(box.stream(), i)->rfc822_size < 130);
  // The second pass uses the sizes cached by the first pass and fetches nothing.
  EXPECT_EQ(box.fast_fetches, 4);  // sizes known now
  mail_search_program_release(&p);
}

TEST_F(Search, SetsHeadersOrAndNot) {
  SEARCH_PROGRAM* p = mail_search_program_create();
  // When both sets are given, a message has to be in both. Message 2 is inside the number range
  // but fails the UID set, while message 3 passes both.
  p->msgno = mail_search_set_create();
  p->msgno->first = 2;
  p->msgno->last = 4;
  p->uid = mail_search_set_create();
  p->uid->first = 30;
  EXPECT_FALSE(mail_message_matches(box.stream(), 2, nullptr, p));
  EXPECT_TRUE(mail_message_matches(box.stream(), 3, nullptr, p));
  mail_search_program_release(&p);

  p = mail_search_program_create();
  // The field name is lowercase and the text is uppercase, but they still match "X-Tag: blue", so
  // both are compared ignoring case.
  p->header = mail_search_header_create("x-tag");
  p->header->text = text_copy("BLUE");
  EXPECT_FALSE(mail_message_matches(box.stream(), 1, nullptr, p));
  EXPECT_TRUE(mail_message_matches(box.stream(), 3, nullptr, p));
  mail_search_program_release(&p);

  p = mail_search_program_create();
  // Checked case by case: message 1 is seen and not recent, so it matches. Message 3 is deleted
  // but recent, so NOT RECENT removes it. Messages 2 and 4 are neither seen nor deleted.
  p->or_list = mail_search_or_create();
  p->or_list->first->criteria = SEARCH_SEEN;
  p->or_list->second->criteria = SEARCH_DELETED;
  p->not_list = mail_search_not_create();
  p->not_list->pgm->criteria = SEARCH_RECENT;
  Hits got;
  for (uint32_t i = 1; i <= 4; i++)
    if (mail_message_matches(box.stream(), i, nullptr, p)) got.push_back(i);
  EXPECT_EQ(got, Hits({1}));
  mail_search_program_release(&p);
}

TEST_F(Search, UnknownCharsetFindsNothing) {
  // A charset the engine does not know finds nothing and reports an error, while us-ascii is
  // accepted. A search with no text criteria ignores the charset.
  EXPECT_TRUE(hits("SUBJECT lunch", "ISO-8859-1").empty());
  EXPECT_TRUE(callbacks.reported("Unknown character set ISO-8859-1", MM_ERROR));
  EXPECT_EQ(hits("SUBJECT lunch", "us-ascii"), Hits({1, 2}));
  EXPECT_EQ(hits("SEEN", "ISO-8859-1"), Hits({1}));  // no text comparison, no complaint
}

// Stands in for the driver's search. It counts the calls and keeps the last options, and it
// reports no hits.
int driver_searches = 0;
long driver_options = 0;
void counting_search(MAIL_STREAM*, const char*, SEARCH_PROGRAM*, long options) {
  driver_searches++;
  driver_options = options;
}

TEST_F(Search, HereOrThroughTheDriver) {
  box.table().search = counting_search;
  driver_searches = 0;
  // without cached short info only the ALL program is answered here
  EXPECT_EQ(hits("ALL").size(), 4u);
  EXPECT_EQ(driver_searches, 0);
  hits("FROM alice");
  EXPECT_EQ(driver_searches, 1);
  EXPECT_EQ(driver_options, SE_NOPREFETCH);
  // with every message's short info, FROM is answered here from the formatted from
  box.cache_short_info("shortinfo-");
  EXPECT_EQ(hits("FROM shortinfo-alice"), Hits({1}));
  EXPECT_EQ(driver_searches, 1);
  EXPECT_TRUE(box.stream()->search_locally);
  hits("BODY noon");
  EXPECT_EQ(driver_searches, 2);

  SEARCH_PROGRAM* p = mail_search_program_create();
  p->or_list = mail_search_or_create();
  const char* alice = "alice";
  const char* noon = "noon";
  mail_read_criteria_string(&p->or_list->first->from, &alice);
  mail_read_criteria_string(&p->or_list->second->body, &noon);
  // One branch of the OR needs the body, so the program as a whole cannot be answered here.
  EXPECT_FALSE(mail_search_is_local(p));
  callbacks.clear();
  mail_search_by_program(box.stream(), nullptr, p, SE_FREE);
  EXPECT_EQ(driver_searches, 3);
  EXPECT_EQ(driver_options, SE_FREE);  // the program path passes the options unchanged
  // the program was freed by the search (LeakSanitizer would report it otherwise)
}

TEST_F(Search, CheckpointGuardOnBothPaths) {
  box.table().search = counting_search;
  driver_searches = 0;
  // A checkpointed stream that is not recording refuses both paths with the same report, and the
  // driver is never called. The program from the second path is released by the test because
  // SE_FREE is not passed.
  box.stream()->checkpointed = 1;
  EXPECT_TRUE(hits("ALL").empty());
  EXPECT_TRUE(callbacks.reported("Checkpoint stream not opened for record!"));
  SEARCH_PROGRAM* p = mail_read_search_criteria("FROM x");
  callbacks.clear();
  mail_search_by_program(box.stream(), nullptr, p, 0);
  EXPECT_EQ(driver_searches, 0);
  EXPECT_TRUE(callbacks.reported("Checkpoint stream not opened for record!"));
  mail_search_program_release(&p);
  // Once recording is on, ALL is answered from the cache again.
  box.stream()->record_stream = 1;  // recording: answered from the cache again
  EXPECT_EQ(hits("ALL").size(), 4u);
}

// A program handed over with SE_FREE belongs to the search even when the
// search is refused; LeakSanitizer reports it when it is not freed.
TEST_F(Search, RefusedProgramSearchFreesTheProgramItWasGiven) {
  box.table().search = counting_search;
  struct Case {
    const char* what;
    bool checkpointed;
    bool driver;
  };
  // The search is refused in two ways: the stream is checkpointed, or there is no driver. In both,
  // the SE_FREE program is freed and no hit is reported.
  for (const Case& c : {Case{"checkpointed, not recording", true, true}, Case{"no driver", false, false}}) {
    SCOPED_TRACE(c.what);
    driver_searches = 0;
    box.stream()->checkpointed = c.checkpointed ? 1 : 0;
    box.stream()->driver = c.driver ? &box.table() : nullptr;
    callbacks.clear();
    mail_search_by_program(box.stream(), nullptr, mail_read_search_criteria("FROM alice"), SE_FREE);
    EXPECT_EQ(driver_searches, 0);
    EXPECT_TRUE(callbacks.of("searchhit").empty());
    EXPECT_EQ(callbacks.reported("Checkpoint stream not opened for record!"), c.checkpointed);
  }
  // Puts back the normal stream state before the fixture is torn down.
  box.stream()->checkpointed = 0;
  box.stream()->driver = &box.table();
}

TEST(HeaderFilter, KeepAndDrop) {
  const std::string header =
      "Subject: first part\r\n second part\r\nSubjectX: same prefix\r\nFrom: a@b\r\n"
      "Subj: shorter\r\nsubject:no blank\r\n\tcontinued\r\n\r\n";
  // A one-entry name list holding SUBJECT. A field matches only when its whole name is SUBJECT,
  // ignoring case, so "SubjectX" and "Subj" do not match. Continuation lines go with their field,
  // and the blank line that ends the header is kept.
  STRING_LIST name{};
  name.text = const_cast<char*>("SUBJECT");
  name.size = 7;
  std::string keep = header;
  uint32_t n = mail_filter_header_lines(keep.data(), static_cast<uint32_t>(keep.size()), &name, 0);
  EXPECT_EQ(keep.substr(0, n), "Subject: first part\r\n second part\r\nsubject:no blank\r\n\tcontinued\r\n\r\n");
  // The filter writes a NUL right after the kept text.
  EXPECT_EQ(keep[n], '\0');
  std::string drop = header;
  // FH_NOT keeps every field except the named ones.
  n = mail_filter_header_lines(drop.data(), static_cast<uint32_t>(drop.size()), &name, FH_NOT);
  EXPECT_EQ(drop.substr(0, n), "SubjectX: same prefix\r\nFrom: a@b\r\nSubj: shorter\r\n\r\n");
  std::string lf = "From: x\nSubject: y\n z\n\n";
  // LF-only line ends are handled the same way as CR LF.
  n = mail_filter_header_lines(lf.data(), static_cast<uint32_t>(lf.size()), &name, 0);
  EXPECT_EQ(lf.substr(0, n), "Subject: y\n z\n\n");
  // a field name longer than any work area is compared in place
  std::string longname = std::string(5000, 'N') + ": v\r\nSubject: s\r\n";
  n = mail_filter_header_lines(longname.data(), static_cast<uint32_t>(longname.size()), &name, 0);
  EXPECT_EQ(longname.substr(0, n), "Subject: s\r\n");
}

}  // namespace
