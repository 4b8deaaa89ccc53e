// New mail in a searched view: the predicates' hits combined by conjunction,
// group and negation, against fixed hit sets per predicate.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/mainwin/msg_list_filter.h"

namespace {

using Term = ListFilterTerm;

std::set<int32_t> combine(const std::vector<Term>& terms, const std::map<std::string, std::set<int32_t>>& hits,
                          int32_t size = 10) {
  MsgBitVector visible{};
  bitvec_init(&visible, size);
  list_filter_combine(terms, [&](const Term& term, MsgBitVector* found) {
    for (int32_t k : hits.at(term.criteria)) bitvec_set(found, k);
  }, &visible);
  std::set<int32_t> out;
  for (int32_t k = 1; k <= size; ++k)
    if (bitvec_test(&visible, k)) out.insert(k);
  bitvec_free(&visible);
  return out;
}

const std::map<std::string, std::set<int32_t>> kHits = {
    {"A", {1, 2, 3, 4}}, {"B", {3, 4, 5, 6}}, {"C", {4, 6, 8}}, {"D", {1, 10}}};

TEST(MsgListFilter, CombinesPredicatesAsTheExpressionSays) {
  struct Case {
    const char* name;
    std::vector<Term> terms;
    std::set<int32_t> expected;
  } cases[] = {
      {"one", {{"A", Term::none, Term::plain, Term::copy}}, {1, 2, 3, 4}},
      {"and", {{"A", Term::none, Term::plain, Term::copy}, {"B", Term::none, Term::plain, Term::conj_and}}, {3, 4}},
      {"or", {{"A", Term::none, Term::plain, Term::copy}, {"C", Term::none, Term::plain, Term::conj_or}},
       {1, 2, 3, 4, 6, 8}},
      {"not", {{"A", Term::none, Term::plain, Term::copy}, {"B", Term::negated, Term::plain, Term::conj_and}},
       {1, 2}},
      // A and (B or D)
      {"group",
       {{"A", Term::none, Term::plain, Term::copy},
        {"B", Term::none, Term::opens, Term::conj_and},
        {"D", Term::none, Term::closes, Term::conj_or}},
       {1, 3, 4}},
      // A and not ((B or C) and D): the group negation inverts the whole group
      {"negated_group",
       {{"A", Term::none, Term::plain, Term::copy},
        {"B", Term::group_negated, Term::opens, Term::conj_and},
        {"C", Term::none, Term::inside, Term::conj_or},
        {"D", Term::none, Term::closes, Term::conj_and}},
       {1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(combine(c.terms, kHits), c.expected) << c.name;
}

TEST(MsgListFilter, WithoutAParserNoExpressionIsRead) {
  // The parser the program runs with is put back afterwards for the later tests.
  ListFilterParser program_parser = install_list_filter_parser(nullptr);
  std::vector<Term> terms{{"A"}};
  EXPECT_FALSE(list_filter_parse(nullptr, nullptr, "from:x", terms));
  EXPECT_TRUE(terms.empty());
  install_list_filter_parser([](MailSession*, MivoMenuWindow*, const char* e, std::vector<Term>& out) {
    out.push_back({e, Term::none, Term::plain, Term::copy});
    return true;
  });
  EXPECT_TRUE(list_filter_parse(nullptr, nullptr, "SEEN", terms));
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].criteria, "SEEN");
  install_list_filter_parser(nullptr);
  EXPECT_FALSE(list_filter_parse(nullptr, nullptr, "SEEN", terms));
  EXPECT_TRUE(static_cast<bool>(program_parser));  // the search language's, built in
  install_list_filter_parser(std::move(program_parser));
}

}  // namespace
