// Dates the program writes into files and onto the wire, written under a
// German locale as the program runs once Qt has set the user's locale: each
// must still be read by Python's mailbox and email packages (English names),
// and the program must read its own recording date back.
#include <gtest/gtest.h>
#include <utime.h>

#include <memory>
#include <string>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/os/os.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_offline.h"
#include "platform/clock.h"
#include "tests/mailsession/outgoing_fixture.h"
#include "tests/support/process.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/session_doubles.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::write_file;

// Python's mailbox reads path; one line per message: its subject and the date
// of its "From " line as Python's own (English) strptime reads it.
std::string mailbox_dates(const std::string& path) {
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import mailbox, sys, time\n"
      "for m in mailbox.mbox(sys.argv[1]):\n"
      "    when = time.strptime(' '.join(m.get_from().split()[-5:]), '%a %b %d %H:%M:%S %Y')\n"
      "    print(m['Subject'], time.strftime('%Y-%m-%d', when))\n",
      {path});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
  return r.out;
}

std::string today() {
  const std::tm t = time_local(time_now());
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

class GermanLocale : public mivo_test::SessionLibraryTest {
 protected:
  mivo_test::TempDir dir{"mivo-locale"};
  mivo_test::RecordingSessionWindow window;
};

TEST_F(GermanLocale, JoinedMessagesGetFromLinesEveryReaderSplitsAt) {
  write_file(dir.file("box"),
             "From a@example.org Tue Dec 15 10:00:00 2026\nFrom: a@example.org\nSubject: one\n\nfirst\n\n"
             "From b@example.org Wed Dec 16 10:00:00 2026\nFrom: b@example.org\nSubject: two\n\nsecond\n\n");
  MailSession source(&window, dir.file("box").c_str());
  ASSERT_TRUE(source.open(false, false, true));
  const long numbers[] = {1, 2};
  size_t length = 0;
  std::optional<std::string> joined;
  {
    MIVO_UNDER_GERMAN_LOCALE(german);
    joined = source.concatenate_messages(numbers, 2, &length, false);
  }
  ASSERT_TRUE(joined);
  write_file(dir.file("joined"), *joined);
  EXPECT_EQ(mailbox_dates(dir.file("joined")), "one " + today() + "\ntwo " + today() + "\n") << *joined;
  source.close();
}

TEST_F(GermanLocale, ACopyIntoALocalMailboxKeepsTheMessagesDateInItsFromLine) {
  write_file(dir.file("box"),
             "From a@example.org Tue Dec 15 10:00:00 2026\nFrom: a@example.org\nSubject: one\n\nfirst\n\n");
  write_file(dir.file("copy"), "");
  MailSession source(&window, dir.file("box").c_str());
  ASSERT_TRUE(source.open(false, false, true));
  bool recorded = false;
  {
    MIVO_UNDER_GERMAN_LOCALE(german);
    ASSERT_TRUE(source.copy("1", dir.file("copy").c_str(), recorded));
  }
  EXPECT_EQ(mailbox_dates(dir.file("copy")), "one 2026-12-15\n") << read_file(dir.file("copy"));
  source.close();
}

TEST_F(GermanLocale, TheRecordingDateIsWrittenAndReadInEnglish) {
  // The header's date line as the recording writer makes it, and a cache file
  // written just before the recording began.
  std::string date;
  {
    MIVO_UNDER_GERMAN_LOCALE(german);
    date = os_rfc822_date();
  }
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import email.utils, sys\nprint(email.utils.parsedate_to_datetime(sys.argv[1]).timestamp() > 0)\n",
      {date});
  EXPECT_EQ(r.out, "True\n") << date << r.err;
  write_file(dir.file("record"), "IMAP4V-KORBAN:IMAP4RECORD\n" + date + "\n0\n0\n1\n");
  write_file(dir.file("cache"), "cache");
  const utimbuf before{static_cast<time_t>(time_now() - 60), static_cast<time_t>(time_now() - 60)};
  ASSERT_EQ(::utime(dir.file("cache").c_str(), &before), 0);
  MIVO_UNDER_GERMAN_LOCALE(german);
  EXPECT_TRUE(offline_recording_began_on_cache(dir.file("record"), dir.file("cache"))) << date;
}

// The Date header of sent mail and the "From " line of the sent-mail log.
class GermanLocaleSending : public mivo_test::OutgoingTest {};

TEST_F(GermanLocaleSending, TheDateHeaderAndTheLogAreReadInEnglish) {
  const std::string log = home.file("sent.log");
  app.log_path = log;
  {
    MIVO_UNDER_GERMAN_LOCALE(german);
    const std::string text = "one line\n";
    bool queued = false;
    ASSERT_TRUE(session->send("bob@example.org", "Logged", "", "", text.c_str(), text.size(), nullptr, 0,
                              false, &queued, 0, true, SendOptions{}));
    ASSERT_EQ(peer.message_count(), 1);
  }
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import email, sys\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
      "print(email.utils.parsedate_to_datetime(m['Date']).strftime('%Y-%m-%d'))\n",
      {}, peer.message(1));
  EXPECT_EQ(r.out, today() + "\n") << peer.message(1) << r.err;
  EXPECT_EQ(mailbox_dates(log), "Logged " + today() + "\n") << read_file(log);
}

}  // namespace
