// Searching a local mailbox by its envelope: the Berkeley driver has no
// envelope fetch of its own, so the search takes the envelope from the
// structure; address and subject criteria match there as they do on a
// server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/search.h"
#include "tests/mailaccess/berkeley_test_util.h"

namespace {

using namespace mivo_test;

class BerkeleySearch : public LocalMailboxTest {
 protected:
  std::vector<uint32_t> searched(MAIL_STREAM* stream, const char* criteria) {
    mail_search_by_criteria(stream, criteria, nullptr, 0);
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= stream->nmsgs; ++n)
      if (elt_get(mail_elt(stream, n), ELT_SEARCHED)) out.push_back(n);
    return out;
  }
};

TEST_F(BerkeleySearch, EnvelopeCriteriaMatch) {
  std::string box;
  for (int n = 1; n <= 3; ++n)
    box += "From sender" + std::to_string(n) + "@example.org Sun Dec 14 09:05:03 1997\nFrom: Sender <sender" +
           std::to_string(n) + "@example.org>\nTo: you@example.org\nSubject: message " + std::to_string(n) +
           "\nDate: Sun, 14 Dec 1997 09:05:03 +0100\n\nBody of message " + std::to_string(n) + ".\n\n";
  write_file(path("box"), box);
  MAIL_STREAM* stream = open("box");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->nmsgs, 3u);
  struct Case {
    const char* criteria;
    std::vector<uint32_t> hits;
  } cases[] = {
      {"FROM sender2", {2}},
      {"SUBJECT \"message 3\"", {3}},
      {"TO you@example.org", {1, 2, 3}},
      {"CC nobody", {}},
      {"FROM sender1 SUBJECT message", {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(searched(stream, c.criteria), c.hits) << c.criteria;
  close(stream);
}

}  // namespace
