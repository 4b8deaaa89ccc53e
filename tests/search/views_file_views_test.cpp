// Saved views in memory: their counts with and without deleted messages, the
// lines the views window shows, "NOT IN VIEWS", and the list operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgwindows/search/language/views_file_views.h"

namespace {

// A set of n messages holding the given numbers; freed with the object.
struct Set {
  Set(int32_t n, std::vector<int32_t> numbers) {
    bitvec_init(&v, n);
    for (int32_t k : numbers) bitvec_set(&v, k);
  }
  ~Set() { bitvec_free(&v); }
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  MsgBitVector v{};
};

std::vector<int32_t> members(const MsgBitVector& v) {
  std::vector<int32_t> out;
  for (int32_t k = 1; k <= v.bit_count; ++k)
    if (bitvec_test(&v, k)) out.push_back(k);
  return out;
}

TEST(SavedViewCounts, DeletedMessagesCountOnlyWithDisplayDeleted) {
  // Three matches, one of them deleted; message 2 is new, 2 and 3 unseen.
  Set result(10, {2, 5, 7});
  Set deleted(10, {5, 9});
  Set new_set(10, {2});
  Set unseen(10, {2, 5, 8});
  struct Case {
    bool display_deleted;
    int32_t count, new_count, unread_count;
    const char* line;
  };
  const Case cases[] = {
      {false, 2, 1, 1, "Unread                    2*(1)"},
      {true, 3, 1, 2, "Unread                    3*(2)"},
  };
  for (const Case& c : cases) {
    SavedView view("Unread", "UNSEEN");
    view.take_result(&result.v, &new_set.v, &unseen.v, &deleted.v, c.display_deleted);
    EXPECT_EQ(view.count, c.count) << c.display_deleted;
    EXPECT_EQ(view.new_count, c.new_count) << c.display_deleted;
    EXPECT_EQ(view.unread_count, c.unread_count) << c.display_deleted;
    EXPECT_EQ(saved_view_line(view), c.line) << c.display_deleted;
    EXPECT_EQ(members(view.set), (std::vector<int32_t>{2, 5, 7}));
  }
}

TEST(SavedViewCounts, TakeResultTellsWhetherACountChanged) {
  Set first(4, {1, 2});
  Set same(4, {3, 4});
  Set more(6, {1, 2, 6});
  SavedView view("v", "SEEN");
  EXPECT_TRUE(view.take_result(&first.v, nullptr, nullptr, nullptr, true));
  EXPECT_FALSE(view.take_result(&same.v, nullptr, nullptr, nullptr, true));  // still 2 (0)
  EXPECT_TRUE(view.take_result(&more.v, nullptr, nullptr, nullptr, true));   // the mailbox grew
  EXPECT_EQ(view.set.bit_count, 6);
  EXPECT_EQ(members(view.set), (std::vector<int32_t>{1, 2, 6}));
}

TEST(SavedViewLines, PaddingStarAndNegativeCounts) {
  struct Case {
    std::string name;
    int32_t count, new_count, unread;
    bool separator;
    std::string line;
  };
  const std::string name22(22, 'n');
  const std::string name30(30, 'l');
  const std::vector<Case> cases = {
      {"Unread", 12, 0, 3, false, "Unread                   12 (3)"},
      {"Unread", 12, 2, 3, false, "Unread                   12*(3)"},
      {name22, 1, 0, 0, false, name22 + "    1 (0)"},
      {name30, 123456, 0, 7, false, name30 + "123456 (7)"},  // a longer name is not cut
      {"Neg", -4, 0, -1, false, "Neg                       0 (0)"},
      // padded in columns: the counts line up under a name beyond ASCII
      {"Gr\xC3\xBC\xC3\x9F" "e", 12, 0, 3, false, "Gr\xC3\xBC\xC3\x9F" "e                    12 (3)"},
      {"", 0, 0, 0, true, std::string(42, '-')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(saved_view_line(c.name, c.count, c.new_count, c.unread, c.separator), c.line) << c.name;
}

class ViewList : public ::testing::Test {
 protected:
  // A, separator, B (empty), C, separator, D (empty).
  ViewList() {
    add("A", 3);
    list.append(std::make_unique<SavedView>("", views_file_separator, true));
    add("B", 0);
    add("C", 1);
    list.append(std::make_unique<SavedView>("", views_file_separator, true));
    add("D", 0);
  }
  void add(const char* name, int32_t count) {
    auto v = std::make_unique<SavedView>(name, std::string("FROM ") + name);
    v->count = count;
    list.append(std::move(v));
  }
  std::string order() const {
    std::string out;
    for (const auto& v : list.views()) out += v->separator ? "-" : v->name;
    return out;
  }
  SavedViewList list;
};

TEST_F(ViewList, HiddenEmptyViewsHaveNoLineAndDeleteTakesTheSeparatorShown) {
  EXPECT_EQ(list.lines(false).size(), 6u);
  EXPECT_EQ(list.shown_indexes(true), (std::vector<int>{0, 1, 3, 4}));  // A - C -
  // The second separator shown is the fourth line while empty views are hidden.
  ASSERT_TRUE(list.remove_line(3, true));
  EXPECT_EQ(order(), "A-BCD");
  EXPECT_FALSE(list.remove_line(9, true));
}

TEST_F(ViewList, UpAndDownStopAtTheEndsAndSeparatorsDoNotMove) {
  EXPECT_EQ(list.move_up(0), -1);
  EXPECT_EQ(list.move_down(5), -1);
  EXPECT_EQ(list.move_up(1), -1);  // a separator line
  EXPECT_EQ(order(), "A-BC-D");
  EXPECT_EQ(list.move_up(2), 1);  // B past the separator
  EXPECT_EQ(order(), "AB-C-D");
  EXPECT_EQ(list.move_down(0), 1);
  EXPECT_EQ(order(), "BA-C-D");
}

TEST_F(ViewList, SeparatorsGoBeforeANamedView) {
  EXPECT_EQ(list.insert_separator_before(3), 4);
  EXPECT_EQ(order(), "A-B-C-D");
  EXPECT_EQ(list.insert_separator_before(1), -1);
  EXPECT_EQ(list.insert_separator_before(40), -1);
  EXPECT_EQ(views_file_text(list.entries()),
            "A\x03" "FROM A\n\x03separatorseparator\nB\x03" "FROM B\n\x03separatorseparator\n"
            "C\x03" "FROM C\n\x03separatorseparator\nD\x03" "FROM D\n");
}

TEST_F(ViewList, NamesTakenAreTheDefaultsAndTheNamedViews) {
  EXPECT_TRUE(list.name_taken("NOT IN VIEWS"));
  EXPECT_TRUE(list.name_taken("NEW"));
  EXPECT_TRUE(list.name_taken("C"));
  EXPECT_FALSE(list.name_taken(""));  // a separator's empty name is no name
  EXPECT_FALSE(list.name_taken("c"));
}

TEST(NotInViews, TheComplementOfTheUnionLeavesSeparatorsAndBrokenViewsOut) {
  SavedViewList list;
  auto with = [](const char* name, std::vector<int32_t> numbers, int32_t n) {
    auto v = std::make_unique<SavedView>(name, "X");
    bitvec_init(&v->set, n);
    for (int32_t k : numbers) bitvec_set(&v->set, k);
    return v;
  };
  list.append(with("a", {1, 2}, 8));
  auto sep = std::make_unique<SavedView>("", views_file_separator, true);
  bitvec_init(&sep->set, 8);
  bitvec_set(&sep->set, 3);  // never counts
  list.append(std::move(sep));
  list.append(with("b", {2, 5}, 8));
  auto broken = with("c", {6}, 8);
  broken->valid = false;
  list.append(std::move(broken));
  MsgBitVector out{};
  list.not_in_views(&out, 8);
  EXPECT_EQ(members(out), (std::vector<int32_t>{3, 4, 6, 7, 8}));
  // A view counted before the mailbox grew leaves the new messages outside.
  list.not_in_views(&out, 40);
  EXPECT_EQ(bitvec_count(&out), 37);
  bitvec_free(&out);
}

}  // namespace
