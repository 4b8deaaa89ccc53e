#include "shell/mainwin/msg_list_filter.h"

namespace {

ListFilterParser& parser() {
  static ListFilterParser installed;
  return installed;
}

}  // namespace

void install_list_filter_parser(ListFilterParser p) { parser() = std::move(p); }

bool list_filter_parse(MailSession* session, MivoMenuWindow* window, const char* expression,
                       std::vector<ListFilterTerm>& terms) {
  terms.clear();
  if (!expression || !parser()) return false;
  return parser()(session, window, expression, terms);
}

void list_filter_combine(const std::vector<ListFilterTerm>& terms, const ListFilterSearch& search,
                         MsgBitVector* visible) {
  MsgBitVector group{};
  MsgBitVector found{};
  bitvec_init(&group, visible->bit_count);
  bool group_negated = false;
  int group_conjunction = ListFilterTerm::copy;
  for (const ListFilterTerm& term : terms) {
    bitvec_init(&found, visible->bit_count);
    search(term, &found);
    if (found.bit_count != visible->bit_count) {
      // A result of another size (the mailbox changed meanwhile) is taken bit by bit.
      MsgBitVector sized{};
      bitvec_init(&sized, visible->bit_count);
      for (int32_t k = 1; k <= visible->bit_count; ++k)
        if (bitvec_test(&found, k)) bitvec_set(&sized, k);
      bitvec_free(&found);
      found = sized;
    }
    if (term.negation == ListFilterTerm::negated) bitvec_invert(&found);
    if (term.negation == ListFilterTerm::group_negated) group_negated = true;
    switch (term.group) {
      case ListFilterTerm::opens:
        group_conjunction = term.conjunction;
        bitvec_zero(&group);
        bitvec_copy(&group, &found);
        break;
      case ListFilterTerm::inside:
        bitvec_combine(term.conjunction, &group, &found);
        break;
      case ListFilterTerm::closes:
        bitvec_combine(term.conjunction, &group, &found);
        if (group_negated) bitvec_invert(&group);
        group_negated = false;
        bitvec_combine(group_conjunction, visible, &group);
        break;
      default:
        bitvec_combine(term.conjunction, visible, &found);
        break;
    }
    bitvec_free(&found);
  }
  bitvec_free(&group);
}
