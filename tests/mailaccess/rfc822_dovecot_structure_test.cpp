// Our BODY and ENVELOPE against the BODYSTRUCTURE and ENVELOPE that Dovecot
// computes for the same bytes, over the fixture messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rfc822_test_util.h"
#include "structure_canon.h"
#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/recording_callbacks.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace mivo_test;

std::vector<std::string> fixture_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(MIVO_FIXTURES_DIR) + "/mime"))
    if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sizes of the parts, for the messages where this reader and Dovecot split differently on purpose.
std::string without_sizes(const std::string& canon) {
  return std::regex_replace(canon, std::regex(" [0-9]+( [0-9]+)?\\)"), ")");
}

TEST(DovecotStructure, FixturesAgreeWithTheServer) {
  DovecotOptions options;
  options.format = MailFormat::maildir;  // stores the bytes as they come
  DovecotPeer imap(options);
  ASSERT_TRUE(imap.start()) << imap.error();
  std::vector<std::string> files = fixture_files();
  ASSERT_GE(files.size(), 20u);
  std::vector<std::string> args = {kPython, std::string(MIVO_SOURCE_DIR) + "/tests/mailaccess/imap_structure.py",
                                   std::to_string(imap.port()), imap.user(), imap.password()};
  args.insert(args.end(), files.begin(), files.end());
  ProcessResult server = run_process(args);
  ASSERT_EQ(server.exit_code, 0) << server.err << server.error;
  std::vector<std::string> theirs = lines_of(server.out);
  ASSERT_EQ(theirs.size(), files.size());

  RecordingCallbacks calls;
  std::size_t exact = 0;
  for (std::size_t i = 0; i < files.size(); i++) {
    ParsedMessage m;
    parse_whole_message(m, read_file(files[i]), "default.host");
    std::string ours = canon_body(m.body) + "\t" + canon_envelope(m.env);
    if (files[i].find("missing-boundary") != std::string::npos) {
      // without a BOUNDARY parameter we split at "---" lines; Dovecot finds no part text
      EXPECT_EQ(without_sizes(ours), without_sizes(theirs[i])) << files[i];
      EXPECT_NE(ours, theirs[i]);
      continue;
    }
    EXPECT_EQ(ours, theirs[i]) << files[i];
    exact += ours == theirs[i];
  }
  EXPECT_GE(exact, 20u);
}

}  // namespace
