// The message list's index: row <-> message lookups across hidden and expunged
// entries, growth, expunge renumbering, and walking the chain; checked against a
// plain model of the rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "shell/mainwin/msg_index.h"

namespace {

// What the list shows, as a plain vector: message number per row.
using Rows = std::vector<int32_t>;

msgvec make_index(const Rows& msgnos, const std::vector<bool>& fetched = {}) {
  msgvec index(static_cast<int32_t>(msgnos.size()));
  for (size_t i = 0; i < msgnos.size(); ++i) index.add_entry(msgnos[i], i < fetched.size() && fetched[i]);
  return index;
}

// Every invariant the list relies on: the chain's rows are 0..live-1 in order,
// each row finds its own entry, and each listed message finds its row.
void expect_matches(msgvec& index, const Rows& rows) {
  ASSERT_EQ(index.live(), static_cast<int32_t>(rows.size()));
  int32_t r = 0;
  const MsgEntry* before = nullptr;
  for (MsgEntry* e = index.first(); e; e = index.next(e), ++r) {
    ASSERT_LT(r, static_cast<int32_t>(rows.size()));
    EXPECT_EQ(e->row, r);
    EXPECT_EQ(e->msgno, rows[static_cast<size_t>(r)]) << "row " << r;
    EXPECT_EQ(index.prev(e), before);
    before = e;
  }
  EXPECT_EQ(r, static_cast<int32_t>(rows.size()));
  EXPECT_EQ(index.last(), before);
  for (int32_t row = 0; row < static_cast<int32_t>(rows.size()); ++row) {
    int32_t m = -99;
    MsgEntry* e = nullptr;
    ASSERT_TRUE(index.lookup_row(row, &m, &e)) << "row " << row;
    EXPECT_EQ(m, rows[static_cast<size_t>(row)]);
    if (m > 0) {
      MsgEntry* found = nullptr;
      EXPECT_EQ(index.find_entry(m, &found), row) << "message " << m;
      EXPECT_EQ(found, e);
      EXPECT_EQ(index.row(m), row);
    }
  }
  int32_t m = 0;
  EXPECT_FALSE(index.lookup_row(static_cast<int32_t>(rows.size()), &m, nullptr));
}

TEST(MsgIndex, FreshIndexIsPreChainedAndFilledInOrder) {
  msgvec index(3);
  EXPECT_EQ(index.capacity(), 3 + msgvec::spare_slots);
  EXPECT_EQ(index.live(), 3);
  EXPECT_EQ(index.used(), 0);
  index.add_entry(4, true);
  index.add_entry(9, false);
  index.add_entry(12, true);
  EXPECT_EQ(index.highest(), 12);
  expect_matches(index, {4, 9, 12});
  MsgEntry* e = nullptr;
  index.find_entry(9, &e);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->fetched());
  EXPECT_EQ(index.find_entry(5), -1);
  EXPECT_EQ(index.find_entry(13), -1);
  EXPECT_EQ(index.find_entry(0), -1);

  msgvec empty(0);
  EXPECT_EQ(empty.first(), nullptr);
  EXPECT_EQ(empty.find_entry(1), -1);
  EXPECT_FALSE(empty.lookup_row(0, nullptr, nullptr));
}

// Removing rows (deleted messages hidden): which rows are removed, and what is left.
struct RemoveCase {
  const char* name;
  Rows start;
  std::vector<int32_t> remove_msgnos;  // in this order
  Rows left;
};

class MsgIndexRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(MsgIndexRemove, RowsCloseUpAndLookupsStepOverRemovedEntries) {
  const RemoveCase& c = GetParam();
  msgvec index = make_index(c.start);
  for (int32_t m : c.remove_msgnos) {
    MsgEntry* e = nullptr;
    ASSERT_GE(index.find_entry(m, &e), 0) << m;
    index.remove_entry(e);
    // A hidden message is not listed any more, and no row leads to it.
    EXPECT_EQ(index.find_entry(m), -1);
  }
  expect_matches(index, c.left);
  // New mail after the removals gets the row after the last one.
  index.add_entry(1000, true);
  Rows with_new = c.left;
  with_new.push_back(1000);
  expect_matches(index, with_new);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsgIndexRemove,
    ::testing::Values(RemoveCase{"middle", {1, 2, 3, 4, 5}, {3}, {1, 2, 4, 5}},
                      RemoveCase{"first", {1, 2, 3, 4, 5}, {1}, {2, 3, 4, 5}},
                      RemoveCase{"first_twice", {1, 2, 3, 4, 5}, {1, 2}, {3, 4, 5}},
                      RemoveCase{"last", {1, 2, 3, 4, 5}, {5}, {1, 2, 3, 4}},
                      RemoveCase{"last_then_middle", {2, 4, 6, 8}, {8, 4}, {2, 6}},
                      RemoveCase{"only", {7}, {7}, {}},
                      RemoveCase{"all_from_the_end", {1, 2, 3}, {3, 2, 1}, {}},
                      RemoveCase{"all_from_the_front", {1, 2, 3}, {1, 2, 3}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MsgIndex, CollapsedLinesNeverAnswerASearchByNumber) {
  // Offline, runs of unfetched messages become one line with number 0.
  msgvec index = make_index({0, 5, 0, 0, 9, 12, 0});
  expect_matches(index, {0, 5, 0, 0, 9, 12, 0});
  for (int32_t m : {1, 4, 6, 8, 10, 11, 13}) EXPECT_EQ(index.find_entry(m), -1) << m;
}

TEST(MsgIndex, GrowthPastTheSpareSlotsAfterManyHiddenRows) {
  // 100 rows, 80 of them hidden, then more new mail than there are spare
  // slots: the array must grow by the slots in use, not by the rows left.
  Rows start;
  for (int32_t m = 1; m <= 100; ++m) start.push_back(m);
  msgvec index = make_index(start);
  Rows left;
  for (int32_t m = 1; m <= 100; ++m) {
    if (m % 5 == 0) {
      left.push_back(m);
      continue;
    }
    MsgEntry* e = nullptr;
    index.find_entry(m, &e);
    index.remove_entry(e);
  }
  for (int32_t m = 101; m <= 300; ++m) {
    index.add_entry(m, true);
    left.push_back(m);
  }
  EXPECT_GE(index.capacity(), index.used());
  expect_matches(index, left);
}

TEST(MsgIndex, ExpungeRenumbersListedAndHiddenEntries) {
  msgvec index = make_index({2, 3, 5, 6, 9});
  // 5's row is hidden, then message 3 is expunged.
  MsgEntry* e = nullptr;
  index.find_entry(5, &e);
  index.remove_entry(e);
  index.find_entry(3, &e);
  index.remove_entry(e);
  e->msgno = -1;
  index.renumber_after_expunge(3);
  expect_matches(index, {2, 5, 8});
  // The hidden message (now 4) stays hidden and never answers for a listed one.
  EXPECT_EQ(index.find_entry(4), -1);
  EXPECT_EQ(index.highest(), 8);
  // Expunging a message above every entry changes no number.
  index.renumber_after_expunge(50);
  expect_matches(index, {2, 5, 8});
}

TEST(MsgIndex, UnlinkLeavesRowsAndAnswersTheNextEntry) {
  msgvec index = make_index({1, 2, 3});
  MsgEntry* e = nullptr;
  index.find_entry(2, &e);
  MsgEntry* after = index.unlink_entry(e);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->msgno, 3);
  EXPECT_EQ(e->msgno, -1);
  EXPECT_EQ(index.live(), 2);
  EXPECT_EQ(index.find_entry(2), -1);
  index.find_entry(3, &e);
  EXPECT_EQ(index.unlink_entry(e), nullptr);
  EXPECT_EQ(index.last()->msgno, 1);
  EXPECT_EQ(index.highest(), 1);
}

// An entry taken off the chain a second time (hidden, then its message
// expunged; or expunged twice) leaves the others as they are.
TEST(MsgIndex, RemovingAnEntryAlreadyOffTheChainChangesNothing) {
  struct Case {
    int32_t msgno;  // the entry taken off twice
    bool unlink_first;
    Rows after;
  } cases[] = {
      {1, false, {2, 3}}, {2, false, {1, 3}}, {3, false, {1, 2}},
      {1, true, {2, 3}},  {2, true, {1, 3}},  {3, true, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.msgno << (c.unlink_first ? " unlinked" : " removed"));
    msgvec index = make_index({1, 2, 3}, {true, true, true});
    MsgEntry* e = nullptr;
    index.find_entry(c.msgno, &e);
    ASSERT_NE(e, nullptr);
    if (c.unlink_first)
      index.unlink_entry(e);
    else
      index.remove_entry(e);
    index.remove_entry(e);
    EXPECT_EQ(index.unlink_entry(e), nullptr);
    if (!c.unlink_first) expect_matches(index, c.after);
    // Unlinking leaves the rows to the list; the chain holds the others either way.
    Rows chain;
    for (MsgEntry* x = index.first(); x; x = index.next(x)) chain.push_back(x->msgno);
    EXPECT_EQ(chain, c.after);
    EXPECT_EQ(index.live(), 2);
  }
  // The only entry: off once, the index is empty; a second time nothing breaks.
  msgvec one = make_index({4});
  MsgEntry* e = one.first();
  one.remove_entry(e);
  one.remove_entry(e);
  expect_matches(one, {});
  one.add_entry(5, true);
  expect_matches(one, {5});
}

TEST(MsgIndex, ShrinkKeepsTheFirstEntriesAndRefusesToGrow) {
  msgvec index = make_index({1, 2, 3, 4});
  EXPECT_FALSE(index.shrink(5));
  EXPECT_TRUE(index.shrink(4));
  EXPECT_TRUE(index.shrink(2));
  expect_matches(index, {1, 2});
  index.add_entry(7, true);
  expect_matches(index, {1, 2, 7});
  index.clear();
  expect_matches(index, {});
  index.add_entry(3, true);
  expect_matches(index, {3});
}

// Next and previous walk the chain; rows without a message are stepped over once.
TEST(MsgIndex, ChainNavigationAcrossHiddenRowsAndCollapsedLines) {
  msgvec index = make_index({1, 2, 0, 4, 5, 6});
  MsgEntry* e = nullptr;
  index.find_entry(5, &e);
  index.remove_entry(e);  // 5 hidden: 4 and 6 are now neighbours
  index.find_entry(4, &e);
  EXPECT_EQ(index.next(e)->msgno, 6);
  EXPECT_EQ(index.prev(e)->msgno, 0);
  EXPECT_EQ(index.prev(index.prev(e))->msgno, 2);
  index.find_entry(6, &e);
  EXPECT_EQ(index.next(e), nullptr);
}

TEST(MsgIndex, RandomOperationsAgainstAPlainModel) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    Rows rows;
    int32_t next_msgno = 1;
    const int32_t n = static_cast<int32_t>(random() % 120);
    msgvec index(n);
    for (int32_t i = 0; i < n; ++i) {
      index.add_entry(next_msgno, true);
      rows.push_back(next_msgno++);
    }
    for (int step = 0; step < 300; ++step) {
      const int op = static_cast<int>(random() % 3);
      if (op == 0 || rows.empty()) {
        index.add_entry(next_msgno, true);
        rows.push_back(next_msgno++);
      } else if (op == 1) {
        const size_t at = random() % rows.size();
        MsgEntry* e = nullptr;
        ASSERT_GE(index.find_entry(rows[at], &e), 0);
        index.remove_entry(e);
        rows.erase(rows.begin() + static_cast<long>(at));
      } else {
        // An expunge of a listed message: row and entry go, later numbers drop.
        const size_t at = random() % rows.size();
        const int32_t m = rows[at];
        MsgEntry* e = nullptr;
        ASSERT_GE(index.find_entry(m, &e), 0);
        index.remove_entry(e);
        e->msgno = -1;
        index.renumber_after_expunge(m);
        rows.erase(rows.begin() + static_cast<long>(at));
        for (int32_t& later : rows)
          if (later > m) --later;
        --next_msgno;
      }
      ASSERT_GE(index.capacity(), index.used());
    }
    expect_matches(index, rows);
  }
}

TEST(MsgIndex, DigitCountTable) {
  const std::pair<long, int> cases[] = {{-5, 1},      {0, 1},          {1, 1},          {9, 1},
                                        {10, 2},      {99, 2},         {1234, 4},       {999999999, 9},
                                        {1000000000, 9}, {5000000000L, 9}};
  for (const auto& [n, digits] : cases) EXPECT_EQ(digit_count(n), digits) << n;
  // The countdown keeps its length: 1234 down to 1 in a field of four.
  char text[32];
  std::snprintf(text, sizeof text, "%*d", digit_count(1234), 1);
  EXPECT_STREQ(text, "   1");
}

}  // namespace
