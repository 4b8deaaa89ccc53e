// The local matcher and Dovecot's SEARCH agree over the same fixture mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "search_test_mailbox.h"
#include "tests/support/library_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

// Escapes only '"' and '\'. That covers fixture paths, dates and flag lists such as "\Seen", which
// becomes "\\Seen" in the JSON.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class SearchAgainstDovecot : public LibraryTest {};

TEST_F(SearchAgainstDovecot, SameHits) {
  // Sorted so that message numbers are the same in our mailbox and on the server.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(MIVO_FIXTURES_DIR) + "/mime"))
    if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);

  const std::vector<std::string> keywords = {"$Work", "Later"};
  std::vector<MemoryMessage> messages;
  std::string spec = "{\"messages\": [";
  for (std::size_t i = 0; i < files.size(); i++) {
    MemoryMessage m;
    m.text = read_file(files[i]);
    // Flags and keywords come from the index so that every search term has both hits and misses.
    // For example, i = 0 gets all four flags and Later, while i = 1 gets only $Work.
    m.seen = i % 2 == 0;
    m.flagged = i % 3 == 0;
    m.answered = i % 5 == 0;
    m.deleted = i % 7 == 0;
    if (i % 2 == 1) m.keywords.push_back("$Work");
    if (i % 4 == 0) m.keywords.push_back("Later");
    char date[64];
    // The internal date is day i+1 of November, so message 1 arrives on 01-Nov and SINCE
    // 10-Nov-2025 starts at message 10.
    std::snprintf(date, sizeof date, "%02zu-Nov-2025 12:00:00 +0000", i + 1);
    m.internal_date = date;
    std::string flags;
    if (m.seen) flags += " \\Seen";
    if (m.flagged) flags += " \\Flagged";
    if (m.answered) flags += " \\Answered";
    if (m.deleted) flags += " \\Deleted";
    for (const auto& k : m.keywords) flags += " " + k;
    // Drops the leading blank and wraps the list in parentheses. For example, i = 1 gives
    // "($Work)" and i = 0 gives "(\Seen \Flagged \Answered \Deleted Later)".
    if (!flags.empty()) flags = "(" + flags.substr(1) + ")";
    spec += std::string(i ? ", " : "") + "{\"file\": " + json_text(files[i]) + ", \"flags\": " + json_text(flags) +
            ", \"date\": " + json_text(date) + "}";
    messages.push_back(m);
  }
  const std::vector<std::string> searches = {
      "ALL",
      "FROM alice",
      "FROM example.com",
      "SUBJECT report",
      "SUBJECT \"lunch on\"",
      "TO bob",
      "TO example.com",
      "CC dave",
      "CC example",
      "BODY attached",
      "BODY \"the team\"",
      "TEXT contract",
      "TEXT example.org",
      "SEEN",
      "UNSEEN",
      "FLAGGED",
      "UNFLAGGED ANSWERED",
      "DELETED",
      "UNDELETED SEEN",
      "KEYWORD $Work",
      "KEYWORD Later SEEN",
      "UNKEYWORD $Work",
      "UNKEYWORD $Work UNKEYWORD Later",
      "SINCE 10-Nov-2025",
      "BEFORE 5-Nov-2025",
      "ON 8-Nov-2025",
      "SINCE 3-Nov-2025 BEFORE 12-Nov-2025 UNSEEN",
      "FROM example.com UNKEYWORD Later BODY the",
  };
  spec += "], \"searches\": [";
  for (std::size_t i = 0; i < searches.size(); i++) spec += std::string(i ? ", " : "") + json_text(searches[i]);
  spec += "]}";

  DovecotOptions options;
  options.format = MailFormat::maildir;
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  ProcessOptions run;
  run.input = spec;
  // The script gets the JSON spec on stdin. It must print one line of hits per search, in the
  // order of the searches.
  ProcessResult server = run_process({kPython, std::string(MIVO_SOURCE_DIR) + "/tests/mailaccess/imap_search.py",
                                      std::to_string(imap.port()), imap.user(), imap.password()},
                                     run);
  ASSERT_EQ(server.exit_code, 0) << server.err << server.error;
  std::vector<std::string> theirs;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = server.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    theirs.push_back(server.out.substr(pos, nl - pos));
  ASSERT_EQ(theirs.size(), searches.size()) << server.out;

  // Holds the same texts, flags, dates and keywords. Each search clears the recorded callbacks,
  // and its hits are joined by single blanks so they compare with the server's line.
  MemoryMailbox box(messages, keywords);
  for (std::size_t i = 0; i < searches.size(); i++) {
    callbacks.clear();
    mail_search_by_criteria(box.stream(), searches[i].c_str(), nullptr, 0);
    std::string ours;
    for (const auto& e : callbacks.of("searchhit")) ours += (ours.empty() ? "" : " ") + std::to_string(e.value);
    EXPECT_EQ(ours, theirs[i]) << searches[i];
    // Only this one search may come back empty; every other search must hit something.
    EXPECT_FALSE(ours.empty() && searches[i] != "ON 8-Nov-2025") << "a search that finds nothing proves little: "
                                                                 << searches[i];
  }
}

}  // namespace
