// The Berkeley file format on its own: From lines, status lines, the
// pseudo-header, splitting a file into messages and writing them back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/offline/local_checksum.h"
#include "platform/clock.h"
#include "tests/support/scoped_env.h"

namespace {

struct FromCase {
  const char* line;
  bool is_from;
};

TEST(BerkeleyFromLine, RecognisesTheDateForms) {
  const FromCase cases[] = {
      {"From user@host Sun Dec 14 09:05:03 1997\n", true},
      {"From user@host Sun Dec 14 09:05:03 1997\r\n", true},
      {"From user@host Sun Dec  4 09:05:03 1997\n", true},
      {"From user@host Sun Dec 14 09:05 1997\n", true},
      {"From user@host Sun Dec 14 09:05:03 CET 1997\n", true},
      {"From user@host Sun Dec 14 09:05:03 +0100 1997\n", true},
      {"From user@host Sun Dec 14 09:05:03 1997 CET\n", true},
      {"From user@host Sun Dec 14 09:05:03 1997 -0500\n", true},
      {"From user Sun Dec 14 09:05:03 1997 remote from far.away.host\n", true},
      {"From Sun Dec 14 09:05:03 1997\n", true},
      {"From user@host Sun Dec 14 09:05:03 1997", false},  // no line end
      {"From here to eternity, said the man\n", false},
      {"From user@host Dec 14 09:05:03 1997\n", false},
      {"From user@host Sun Dec 14 0905031997\n", false},
      {"From: user@host Sun Dec 14 09:05:03 1997\n", false},
      {"From x 09:05:03 1997\n", false},
      {">From user@host Sun Dec 14 09:05:03 1997\n", false},
  };
  for (const FromCase& c : cases) {
    EXPECT_EQ(berkeley_test_from_text(c.line, std::strlen(c.line)), c.is_from) << c.line;
  }
}

TEST(BerkeleyFromLine, GivesTheDateForTheElement) {
  std::string date;
  const char* line = "From user@host Sun Dec  4 09:05:03 +0100 1997\n";
  ASSERT_TRUE(berkeley_from_line_date(line, std::strlen(line), &date));
  EXPECT_EQ(date, "4-Dec-1997 09:05:03 +0100");
  line = "From user@host Sun Dec 14 09:05 1997 CET\n";
  ASSERT_TRUE(berkeley_from_line_date(line, std::strlen(line), &date));
  EXPECT_EQ(date, "14-Dec-1997 09:05 CET");
}

// A From line without a zone is local time (ctime's form, as our own appends
// write it): the date gets the offset the local zone had at that moment, in
// zones with and without daylight saving.
TEST(BerkeleyFromLine, ADateWithoutZoneTakesTheLocalOffsetOfItsMoment) {
  struct ZoneCase {
    const char* tz;
    const char* line;
    const char* date;
  };
  const ZoneCase cases[] = {
      {"UTC", "From user@host Mon Jan 15 09:05:03 2024\n", "15-Jan-2024 09:05:03 +0000"},
      {"Europe/Berlin", "From user@host Mon Jan 15 09:05:03 2024\n", "15-Jan-2024 09:05:03 +0100"},
      {"Europe/Berlin", "From user@host Mon Jul 15 09:05:03 2024\n", "15-Jul-2024 09:05:03 +0200"},
      {"Europe/Berlin", "From user@host Sun Dec  4 23:59 1997\n", "4-Dec-1997 23:59 +0100"},
      {"America/New_York", "From user@host Mon Jul 15 09:05:03 2024\n", "15-Jul-2024 09:05:03 -0400"},
      {"America/New_York", "From user@host Fri Nov 15 09:05:03 2024\n", "15-Nov-2024 09:05:03 -0500"},
      {"Asia/Kolkata", "From user@host Mon Jul 15 09:05:03 2024\n", "15-Jul-2024 09:05:03 +0530"},
      // A zone on the line wins over the local one.
      {"Europe/Berlin", "From user@host Mon Jul 15 09:05:03 -0500 2024\n", "15-Jul-2024 09:05:03 -0500"},
  };
  mivo_test::ScopedEnv env({"TZ"});
  for (const ZoneCase& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::string date;
    ASSERT_TRUE(berkeley_from_line_date(c.line, std::strlen(c.line), &date)) << c.line;
    EXPECT_EQ(date, c.date) << c.tz << " " << c.line;
  }
  unsetenv("TZ");
  tzset();
}

// The offset is learnt once a day, but a day on which the clocks change
// gives each moment its own.
TEST(BerkeleyFromLine, ADayOnWhichTheClocksChangeKeepsEachMomentsOffset) {
  struct Case {
    const char* line;
    const char* date;
  } cases[] = {
      {"From user@host Sun Mar 31 01:30:00 2024\n", "31-Mar-2024 01:30:00 +0100"},
      {"From user@host Sun Mar 31 03:30:00 2024\n", "31-Mar-2024 03:30:00 +0200"},
      {"From user@host Sun Mar 31 01:59:00 2024\n", "31-Mar-2024 01:59:00 +0100"},
      {"From user@host Sat Mar 30 23:00:00 2024\n", "30-Mar-2024 23:00:00 +0100"},
      {"From user@host Mon Apr  1 00:10:00 2024\n", "1-Apr-2024 00:10:00 +0200"},
      {"From user@host Sun Oct 27 01:00:00 2024\n", "27-Oct-2024 01:00:00 +0200"},
      {"From user@host Sun Oct 27 04:00:00 2024\n", "27-Oct-2024 04:00:00 +0100"},
  };
  mivo_test::ScopedEnv env({"TZ"});
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  berkeley_forget_zone_offsets();
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) {
      std::string date;
      ASSERT_TRUE(berkeley_from_line_date(c.line, std::strlen(c.line), &date)) << c.line;
      EXPECT_EQ(date, c.date) << c.line;
    }
  unsetenv("TZ");
  tzset();
}

TEST(BerkeleyStatus, LinesFollowTheFlags) {
  CACHE_ELEMENT elt{};
  elt.uid = 42;
  berkeley_status_letters(&elt, " RO", 3);
  berkeley_status_letters(&elt, " DFxT", 5);
  EXPECT_EQ(elt_get(&elt, ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(&elt, ELT_RECENT), 0u);
  EXPECT_EQ(elt_get(&elt, ELT_DELETED), 1u);
  EXPECT_EQ(elt_get(&elt, ELT_FLAGGED), 1u);
  EXPECT_EQ(elt_get(&elt, ELT_ANSWERED), 0u);
  EXPECT_EQ(elt_get(&elt, ELT_DRAFT), 1u);
  std::string lines;
  berkeley_status_lines(lines, &elt);
  EXPECT_EQ(lines, "Status: RO\nX-Status: DFT\nX-UID: 42\n\n");
}

TEST(BerkeleyPseudo, IsAlways326BytesAcrossDigitCounts) {
  const uint32_t values[] = {1, 9, 10, 99, 100, 99999, 100000, 4294967295u};
  int64_t now = 881827503;
  for (uint32_t validity : values) {
    for (uint32_t last : values) {
      std::string text = berkeley_pseudo_text(validity, last, now);
      ASSERT_EQ(text.size(), BERKELEY_PSEUDO_SIZE) << validity << " " << last;
      EXPECT_NE(text.find("\nX-IMAP: " + std::to_string(validity) + " " + std::to_string(last) + "\n"), std::string::npos);
      EXPECT_TRUE(berkeley_test_from_text(text.data(), text.find('\n') + 1));
      std::size_t body = text.find("\n\n") + 2;
      std::size_t length_at = text.find("Content-Length: ") + 16;
      EXPECT_EQ(std::stoul(text.substr(length_at)), text.size() - body);
      EXPECT_EQ(text.substr(text.size() - 15), "--END+PSEUDO--\n");
    }
  }
}

TEST(BerkeleyPseudo, UsesTheMarkedSubjectWhenNoLengthFits) {
  // Some header lengths can only be made up with one more character: over a
  // range of UID digit counts both subjects must occur.
  bool plain = false, marked = false;
  for (uint32_t validity = 1; validity < 2000000000u; validity = validity * 10 + 1) {
    for (uint32_t last = 1; last < 2000000000u; last = last * 10 + 1) {
      std::string text = berkeley_pseudo_text(validity, last, 881827503);
      ASSERT_EQ(text.size(), BERKELEY_PSEUDO_SIZE);
      (text.find("MESSAGE!\n") != std::string::npos ? marked : plain) = true;
    }
  }
  EXPECT_TRUE(plain);
  EXPECT_TRUE(marked);
}

// Splits data into message records as the reader does.
std::vector<std::unique_ptr<BERKELEY_MESSAGE>> split(const std::string& data, std::vector<bool>* wrong = nullptr) {
  std::vector<std::unique_ptr<BERKELEY_MESSAGE>> out;
  std::size_t at = data.find("From ");
  while (at < data.size()) {
    int32_t length = -1;
    bool length_wrong = false;
    std::size_t end = berkeley_scan_header(data.data(), data.size(), at, &length, &length_wrong);
    BERKELEY_HEADER_FACTS facts;
    out.push_back(berkeley_message_build(data.data() + at, end - at, &facts));
    out.back()->status_lines = facts.has_status ? "Status: O\nX-Status: \nX-UID: 1\n\n" : "";
    if (wrong) wrong->push_back(length_wrong);
    at = end;
  }
  return out;
}

const char* kFrom = "From a@b Sun Dec 14 09:05:03 1997\n";

// A scan that keeps what it learnt for the next message finds the same ends,
// lengths and faults as a scan from scratch for every message.
TEST(BerkeleySplit, ScansThatKeepTheirFindingsSplitAlike) {
  std::string headerless;
  for (int n = 0; n < 50; ++n) headerless += kFrom;
  const std::string cases[] = {
      headerless,
      headerless + "Subject: x\n\nbody\n\n" + kFrom + "Subject: y\n\nmore\n",
      std::string(kFrom) + "Content-Length: 5\n" + kFrom + "Content-Length: 3\n" + kFrom + "X: y\n\nabc\n" + kFrom,
      std::string(kFrom) + "Content-Length: 4\n\nabcd\n" + kFrom + "Content-Length: 99\n\nab\n" + kFrom + "\n",
      std::string(kFrom) + "Content-Length: x\n" + kFrom + "Content-Length: 2\n" + kFrom + "\r\nab\r\n",
  };
  for (const std::string& data : cases) {
    BERKELEY_SCAN_STATE state;
    for (std::size_t at = data.find("From "); at < data.size();) {
      int32_t length = -1, kept_length = -1;
      bool wrong = false, kept_wrong = false;
      std::size_t end = berkeley_scan_header(data.data(), data.size(), at, &length, &wrong);
      std::size_t kept_end = berkeley_scan_header(data.data(), data.size(), at, &kept_length, &kept_wrong, &state);
      ASSERT_EQ(kept_end, end) << at;
      EXPECT_EQ(kept_length, length) << at;
      EXPECT_EQ(kept_wrong, wrong) << at;
      at = end;
    }
  }
  EXPECT_EQ(split(headerless).size(), 50u);
}

TEST(BerkeleySplit, BodyFromLineSplitsUnlessTheLengthCoversIt) {
  std::string body = "line\nFrom c@d Mon Dec 15 10:00:00 1997\nmore\n";
  std::string plain = std::string(kFrom) + "Subject: x\n\n" + body + "\n";
  EXPECT_EQ(split(plain).size(), 2u);
  for (const char* field : {"Content-Length", "CONTENT-LENGTH", "content-length"}) {
    std::string covered = std::string(kFrom) + field + ": " + std::to_string(body.size()) + "\n\n" + body + "\n" + kFrom +
                          "Subject: y\n\nz\n";
    std::vector<bool> wrong;
    auto records = split(covered, &wrong);
    ASSERT_EQ(records.size(), 2u) << field;
    EXPECT_FALSE(wrong[0]);
    EXPECT_EQ(std::string(records[0]->body_text(), records[0]->body_size), body);
  }
  std::string bad = std::string(kFrom) + "Content-Length: 3\n\n" + body + "\n";
  std::vector<bool> wrong;
  EXPECT_EQ(split(bad, &wrong).size(), 2u);
  EXPECT_TRUE(wrong[0]);
  std::string quoted = std::string(kFrom) + "Subject: x\n\nline\n>From c@d Mon Dec 15 10:00:00 1997\n\n";
  EXPECT_EQ(split(quoted).size(), 1u);
}

TEST(BerkeleySplit, StatusLinesAreCutOutAndRemembered) {
  std::string data = std::string(kFrom) + "Subject: s\nStatus: RO\nX-Status: F\nX-UID: 7\nX-IMAP: 5 9\nTo: t\n\nbody\n\n";
  BERKELEY_HEADER_FACTS facts;
  auto record = berkeley_message_build(data.data(), data.size(), &facts);
  EXPECT_EQ(record->text, std::string(kFrom) + "Subject: s\nTo: t\n\nbody\n\n");
  EXPECT_EQ(record->status_position, std::strlen(kFrom) + 11);
  EXPECT_EQ(record->status_flag, 0u);
  EXPECT_TRUE(facts.has_uid);
  EXPECT_EQ(facts.uid, 7u);
  EXPECT_TRUE(facts.has_imap);
  EXPECT_EQ(facts.imap_validity, 5u);
  EXPECT_EQ(facts.imap_last, 9u);
  EXPECT_EQ(facts.status_values, " RO F");
  EXPECT_EQ(std::string(record->body_text(), record->body_size), "body\n");
  EXPECT_EQ(record->header_size, 18u);
}

// Writing every record back gives the bytes it was read from.
TEST(BerkeleySplit, WritingBackGivesTheSameBytes) {
  const std::string status = "Status: O\nX-Status: \nX-UID: 1\n\n";
  std::vector<std::string> files = {
      std::string(kFrom) + "Subject: a\n" + status + "one\n\n" + kFrom + "Subject: b\n" + status + "\n" + kFrom +
          "Subject: c\n" + status + "three\n\nwith blank lines\n\n\n\n",
      std::string(kFrom) + "Subject: a\n" + status + "no final blank\n",
  };
  for (const std::string& file : files) {
    std::string again;
    for (auto& record : split(file)) berkeley_message_bytes(again, *record);
    if (file.back() == '\n' && file[file.size() - 2] != '\n') {
      EXPECT_EQ(again, file + "\n");  // a message without its separating line gets it
    } else {
      EXPECT_EQ(again, file);
    }
  }
  std::string crlf = "From a@b Sun Dec 14 09:05:03 1997\r\nSubject: a\r\n\r\nbody\r\n\r\n";
  auto records = split(crlf);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::string(records[0]->body_text(), records[0]->body_size), "body\r\n");
  EXPECT_EQ(berkeley_rfc822_size(*records[0]), 20u);
}

TEST(BerkeleySplit, MessageWithoutBodyOrFinalLineEnd) {
  std::string data = std::string(kFrom) + "Subject: cut";
  BERKELEY_HEADER_FACTS facts;
  auto record = berkeley_message_build(data.data(), data.size(), &facts);
  EXPECT_EQ(record->text.back(), '\n');
  EXPECT_FALSE(record->has_body);
}

// A message placed in the block it was read into, its status lines cut out
// there, reads as the copy built from the same bytes: the same text, sizes,
// facts, checksums and bytes written back. After it the block holds more mail,
// or nothing (where a missing final line end has room).
TEST(BerkeleySplit, AMessagePlacedInItsBlockReadsAsItsCopy) {
  const std::string from = kFrom;
  const std::string status = "Status: RO\nX-Status: F\nX-UID: 7\n";
  struct PlaceCase {
    std::string data;
    bool adds_line_end;  // its text, status lines cut out, lacks a final line end
  };
  const PlaceCase cases[] = {
      {from + "Subject: s\nTo: t\n" + status + "\nbody\n\n", false},                    // as this program writes it
      {from + "Subject: s\n" + status + "To: t\n\nbody\n\n", false},                    // in the middle
      {from + "Status: O\nSubject: s\nX-UID: 3\nTo: t\nX-Status: A\n\nbody\n", false},  // scattered
      {from + "Subject: s\nTo: t\n\nbody\n\n", false},                                  // none
      {from + "Subject: s\nX-Status: D\n", false},                                      // no empty line
      {from + "Subject: s\nStatus: O\nTo: t", true},                                    // nor a final line end
      {from + "Status: O", false},                                                      // a status line cut off
      {from, false},                                                                    // a From line alone
      {"From a@b Sun Dec 14 09:05:03 1997\r\nSubject: s\r\nStatus: O\r\n\r\nbody\r\n\r\n", false},
      {from + "Subject: " + BERKELEY_PSEUDO_SUBJECT + "\nX-IMAP: 5 9\n\nzero\n\n", false},
      {from + std::string("Subject: a\0b\nStatus: O\n\nbo\0dy\n\n\0", 32), true},  // NULs end the checksummed text
      {from + "Subject: odd\nStatus: O\n\nabc\n", false},
  };
  for (const PlaceCase& c : cases) {
    const std::string& data = c.data;
    for (bool last : {true, false}) {
      SCOPED_TRACE(data + (last ? " (last)" : " (more follows)"));
      BERKELEY_HEADER_FACTS copy_facts, placed_facts;
      auto copy = berkeley_message_build(data.data(), data.size(), &copy_facts);
      std::string after = last ? "" : from + "Subject: next\n\nnext\n";
      std::size_t size = data.size() + after.size();
      std::shared_ptr<char[]> block(new char[size + 2]);
      std::memcpy(block.get(), (data + after).data(), size);
      block[size] = block[size + 1] = 'x';  // not a NUL: a text in a block has none after it
      auto placed = berkeley_message_place(block, size, 0, data.size(), &placed_facts);

      EXPECT_EQ(placed->text, copy->text.view());
      // Only a missing line end with no room for it makes a copy.
      EXPECT_EQ(placed->text.block() != nullptr, last || !c.adds_line_end);
      if (placed->text.block()) {
        EXPECT_GE(placed->text.data(), block.get());
        EXPECT_LE(placed->text.data() + placed->text.size(), block.get() + size + 1);
      }
      EXPECT_EQ(std::string(block.get() + data.size(), after.size()), after);  // the next message is untouched
      EXPECT_EQ(placed->header, copy->header);
      EXPECT_EQ(placed->header_size, copy->header_size);
      EXPECT_EQ(placed->body, copy->body);
      EXPECT_EQ(placed->has_body, copy->has_body);
      EXPECT_EQ(placed->body_size, copy->body_size);
      EXPECT_EQ(placed->status_position, copy->status_position);
      EXPECT_EQ(placed->status_flag, copy->status_flag);
      EXPECT_EQ(placed_facts.status_values, copy_facts.status_values);
      EXPECT_EQ(placed_facts.has_uid, copy_facts.has_uid);
      EXPECT_EQ(placed_facts.uid, copy_facts.uid);
      EXPECT_EQ(placed_facts.has_imap, copy_facts.has_imap);
      EXPECT_EQ(placed_facts.pseudo_subject, copy_facts.pseudo_subject);
      EXPECT_EQ(berkeley_rfc822_size(*placed), berkeley_rfc822_size(*copy));
      placed->status_lines = copy->status_lines = "Status: RO\nX-Status: A\nX-UID: 7\n\n";
      for (bool full : {false, true}) {
        checksum_message_state(copy.get(), full);
        checksum_message_state(placed.get(), full);
        EXPECT_EQ(placed->checksum.message_sum, copy->checksum.message_sum) << full;
        EXPECT_EQ(placed->checksum.message_length, copy->checksum.message_length) << full;
        EXPECT_EQ(placed->checksum.unit_count, copy->checksum.unit_count) << full;
      }
      std::string placed_bytes, copy_bytes;
      berkeley_message_bytes(placed_bytes, *placed);
      berkeley_message_bytes(copy_bytes, *copy);
      EXPECT_EQ(placed_bytes, copy_bytes);
    }
  }
}

// The RFC 822 size counts every bare line end twice: line ends and carriage
// returns at every place of the blocks the count takes at once, and across them.
TEST(BerkeleySplit, TheSizeCountsEachBareLineEndTwice) {
  std::mt19937 random(7);
  const char alphabet[] = {'a', '\r', '\n', '\n', 'b'};
  for (int round = 0; round < 400; ++round) {
    std::string body;
    std::size_t size = random() % 700;
    for (std::size_t i = 0; i < size; ++i) body += alphabet[random() % 5];
    std::string data = "From a@example.org Mon Dec 15 10:00:00 1997\nSubject: s\n\n" + body + "\n";
    BERKELEY_HEADER_FACTS facts;
    auto record = berkeley_message_build(data.data(), data.size(), &facts);
    uint64_t expected = record->header_size + record->body_size;
    auto bare = [&](std::size_t from, std::size_t n) {
      const char* p = record->text.data() + from;
      uint64_t count = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) ++count;
      return count;
    };
    expected += bare(record->header, record->header_size);
    if (record->has_body) expected += bare(record->body, record->body_size);
    ASSERT_EQ(berkeley_rfc822_size(*record), expected) << round;
  }
}

// The open's one pass gives the size and the hash the separate passes give, wherever
// the body starts and ends in the blocks the pass takes at once.
TEST(BerkeleySplit, OnePassGivesTheSizeAndTheHashOfTheSeparatePasses) {
  std::mt19937 random(11);
  const char alphabet[] = {'a', '\r', '\n', '\n', 'b'};
  for (int round = 0; round < 600; ++round) {
    std::string body;
    // Now and then past the many blocks whose counts the pass adds up at once.
    std::size_t size = random() % (round % 20 == 0 ? 20000 : 300);
    for (std::size_t i = 0; i < size; ++i) body += alphabet[random() % 5];
    const std::string pad(random() % 32, 'x');
    const char* body_start = random() % 2 ? "\n" : "\r\n";
    std::string data = "From a@example.org Mon Dec 15 10:00:00 1997\nSubject: s" + pad + "\r\n" + body_start + body;
    if (random() % 2) data += "\n";
    BERKELEY_HEADER_FACTS facts;
    auto record = berkeley_message_build(data.data(), data.size(), &facts);
    uint64_t hash = 0;
    ASSERT_EQ(berkeley_hash_and_size(*record, &hash), berkeley_rfc822_size(*record)) << round;
    ASSERT_EQ(hash, berkeley_text_hash(record->text.data(), record->text.size())) << round;
  }
}

// Any one byte changed, and two blocks of the pass swapped, change the hash.
TEST(BerkeleySplit, TheHashChangesWithAnyByteAndWithTheOrderOfItsBlocks) {
  std::string text;
  for (int i = 0; text.size() < 100; ++i) text += "line " + std::to_string(i) + "\n";
  const uint64_t hash = berkeley_text_hash(text.data(), text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char c : {'\0', 'x', '\n', '\xff'}) {
      if (text[at] == c) continue;
      std::string changed = text;
      changed[at] = c;
      ASSERT_NE(berkeley_text_hash(changed.data(), changed.size()), hash) << at << " " << int(c);
    }
  }
  std::string swapped = text.substr(16, 16) + text.substr(0, 16) + text.substr(32);
  ASSERT_EQ(swapped.size(), text.size());
  EXPECT_NE(berkeley_text_hash(swapped.data(), swapped.size()), hash);
  EXPECT_NE(berkeley_text_hash(text.data(), text.size() - 1), hash);
  std::string longer = text + '\0';
  EXPECT_NE(berkeley_text_hash(longer.data(), longer.size()), hash);
}

TEST(LocalChecksum, AccumulatorDependsOnlyOnTheCountOfNonZeroUnits) {
  for (uint32_t n = 0; n < 20; ++n) {
    CHECKSUM_ACCUMULATOR sum;
    for (uint32_t i = 0; i < n; ++i) sum.add(0x4142 + i);
    EXPECT_EQ(sum.value(), uint16_t((1u << (n + 1)) - 2)) << n;
  }
  CHECKSUM_ACCUMULATOR negative;
  negative.add(1);
  negative.add(uint32_t(-5));  // a sign-extended character leaves the value before doubling
  EXPECT_EQ(negative.value(), 4u);
  CHECKSUM_ACCUMULATOR zero;
  zero.add(0);
  EXPECT_EQ(zero.value(), 0u);
}

TEST(LocalChecksum, SkipStatusLineFindsAnswered) {
  int answered = 0;
  const char* second = checksum_skip_status_line("Status: RO\nX-Status: FA\nX-UID: 3\n\n", &answered);
  EXPECT_STREQ(second, "X-Status: FA\nX-UID: 3\n\n");
  EXPECT_EQ(answered, 1);
  checksum_skip_status_line("Status: RO\nX-Status: F\nX-UID: 3\n\n", &answered);
  EXPECT_EQ(answered, 0);
}

TEST(LocalChecksum, MessageStateCountsRegionsAndStatus) {
  std::string data = std::string(kFrom) + "Subject: s\n\nbody text\n\n";
  BERKELEY_HEADER_FACTS facts;
  auto record = berkeley_message_build(data.data(), data.size(), &facts);
  CACHE_ELEMENT elt{};
  elt.uid = 1;
  berkeley_status_lines(record->status_lines, &elt);
  checksum_message_state(record.get(), false);
  // Region A: From line and header; status from its second line; region C: the body.
  uint32_t d = uint32_t(record->status_position);
  EXPECT_EQ(d, std::strlen(kFrom) + 11);
  uint32_t status_length = uint32_t(std::strlen("X-Status: \nX-UID: 1\n\n"));
  EXPECT_EQ(record->checksum.status_length, status_length);
  EXPECT_EQ(record->checksum.message_length, d + status_length + uint32_t(std::strlen("body text\n\n")));
  EXPECT_EQ(record->checksum.unit_count, 1u + 6u);
  EXPECT_EQ(record->checksum.message_sum, 65534u);

  // Answered and seen leave the length alone; deleted and flagged add one each.
  elt_set(&elt, ELT_ANSWERED, 1);
  elt_set(&elt, ELT_SEEN, 1);
  berkeley_status_lines(record->status_lines, &elt);
  uint32_t before = record->checksum.message_length;
  checksum_message_state(record.get(), false);
  EXPECT_EQ(record->checksum.message_length, before);
  elt_set(&elt, ELT_DELETED, 1);
  berkeley_status_lines(record->status_lines, &elt);
  checksum_message_state(record.get(), false);
  EXPECT_EQ(record->checksum.message_length, before + 1);
}

}  // namespace
