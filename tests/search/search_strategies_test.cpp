// One answer from both strategies: every expression of a table runs on the
// same messages once on the private Dovecot (one search program) and once on a
// local Berkeley mailbox (one search per predicate, combined here), and both
// sets must equal what Python computes from the messages on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "msgwindows/search/language/search_filter.h"
#include "tests/search/search_test_target.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::DovecotOptions;
using mivo_test::DovecotPeer;
using mivo_test::RecordingSessionWindow;

// One message of the test mailbox. days_ago and sent_days_ago differ for some messages so that
// internal-date rows and sent-date rows pick different sets. Message 2, for example, is received
// today but dated two days ago.
struct Message {
  int days_ago;       // internal date: the From line, at noon local time
  int sent_days_ago;  // the Date header, at noon UTC
  const char* from;
  const char* to;
  const char* subject;
  const char* status;    // Status letters
  const char* x_status;  // X-Status letters
  const char* extra;     // further header lines, each ending "\n"
  const char* body;
  int padding;  // lines of filler that make the message large
};

// Array order gives the message numbers 1 to 12 that the expected sets use. Each filler line is 54
// bytes, or 55 once the oracle turns LF into CR LF. Padding 80 (message 4) and 60 (message 10)
// therefore push those two past 2500 bytes, so LARGER 2500 expects "4 10". Every Status holds O,
// so the oracle's recent is false for all twelve messages, and RECENT and NEW expect empty sets.
const Message messages[] = {
    {0, 0, "Zara Quill <zara@north.example>", "team@corp.example", "Invoice 17", "RO", "", "Cc: boss@corp.example\n",
     "Please pay the invoice.\n", 0},
    {0, 2, "Yuri Vance <yuri@south.example>", "me@home.example", "Weekly report", "O", "F",
     "X-Priority: 1\nMessage-ID: <abc123@mail.example>\n", "The budget is attached.\n", 0},
    {1, 1, "Zara Quill <zara@north.example>", "me@home.example", "Lunch", "O", "A",
     "Sender: list-owner@lists.example\n", "Shall we meet?\n", 0},
    {3, 9, "News <news@lists.example>", "team@corp.example", "Digest", "RO", "", "Reply-To: replies@lists.example\n",
     "Budget news and more.\n", 80},
    {8, 8, "Omar Reyes <omar@west.example>", "me@home.example", "Re: invoice", "RO", "AF",
     "In-Reply-To: <parent77@mail.example>\n", "Paid yesterday.\n", 0},
    {10, 40, "Zara Quill <zara@north.example>", "boss@corp.example", "Old report", "O", "D",
     "Return-Path: <bounce@north.example>\n", "Nothing new.\n", 0},
    {20, 20, "Yuri Vance <yuri@south.example>", "team@corp.example", "Plans", "RO", "D", "Cc: zara@north.example\n",
     "Budget plans for next year.\n", 0},
    {40, 41, "Omar Reyes <omar@west.example>", "me@home.example", "Invoice 9", "O", "", "", "Overdue.\n", 0},
    {70, 70, "Zara Quill <zara@north.example>", "team@corp.example", "Summer", "RO", "F", "X-Priority: 3\n",
     "Holiday budget.\n", 0},
    {200, 199, "Yuri Vance <yuri@south.example>", "me@home.example", "Spring", "O", "", "", "Flowers.\n", 60},
    {400, 400, "News <news@lists.example>", "team@corp.example", "Last year", "RO", "A", "", "An old digest.\n", 0},
    {5, 5, "Omar Reyes <omar@west.example>", "me@home.example", "Quick note", "O", "", "", "Short.\n", 0},
};

// Subtracts the days from today's local date and lets mktime normalise the result. A day of zero
// or below rolls back into earlier months and years: on 3 March, days_ago 5 gives tm_mday -2,
// which becomes a late-February date. tm_isdst -1 lets mktime choose daylight saving time. The
// second localtime_r reads the normalised time back into the struct, with tm_wday and tm_mon
// filled.
std::tm local_noon(int days_ago) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday -= days_ago;
  t.tm_hour = 12;
  t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  localtime_r(&when, &t);
  return t;
}

// Builds the mbox text. Each message is a From_ line carrying the internal date, then From, To,
// Subject, Date, the extra lines and Status in that order. X-Status follows only when it has
// letters. A blank line, the body, any filler and a closing blank line come last.
std::string mbox_text() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string box;
  for (const Message& m : messages) {
    const std::tm in = local_noon(m.days_ago);
    const std::tm sent = local_noon(m.sent_days_ago);
    char line[160];
    // The oracle splits this line and parses its last four fields as '%b %d %H:%M:%S %Y'. So
    // month, day, time and year must end the line in this order, while the weekday is never read
    // back.
    std::snprintf(line, sizeof line, "From sender@example.org %s %s %2d 12:00:00 %d\n", days[in.tm_wday],
                  months[in.tm_mon], in.tm_mday, in.tm_year + 1900);
    box += line;
    box += std::string("From: ") + m.from + "\nTo: " + m.to + "\nSubject: " + m.subject + "\n";
    // The Date header carries the local calendar date at 12:00 +0000. Python's
    // parsedate_to_datetime(...).date() yields that same date as sdate.
    std::snprintf(line, sizeof line, "Date: %s, %d %s %d 12:00:00 +0000\n", days[sent.tm_wday], sent.tm_mday,
                  months[sent.tm_mon], sent.tm_year + 1900);
    box += line;
    box += m.extra;
    box += std::string("Status: ") + m.status + "\n";
    // With no letters the header is left out, and the oracle's m.get default of '' then gives the
    // same empty flags.
    if (*m.x_status) box += std::string("X-Status: ") + m.x_status + "\n";
    box += "\n";
    box += m.body;
    for (int i = 0; i < m.padding; ++i) box += "filler line of text to make this message large enough\n";
    // This blank line ends the message before the next From_ line.
    box += "\n";
  }
  return box;
}

// One table row. The expression is in the search language, and the oracle is the equivalent Python
// test. imap4_only marks rows the local strategy must refuse, with an empty set and the rejection
// status.
struct Row {
  const char* expression;
  const char* oracle;  // a Python expression over one message
  bool imap4_only = false;
};

// Every keyword, AND and OR chains, NOT, groups and date words.
const Row rows[] = {
    {"FROM zara", "'zara' in frm"},
    {"TO team", "'team' in to"},
    {"CC boss", "'boss' in cc"},
    {"SUBJECT invoice", "'invoice' in subj"},
    {"TEXT budget", "'budget' in text"},
    {"BODY budget", "'budget' in body"},
    {"HEADER \"X-Priority: 1\"", "'1' in hdr('X-Priority')"},
    {"MESSAGE-ID abc123", "'abc123' in hdr('Message-ID')"},
    {"SENDER owner", "'owner' in hdr('Sender')"},
    {"REPLY-TO replies", "'replies' in hdr('Reply-To')"},
    {"IN-REPLY-TO parent77", "'parent77' in hdr('In-Reply-To')"},
    {"RETURN-PATH bounce", "'bounce' in hdr('Return-Path')"},
    {"KEYWORD $Work", "'$work' in keywords"},
    {"~KEYWORD $Work", "'$work' not in keywords"},
    {"SINCE YESTERDAY", "idate >= yesterday"},
    {"BEFORE LASTMONTH", "idate < lastmonth"},
    {"ON TODAY", "idate == today"},
    {"SINCE SUNDAY OR ON LASTWEEK", "idate >= sunday or idate == lastweek"},
    {"DURING LASTWEEK", "lastweek <= idate < sunday"},
    {"~DURING LASTWEEK", "not (lastweek <= idate < sunday)"},
    {"DURING LASTMONTH", "lastmonth <= idate < thismonth"},
    {"DURING THISMONTH", "idate >= thismonth"},
    {"DURING JANUARY OR DURING DECEMBER", "(month(1) <= idate < month(2)) or idate >= month(12)"},
    {"DURING JUNE OR DURING JULY OR DURING august", "month(6) <= idate < month(9)"},
    {"SENTSINCE LASTWEEK", "sdate >= lastweek", true},
    {"SENTBEFORE YESTERDAY", "sdate < yesterday", true},
    {"SENTON TODAY", "sdate == today", true},
    {"LARGER 2500", "size > 2500", true},
    {"SMALLER 2500 AND SEEN", "size < 2500 and seen", true},
    {"NEW", "recent and not seen"},
    {"OLD", "not recent"},
    {"RECENT", "recent"},
    {"DELETED", "deleted"},
    {"UNDELETED", "not deleted"},
    {"SEEN", "seen"},
    {"UNSEEN", "not seen"},
    {"READ", "seen"},
    {"UNREAD", "not seen"},
    {"ANSWERED", "answered"},
    {"FLAGGED", "flagged"},
    {"UNFLAGGED", "not flagged"},
    {"FROM zara AND (~SEEN OR SUBJECT invoice)", "'zara' in frm and (not seen or 'invoice' in subj)"},
    {"SEEN OR FLAGGED AND DELETED", "(seen or flagged) and deleted"},
    {"FROM zara OR (SUBJECT invoice AND ~SEEN)", "'zara' in frm or ('invoice' in subj and not seen)"},
    {"FROM zara AND ~(SUBJECT invoice AND SEEN)", "'zara' in frm and not ('invoice' in subj and seen)"},
    {"~(FROM zara OR TO team) OR FLAGGED", "not ('zara' in frm or 'team' in to) or flagged"},
    {"SEEN AND ANSWERED AND FLAGGED", "seen and answered and flagged"},
    {"SEEN OR ANSWERED OR FLAGGED OR DELETED", "seen or answered or flagged or deleted"},
    {"~SEEN AND ~DELETED", "not seen and not deleted"},
    {"(SEEN OR DELETED) AND (FROM zara OR FROM yuri)", "(seen or deleted) and ('zara' in frm or 'yuri' in frm)"},
    {"(SEEN OR DELETED) OR ~(FROM zara OR FROM yuri)", "(seen or deleted) or not ('zara' in frm or 'yuri' in frm)"},
    {"~(~SEEN)", "seen"},
    {"FROM zara OR SENDER owner", "'zara' in frm or 'owner' in hdr('Sender')"},
    {"~SENDER owner AND ~MESSAGE-ID abc123", "'owner' not in hdr('Sender') and 'abc123' not in hdr('Message-ID')"},
    {"SINCE LASTWEEK AND BEFORE YESTERDAY", "lastweek <= idate < yesterday"},
    {"UNREAD OR DURING LASTMONTH", "not seen or lastmonth <= idate < thismonth"},
    {"~UNREAD AND SUBJECT report", "seen and 'report' in subj"},
    {"~(SEEN OR FLAGGED) AND ~DELETED", "not (seen or flagged) and not deleted"},
    {"FROM zara AND SINCE TODAY OR ON YESTERDAY", "('zara' in frm and idate >= today) or idate == yesterday"},
    {"TEXT budget AND ~BODY budget OR SUBJECT digest", "('budget' in text and 'budget' not in body) or 'digest' in subj"},
    {"(FROM omar) AND ~(DURING LASTWEEK)", "'omar' in frm and not (lastweek <= idate < sunday)"},
    {"DELETED OR ~(~FROM zara AND TO me)", "deleted or not ('zara' not in frm and 'me' in to)"},
    {"(~DURING THISMONTH OR READ)", "idate < thismonth or seen"},
};

// The oracle: Python's mailbox and email packages read the mbox file and
// evaluate each row's expression over every message.
const char* kOracle = R"(
import mailbox, sys, datetime, email.utils
path = sys.argv[1]
today = datetime.date.today()
yesterday = today - datetime.timedelta(days=1)
sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7)
lastweek = sunday - datetime.timedelta(days=7)
thismonth = today.replace(day=1)
lastmonth = (thismonth - datetime.timedelta(days=1)).replace(day=1)
def month(n):
    return datetime.date(today.year, n, 1)
msgs = []
for m in mailbox.mbox(path):
    frm_line = m.get_from().split()
    idate = datetime.datetime.strptime(' '.join(frm_line[-4:]), '%b %d %H:%M:%S %Y').date()
    status = m.get('Status', '')
    flags = status + m.get('X-Status', '')
    raw = m.as_string()
    header_part, _, body = raw.partition('\n\n')
    def hdr(name, m=m):
        return ' '.join(m.get_all(name, [])).lower()
    msgs.append(dict(
        frm=m.get('From', '').lower(), to=m.get('To', '').lower(), cc=m.get('Cc', '').lower(),
        subj=m.get('Subject', '').lower(), text=raw.lower(), body=body.lower(), hdr=hdr,
        keywords=set(k.lower() for k in m.get('X-Keywords', '').split()),
        seen='R' in flags, deleted='D' in flags, flagged='F' in flags, answered='A' in flags,
        recent='O' not in status, idate=idate,
        sdate=email.utils.parsedate_to_datetime(m['Date']).date(),
        size=len(raw.replace('\n', '\r\n').encode())))
for line in sys.stdin:
    expr = line.strip()
    hits = [str(i + 1) for i, v in enumerate(msgs)
            if eval(expr, dict(today=today, yesterday=yesterday, sunday=sunday, lastweek=lastweek,
                               thismonth=thismonth, lastmonth=lastmonth, month=month), v)]
    print(' '.join(hits))
)";

// Renders a set as ascending 1-based message numbers joined by single spaces, which is the shape
// the oracle prints, so the strings compare directly. An empty set gives "", matching an oracle
// line with no hits. A null set gives "<null>", which no oracle line equals. Bits are tested from
// 1 through bit_count inclusive.
std::string numbers(const MsgBitVector* set) {
  std::string out;
  if (!set) return "<null>";
  for (int32_t k = 1; k <= set->bit_count; ++k)
    if (bitvec_test(set, k)) out += (out.empty() ? "" : " ") + std::to_string(k);
  return out;
}

// Fixture shared by every test here. The same text goes to two files and to the Dovecot inbox, so
// the oracle, the local session and the server all read identical messages, each from its own
// copy.
class BothStrategies : public mivo_test::SessionLibraryTest {
 protected:
  // The messages on the server and in the local mailbox.
  virtual std::string mailbox_text() const { return mbox_text(); }

  // mailbox_text is virtual, so ByCharacters replaces the twelve messages everywhere. The inner
  // blocks close each ofstream, flushing it before the server starts or the oracle runs. A failed
  // start ends the test here and reports peer->error().
  void SetUp() override {
    text = mailbox_text();
    {
      std::ofstream out(dir.path() + "/oracle.mbox", std::ios::binary);
      out << text;
    }
    {
      std::ofstream out(dir.path() + "/local.mbox", std::ios::binary);
      out << text;
    }
    DovecotOptions options;
    options.files.push_back({"", "inbox", text});
    peer = std::make_unique<DovecotPeer>(std::move(options));
    ASSERT_TRUE(peer->start()) << peer->error();
  }

  // Sends the oracle expressions on stdin, one per line in row order. The script prints one line
  // per input line, so line i is the expected set of rows[i]. A row with no hits prints an empty
  // line, which getline still returns, so the count stays equal to the rows. EXPECT_EQ is used
  // because an ASSERT cannot appear in a function that returns a value.
  std::vector<std::string> oracle() {
    std::string input;
    for (const Row& r : rows) input += std::string(r.oracle) + "\n";
    mivo_test::ProcessResult result = mivo_test::run_python(kOracle, {dir.path() + "/oracle.mbox"}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err << result.error;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Opens imap on the server's INBOX and local on the local mailbox.
  void open_both() {
    answers.ok(peer->user(), peer->password());
    // The braced host and port select the server's INBOX, while the local session gets a plain
    // file path. Callers wrap this helper in ASSERT_NO_FATAL_FAILURE, because an ASSERT here only
    // leaves the helper.
    imap = std::make_unique<MailSession>(&imap_window, ("{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX").c_str());
    ASSERT_TRUE(imap->open(false, false, true));
    local = std::make_unique<MailSession>(&local_window, (dir.path() + "/local.mbox").c_str());
    ASSERT_TRUE(local->open(false, false, true));
  }

  // Members are destroyed in reverse order, so imap and local go before the windows, answers, peer
  // and temporary directory they use.
  std::string text;
  mivo_test::TempDir dir;
  std::unique_ptr<DovecotPeer> peer;
  mivo_test::LoginAnswers answers;
  RecordingSessionWindow imap_window, local_window;
  std::unique_ptr<MailSession> imap, local;
};

TEST_F(BothStrategies, EveryExpressionFindsTheSameMessagesAsPython) {
  // Keeps the table from silently shrinking below 40 rows.
  ASSERT_GE(sizeof rows / sizeof rows[0], 40u);
  const std::vector<std::string> expected = oracle();
  // One oracle line per row; otherwise expected[i] would belong to a different row.
  ASSERT_EQ(expected.size(), sizeof rows / sizeof rows[0]);

  answers.ok(peer->user(), peer->password());
  MailSession imap(&imap_window, ("{127.0.0.1:" + std::to_string(peer->port()) + "}INBOX").c_str());
  ASSERT_TRUE(imap.open(false, false, true));
  // server_imap4 true on the IMAP session and false on the local one means the two sessions take
  // the single-program strategy and the term-by-term strategy respectively.
  ASSERT_TRUE(imap.server_imap4);
  MailSession local(&local_window, (dir.path() + "/local.mbox").c_str());
  ASSERT_TRUE(local.open(false, false, true));
  ASSERT_FALSE(local.server_imap4);
  // Both sessions must see all 12 messages, or their numbers would not line up with the oracle's.
  const int32_t count = static_cast<int32_t>(sizeof messages / sizeof messages[0]);
  ASSERT_EQ(imap.message_count, count);
  ASSERT_EQ(local.message_count, count);

  // Separate targets keep the local rejection statuses apart from anything the IMAP search
  // reports.
  TestSearchTarget imap_target, local_target;
  SearchFilter on_imap(&imap, &imap_target);
  SearchFilter on_local(&local, &local_target);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row& row = rows[i];
    on_imap.set_expression(row.expression);
    on_local.set_expression(row.expression);
    // The false second argument searches all messages; WithinNarrowsToTheListedMessagesOnBoth
    // passes true to restrict the search to the listed ones.
    const std::string from_imap = numbers(on_imap.search("All", false, true, nullptr));
    // Cleared before each local search, so the imap4_only check counts only this row's status.
    local_target.statuses.clear();
    const std::string from_local = numbers(on_local.search("All", false, true, nullptr));
    EXPECT_EQ(from_imap, expected[i]) << "IMAP4 program: " << row.expression;
    // Rows such as LARGER 2500 expect "4 10" from IMAP. The local strategy must return no messages
    // and post exactly one status, imap4_rejected_text.
    if (row.imap4_only) {
      EXPECT_EQ(from_local, "") << row.expression;
      ASSERT_EQ(local_target.statuses.size(), 1u) << row.expression;
      EXPECT_EQ(local_target.statuses[0], imap4_rejected_text);
    } else {
      EXPECT_EQ(from_local, expected[i]) << "term by term: " << row.expression;
    }
  }
}

// The message list's re-filtering of new mail: each step one search, folded
// left to right as the list folds them.
std::string by_steps(MailSession& session, const char* expression) {
  std::vector<SimpleSearchStep> steps;
  // An unparsable expression returns "<no parse>", which no oracle line equals.
  if (!search_simple_steps(expression, steps)) return "<no parse>";
  // visible and group are sized to the mailbox, and found starts reset before the steps fill it.
  MsgBitVector visible{}, group{}, found{};
  bitvec_init(&visible, session.message_count);
  bitvec_init(&group, session.message_count);
  bitvec_reset(&found);
  // group_conjunction holds the conjunction that will join a finished group to visible. It is
  // replaced each time a group opens.
  int32_t group_conjunction = TERM_FIRST;
  for (const SimpleSearchStep& step : steps) {
    run_simple_search_step(&session, step.criteria.c_str(), &found);
    // A negated single step is inverted before it is combined.
    if (step.negation == NEGATION_NOT) bitvec_invert(&found);
    // This fold only inverts single steps, so every row run here must produce no step with
    // NEGATION_GROUP.
    EXPECT_NE(step.negation, NEGATION_GROUP) << expression;
    // Steps fold left to right. For "A OR (B AND C)", A goes into visible, B opens the group and
    // records OR, and C closes it, giving group = B AND C and then visible = A OR group.
    switch (step.group_position) {
      case GROUP_OPENS:
        group_conjunction = step.conjunction;
        bitvec_copy(&group, &found);
        break;
      case GROUP_INSIDE: bitvec_combine(step.conjunction, &group, &found); break;
      case GROUP_CLOSES:
        bitvec_combine(step.conjunction, &group, &found);
        bitvec_combine(group_conjunction, &visible, &group);
        break;
      default: bitvec_combine(step.conjunction, &visible, &found); break;
    }
  }
  // The set is rendered before the three vectors are freed.
  const std::string out = numbers(&visible);
  bitvec_free(&visible);
  bitvec_free(&group);
  bitvec_free(&found);
  return out;
}

// Runs the step-by-step fold on the local mailbox only. Rows marked imap4_only are skipped.
TEST_F(BothStrategies, NewMailIsRefilteredToTheSameSets) {
  const std::vector<std::string> expected = oracle();
  ASSERT_EQ(expected.size(), sizeof rows / sizeof rows[0]);
  MailSession local(&local_window, (dir.path() + "/local.mbox").c_str());
  ASSERT_TRUE(local.open(false, false, true));
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (!rows[i].imap4_only) {
      EXPECT_EQ(by_steps(local, rows[i].expression), expected[i]) << rows[i].expression;
    }
}

// Runs on both sessions in turn, each with its own target.
TEST_F(BothStrategies, WithinNarrowsToTheListedMessagesOnBoth) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  for (MailSession* session : {imap.get(), local.get()}) {
    TestSearchTarget target;
    // Only messages 1 to 5 are listed. Zara and Omar together sent 1 3 5 6 8 9 12, so narrowing
    // leaves "1 3 5".
    target.listed = {1, 2, 3, 4, 5};
    SearchFilter filter(session, &target);
    filter.set_expression("FROM zara OR FROM omar");
    EXPECT_EQ(numbers(filter.search("All", true, true, nullptr)), "1 3 5") << session->mailbox;
    // No terms: every message, and the view filter "All".
    EXPECT_EQ(numbers(filter.evaluate(nullptr, false, true, nullptr)), "1 2 3 4 5 6 7 8 9 10 11 12");
    EXPECT_EQ(target.view_filter, "All");
    // A parse error shows the box and answers no set.
    std::vector<std::string> boxes;
    // The hook collects box texts instead of showing them. It is removed before the ASSERT, since
    // a failing ASSERT returns at once and would leave the hook installed.
    install_search_error_box([&boxes](const char* text) { boxes.emplace_back(text); });
    filter.set_expression("FROM zara AND");
    // A trailing AND is a parse error, so search answers nullptr.
    EXPECT_EQ(filter.search("All", false, true, nullptr), nullptr);
    install_search_error_box(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Illegal termination: logical operator :\n");
  }
}

// The dates the IMAP4 program sends and the local criteria carry keep their
// English month names under a German locale: the date rows find the same
// messages as in English.
TEST_F(BothStrategies, DateWordsFindTheSameMessagesUnderAGermanLocale) {
  // Expected sets are computed before the locale changes.
  const std::vector<std::string> expected = oracle();
  ASSERT_NO_FATAL_FAILURE(open_both());
  TestSearchTarget imap_target, local_target;
  SearchFilter on_imap(imap.get(), &imap_target);
  SearchFilter on_local(local.get(), &local_target);
  MIVO_UNDER_GERMAN_LOCALE(german);
  int dated = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row& row = rows[i];
    // Picks rows whose oracle mentions idate or sdate, 18 in the table.
    if (!std::strstr(row.oracle, "date")) continue;
    ++dated;
    on_imap.set_expression(row.expression);
    EXPECT_EQ(numbers(on_imap.search("All", false, true, nullptr)), expected[i]) << "IMAP4: " << row.expression;
    // The SENT* rows are imap4_only, so they are checked on IMAP alone.
    if (row.imap4_only) continue;
    on_local.set_expression(row.expression);
    EXPECT_EQ(numbers(on_local.search("All", false, true, nullptr)), expected[i]) << "local: " << row.expression;
  }
  // Guards against the filter matching far fewer rows than intended.
  EXPECT_GE(dated, 10);
}

// Words outside ASCII are upper-cased and compared by characters: typed in
// either case they find their message on both strategies, Ł and ł too, whose
// UTF-8 forms differ in more than the bit 0x20 of one byte.
class ByCharacters : public BothStrategies {
 protected:
  // Builds one message with a fixed From_ line and Date. It declares UTF-8 text with 8bit transfer
  // encoding, so the non-ASCII bytes are stored as written.
  static std::string message(const char* from, const char* subject, const char* body) {
    return std::string("From sender@example.org Mon Jan  5 10:00:00 2026\nFrom: ") + from +
           "\nTo: me@home.example\nSubject: " + subject +
           "\nDate: Mon, 5 Jan 2026 10:00:00 +0000\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           body + "\n";
  }
  // SetUp calls this override, so these three messages, numbered 1 to 3, replace the twelve in
  // both files and on the server.
  std::string mailbox_text() const override {
    return message("Jan Kowalski <jan@east.example>", "Spotkanie w \xC5\x81odzi", "Do zobaczenia w \xC5\x81odzi.\n") +
           message("J\xC3\xBCrgen M\xC3\xBCller <jm@west.example>", "Gr\xC3\xBC\xC3\x9F" "e", "Aus der Stra\xC3\x9F" "e.\n") +
           message("Plain Sender <p@north.example>", "plain", "Nothing to see.\n");
  }
};

TEST_F(ByCharacters, WordsInEitherCaseFindTheirMessagesOnBoth) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  const struct {
    const char* expression;
    const char* found;
  } cases[] = {
      {"SUBJECT \xC5\x82odzi", "1"},            // łodzi
      {"SUBJECT \xC5\x81ODZI", "1"},            // ŁODZI
      {"FROM m\xC3\xBCller", "2"},              // müller
      {"FROM M\xC3\x9CLLER", "2"},              // MÜLLER
      {"FROM j\xC3\xBCrgen OR SUBJECT plain", "2 3"},
      {"BODY \xC5\x82odzi", "1"},
      {"TEXT stra\xC3\x9F" "e", "2"},
      {"SUBJECT gr\xC3\x9C\xC3\x9F" "e", "2"},  // grÜße
      {"SUBJECT \xC5\x81\xC3\x93" "D\xC5\xB9", ""},  // ŁÓDŹ is in no message
  };
  // The same cases run on both strategies, and the mailbox name in a failure message tells which
  // one failed.
  for (MailSession* session : {imap.get(), local.get()}) {
    TestSearchTarget target;
    SearchFilter filter(session, &target);
    for (const auto& c : cases) {
      filter.set_expression(c.expression);
      EXPECT_EQ(numbers(filter.search("All", false, true, nullptr)), c.found) << session->mailbox << ": " << c.expression;
    }
  }
}

}  // namespace
