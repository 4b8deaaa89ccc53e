// Evaluation pieces: the program the IMAP4 strategy builds, the criteria
// reader, the refusal of IMAP4-only predicates elsewhere, the simple views by
// name, and the steps of the message list's re-filtering.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_date_words.h"
#include "msgwindows/search/language/search_filter.h"
#include "tests/search/search_test_target.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

// Unpacks the day, month and year fields of a packed date into day-month-year numbers, so the key
// for 5 December 1997 reads "5-12-1997"; 0 gives an empty text.
std::string date_text(uint16_t key) {
  if (!key) return "";
  return std::to_string(key & 0x1f) + "-" + std::to_string((key >> 5) & 0xf) + "-" + std::to_string((key >> 9) + 1969);
}

// The program in a fixed order of its parts, for comparing shapes.
std::string describe(const SEARCH_PROGRAM* p) {
  if (!p) return "<null>";
  std::string out;
  // Joins the parts with single blanks and puts no blank before the first.
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  static const struct {
    uint32_t bit;
    const char* name;
  } flags[] = {{SEARCH_ANSWERED, "ANSWERED"}, {SEARCH_UNANSWERED, "UNANSWERED"}, {SEARCH_DELETED, "DELETED"},
               {SEARCH_UNDELETED, "UNDELETED"}, {SEARCH_FLAGGED, "FLAGGED"},      {SEARCH_UNFLAGGED, "UNFLAGGED"},
               {SEARCH_RECENT, "RECENT"},     {SEARCH_OLD, "OLD"},               {SEARCH_SEEN, "SEEN"},
               {SEARCH_UNSEEN, "UNSEEN"}};
  for (const auto& f : flags)
    if (p->criteria & f.bit) add(f.name);
  const struct {
    const char* name;
    const STRING_LIST* list;
  } strings[] = {{"FROM", p->from}, {"TO", p->to},       {"CC", p->cc},           {"SUBJECT", p->subject},
                 {"TEXT", p->text}, {"BODY", p->body},   {"KEYWORD", p->keyword}, {"BCC", p->bcc}};
  for (const auto& s : strings)
    for (const STRING_LIST* l = s.list; l; l = l->next) add(std::string(s.name) + " " + l->text);
  for (const SEARCH_HEADER* h = p->header; h; h = h->next) add(std::string("HEADER ") + h->line + " " + h->text);
  if (p->since) add("SINCE " + date_text(p->since));
  if (p->before) add("BEFORE " + date_text(p->before));
  if (p->on) add("ON " + date_text(p->on));
  if (p->sent_on) add("SENTON " + date_text(p->sent_on));
  if (p->larger) add("LARGER " + std::to_string(p->larger));
  for (const SEARCH_SET* s = p->msgno; s; s = s->next)
    add("#" + std::to_string(s->first) + (s->last ? ":" + std::to_string(s->last) : ""));
  for (const SEARCH_OR* o = p->or_list; o; o = o->next) add("OR(" + describe(o->first) + ")(" + describe(o->second) + ")");
  for (const SEARCH_NOT* n = p->not_list; n; n = n->next) add("NOT(" + describe(n->pgm) + ")");
  return out;
}

class SearchEval : public mivo_test::SessionLibraryTest {
 protected:
  // The program of an expression, described; the session needs no stream for it.
  std::string program_of(const char* expression) {
    MailSession session(&window, "{127.0.0.1:1}INBOX");
    SearchFilter filter(&session, nullptr);
    filter.set_expression(expression);
    EXPECT_TRUE(filter.parse()) << expression << ": " << filter.error_box_text();
    FilterTermList terms = filter.take_terms();
    SEARCH_PROGRAM* program = filter.build_search_program(terms.get());
    std::string text = describe(program);
    session.free_search_program(program);
    return text;
  }

  // Writes four messages numbered 1 to 4. Odd n (messages 2 and 4) gets Status RO and is seen, and
  // even n gets O and is unseen. Message 2 alone has a Sender line, and message 4 alone is deleted
  // through X-Status D.
  std::string local_mailbox() {
    const std::string path = dir.path() + "/box.mbox";
    std::ofstream out(path, std::ios::binary);
    const char* const subjects[] = {"one", "two", "three", "four"};
    for (int n = 0; n < 4; ++n) {
      out << "From a@example.org Tue Dec 15 12:00:00 2026\nFrom: A <a@example.org>\nTo: b@example.org\n"
          << "Subject: " << subjects[n] << "\nDate: Tue, 15 Dec 2026 12:00:00 +0000\n"
          << (n == 1 ? "Sender: lists@example.org\n" : "") << "Status: " << (n % 2 ? "RO" : "O") << "\n"
          << (n == 3 ? "X-Status: D\n" : "") << "\nBody " << n << ".\n\n";
    }
    return path;
  }

  mivo_test::RecordingSessionWindow window;
  mivo_test::TempDir dir;
};

TEST_F(SearchEval, TheProgramFollowsTheExpressionLeftToRight) {
  // Field values are upper-cased, and a '~' before a group becomes a NOT over that group's
  // program.
  EXPECT_EQ(program_of("SEEN AND ~(FROM a OR TO b)"), "SEEN NOT(OR(FROM A)(TO B))");
  // With no precedence between operators, the leftmost OR ends up innermost.
  EXPECT_EQ(program_of("SEEN OR FLAGGED OR DELETED"), "OR(OR(SEEN)(FLAGGED))(DELETED)");
  EXPECT_EQ(program_of("SEEN OR ~(FROM a AND TO b)"), "OR(SEEN)(NOT(FROM A TO B))");
  // Reading left to right gives (FROM a OR SEEN) AND DELETED, so AND does not bind tighter than
  // OR.
  EXPECT_EQ(program_of("FROM a OR SEEN AND DELETED"), "DELETED OR(FROM A)(SEEN)");
  EXPECT_EQ(program_of("FROM x OR (FROM a AND TO b)"), "OR(FROM X)(FROM A TO B)");
  EXPECT_EQ(program_of("(FROM a OR TO b) AND (SEEN OR DELETED)"), "OR(FROM A)(TO B) OR(SEEN)(DELETED)");
  EXPECT_EQ(program_of("~SEEN AND ~FROM a"), "NOT(SEEN) NOT(FROM A)");
}

TEST_F(SearchEval, HeaderKeywordsAndCompoundsGetTheirCriteria) {
  // Header keywords become HEADER criteria carrying the header's own spelling. A HEADER field is
  // split at its colon, and its name stays upper-cased.
  EXPECT_EQ(program_of("SENDER x OR MESSAGE-ID <id@h>"), "OR(HEADER Sender X)(HEADER Message-ID <ID@H>)");
  EXPECT_EQ(program_of("REPLY-TO r AND IN-REPLY-TO i AND RETURN-PATH p"),
            "HEADER Reply-To R HEADER In-Reply-To I HEADER Return-Path P");
  EXPECT_EQ(program_of("HEADER \"X-Priority: 1\""), "HEADER X-PRIORITY 1");
  EXPECT_EQ(program_of("READ OR ~UNREAD"), "OR(SEEN)(NOT(UNSEEN))");
  // The year of DURING month words comes from the installed search clock, so the expected text
  // follows the current year.
  const int year = local_day(search_clock_now(), 0).tm_year + 1900;
  EXPECT_EQ(program_of("DURING january"),
            "SINCE 1-1-" + std::to_string(year) + " BEFORE 1-2-" + std::to_string(year));
  // For December the expected program has no BEFORE bound, only SINCE 1-12.
  EXPECT_EQ(program_of("~DURING december"), "NOT(SINCE 1-12-" + std::to_string(year) + ")");
  // Two values of one single-valued criterion must both hold.
  EXPECT_EQ(program_of("SINCE 1-Dec-2026 AND SINCE 5-Dec-2026"), "SINCE 1-12-2026 NOT(NOT(SINCE 5-12-2026))");
  // A two-digit year 26 reads as 2026.
  EXPECT_EQ(program_of("LARGER 100 AND SENTON 2-Jan-26"), "SENTON 2-1-2026 LARGER 100");
}

TEST_F(SearchEval, TheCriteriaReaderAddsNothingItCannotRead) {
  MailSession session(&window, "{127.0.0.1:1}INBOX");
  session.message_count = 9;
  SearchFilter filter(&session, nullptr);
  SEARCH_PROGRAM* program = session.new_search_program();
  // Every refused criterion must leave the program untouched, which the empty description
  // confirms.
  EXPECT_FALSE(filter.parse_criteria("FOO", true, program));
  EXPECT_FALSE(filter.parse_criteria("SINCE 32-Jan-2000", false, program));
  EXPECT_FALSE(filter.parse_criteria("ON \"1-Jan-1900\"", true, program));
  EXPECT_FALSE(filter.parse_criteria("LARGER x", false, program));
  EXPECT_FALSE(filter.parse_criteria("", false, program));
  EXPECT_EQ(describe(program), "");
  // With message_count 9, "*" stands for the last message and becomes #9.
  EXPECT_TRUE(filter.parse_criteria("1,3:5,*", false, program));
  EXPECT_TRUE(filter.parse_criteria("7", false, program));
  EXPECT_TRUE(filter.parse_criteria("NEW", true, program));
  // The second message set lands under a double NOT, as a second SINCE does.
  EXPECT_EQ(describe(program), "#1 #3:5 #9 NOT(RECENT UNSEEN) NOT(NOT(#7))");
  session.free_search_program(program);
}

TEST_F(SearchEval, AnImap4OnlyPredicateElsewhereSearchesNothing) {
  MailSession session(&window, local_mailbox().c_str());
  ASSERT_TRUE(session.open(false, false, true));
  ASSERT_FALSE(session.server_imap4);
  TestSearchTarget target;
  SearchFilter filter(&session, &target);
  // Running SEEN first fills the session's found set with messages 2 and 4, so a later untouched
  // set proves that no search ran.
  session.run_view("SEEN", nullptr, false, false);
  // Each expression holds a predicate that only IMAP4 offers (SENTON, LARGER, SMALLER), and it is
  // refused as a whole even where other parts, such as SEEN, would run.
  for (const char* expression : {"SEEN OR SENTON 15-Dec-2026", "LARGER 10", "~SMALLER 10 AND SEEN"}) {
    target.statuses.clear();
    filter.set_expression(expression);
    MsgBitVector* result = filter.search("All", false, true, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(bitvec_count(result), 0) << expression;
    ASSERT_EQ(target.statuses.size(), 1u);
    EXPECT_EQ(target.statuses[0], "IMAP4 searches rejected by IMAP2 server");
    // No search ran: the found set still holds the SEEN hits.
    EXPECT_TRUE(bitvec_test(&session.found, 2) && bitvec_test(&session.found, 4)) << expression;
  }
}

TEST_F(SearchEval, NamedViewsAndTheDeletedSet) {
  MailSession session(&window, local_mailbox().c_str());
  ASSERT_TRUE(session.open(false, false, true));
  TestSearchTarget target;
  target.expression = "left over";
  SearchFilter filter(&session, &target);
  // With no expression set, the view name itself is searched, which gives the unseen messages 1
  // and 3. The target records the view filter, and the session remembers the view name.
  MsgBitVector* view = filter.search("Unseen", false, true, nullptr);  // no expression: a view by name
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(bitvec_test(view, 1) && bitvec_test(view, 3));
  EXPECT_EQ(bitvec_count(view), 2);
  EXPECT_EQ(target.view_filter, "Unseen");
  EXPECT_FALSE(target.has_expression);
  EXPECT_EQ(session.view_name, std::optional<std::string>("Unseen"));
  filter.search_by_name("Today");
  EXPECT_EQ(session.view_name, std::optional<std::string>("Today"));
  // The Today view's filter is an ON date, as named_criteria returns it.
  EXPECT_EQ(target.view_filter.rfind("ON ", 0), 0u);

  MsgBitVector* deleted = filter.deleted_messages();
  // The deleted set is the session's own found set, not a copy, so a later search overwrites it.
  EXPECT_EQ(deleted, &session.found);
  EXPECT_EQ(bitvec_count(deleted), 1);
  EXPECT_TRUE(bitvec_test(deleted, 4));
  EXPECT_EQ(session.view_name, std::optional<std::string>("Today"));  // not remembered

  // An expression names the window's view; a recount for another window does not.
  filter.set_expression("SENDER lists OR SUBJECT four");
  // A search by expression records the window's view name and the expression on the target, and
  // clears the session's remembered view name.
  view = filter.search("All", false, true, "My view");
  EXPECT_EQ(bitvec_count(view), 2);
  EXPECT_TRUE(bitvec_test(view, 2) && bitvec_test(view, 4));
  EXPECT_EQ(target.view_name, "My view");
  EXPECT_EQ(target.expression, "SENDER lists OR SUBJECT four");
  EXPECT_FALSE(session.view_name.has_value());
  session.view_name = "Unseen";
  filter.set_expression("SUBJECT one");
  ASSERT_TRUE(filter.parse());
  FilterTermList kept = filter.take_terms();
  // Evaluating for another window leaves the session's view name as it was, and the caller keeps
  // ownership of the terms.
  EXPECT_EQ(bitvec_count(filter.evaluate(kept.get(), false, false, "other")), 1);
  EXPECT_EQ(session.view_name, std::optional<std::string>("Unseen"));
  EXPECT_NE(kept, nullptr);  // the caller's list stays the caller's
}

TEST_F(SearchEval, TheListFilterStepsAreCriteriaTheLibraryReads) {
  // The clock is set to Friday 18 December 2026 at 10:00; tm_mon 11 is December.
  install_search_clock([] {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 18, t.tm_hour = 10, t.tm_isdst = -1;
    return std::mktime(&t);
  });
  std::vector<SimpleSearchStep> steps;
  // Each term becomes one step with its own criteria text. The group marks and the conjunctions
  // with the previous step stay on the steps, so the list can be filtered step by step.
  ASSERT_TRUE(search_simple_steps("UNREAD OR ~(DURING lastweek) AND (SINCE today OR SENDER x)", steps));
  install_search_clock(nullptr);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].criteria, "UNSEEN");
  // From that Friday, last week runs from Sunday the 6th up to this week's Sunday, the 13th.
  EXPECT_EQ(steps[1].criteria, "SINCE \"06-Dec-2026\" BEFORE \"13-Dec-2026\"");
  EXPECT_EQ(steps[1].negation, NEGATION_NOT);
  EXPECT_EQ(steps[1].conjunction, TERM_OR);
  EXPECT_EQ(steps[2].criteria, "SINCE \"18-Dec-2026\"");
  EXPECT_EQ(steps[2].group_position, GROUP_OPENS);
  // SENDER stays as written here, while the IMAP4 program turns it into a HEADER criterion.
  EXPECT_EQ(steps[3].criteria, "SENDER \"X\"");
  EXPECT_EQ(steps[3].group_position, GROUP_CLOSES);
  // A negated group runs as its dual, so no step needs two negations.
  ASSERT_TRUE(search_simple_steps("DELETED OR ~(~SEEN OR FLAGGED AND ANSWERED)", steps));
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].criteria, "SEEN");
  EXPECT_EQ(steps[1].negation, NEGATION_PLAIN);
  EXPECT_EQ(steps[1].conjunction, TERM_OR);
  EXPECT_EQ(steps[2].negation, NEGATION_NOT);
  EXPECT_EQ(steps[2].conjunction, TERM_AND);
  EXPECT_EQ(steps[3].negation, NEGATION_NOT);
  EXPECT_EQ(steps[3].conjunction, TERM_OR);
  // A failed parse leaves the steps empty rather than holding those of the earlier call.
  EXPECT_FALSE(search_simple_steps("SEEN AND", steps));
  EXPECT_TRUE(steps.empty());

  MailSession session(&window, local_mailbox().c_str());
  ASSERT_TRUE(session.open(false, false, true));
  MsgBitVector found{};
  bitvec_reset(&found);
  run_simple_search_step(&session, "SENDER \"LISTS\"", &found);
  // The bit vector is sized to the mailbox's four messages.
  EXPECT_EQ(found.bit_count, 4);
  EXPECT_EQ(bitvec_count(&found), 1);
  EXPECT_TRUE(bitvec_test(&found, 2));
  // Each step replaces the found bits: only message 3 remains, not 2 and 3.
  run_simple_search_step(&session, "SUBJECT \"THREE\"", &found);
  EXPECT_EQ(bitvec_count(&found), 1);
  EXPECT_TRUE(bitvec_test(&found, 3));
  bitvec_free(&found);
}

}  // namespace
