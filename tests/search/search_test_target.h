// A mailbox window stand-in for searches: its own view and match sets, the
// messages it "lists", and what the search told it.
#pragma once
#include <string>
#include <vector>

#include "mailsession/msg_bit_vector.h"
#include "msgwindows/search/language/search_filter.h"

// Keeps the view and match sets itself, reset at construction and freed in the destructor. Copying
// is deleted so that each pair of vectors has a single owner that frees it.
class TestSearchTarget : public SearchTarget {
 public:
  TestSearchTarget() {
    bitvec_reset(&view_);
    bitvec_reset(&match_);
  }
  ~TestSearchTarget() override {
    bitvec_free(&view_);
    bitvec_free(&match_);
  }
  TestSearchTarget(const TestSearchTarget&) = delete;
  TestSearchTarget& operator=(const TestSearchTarget&) = delete;

  MsgBitVector& view_set() override { return view_; }
  MsgBitVector& match_set() override { return match_; }
  bool sets_unsized() const override { return unsized; }
  void set_sets_unsized(bool on) override { unsized = on; }
  // A null text and an empty text both leave expression "", so has_expression is what tells them
  // apart.
  void set_search_expression(const char* text) override {
    has_expression = text != nullptr;
    expression = text ? text : "";
  }
  void set_view_filter(const char* criteria) override { view_filter = criteria ? criteria : ""; }
  void set_status(const char* text) override { statuses.emplace_back(text ? text : ""); }
  void set_view_name(const char* name) override { view_name = name ? name : ""; }
  // Clears the set, then marks each listed number that lies within 1 to bit_count. Others are
  // skipped, so listed {1,2,3,4,5} on a 3-message set marks only 1 to 3.
  void listed_messages(MsgBitVector* set) override {
    bitvec_zero(set);
    for (int32_t k : listed)
      if (k >= 1 && k <= set->bit_count) bitvec_set(set, k);
  }

  // Starts true; the search code may change it through set_sets_unsized.
  bool unsized = true;
  bool has_expression = false;
  std::string expression;
  std::string view_filter;
  std::string view_name;
  std::vector<std::string> statuses;
  std::vector<int32_t> listed;

 private:
  MsgBitVector view_{};
  MsgBitVector match_{};
};
