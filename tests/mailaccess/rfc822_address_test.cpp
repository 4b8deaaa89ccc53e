/*
 * Checks the RFC 822 address parser, the writer and the helpers beneath them. Parsed text becomes
 * a linked list of ADDRESS nodes, and describe flattens that list into a single string so that a
 * whole parse compares in one assertion. A group shows up as a start node carrying the group name
 * as mailbox with no host, then its members, then an end node with every field absent. Faulty
 * input is reported through MM_PARSE, and whatever parsed before the fault stays on the list.
 * Output is checked both directly and by parsing it back and comparing the parsed lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "rfc822_test_util.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::AddressOwner;
using mivo_test::RecordingCallbacks;

std::string str(const char* s) { return s ? s : "<none>"; }

// Each node as "personal|adl|mailbox|host", nodes joined by " ; ".
std::string describe(const ADDRESS* list) {
  std::string out;
  for (const ADDRESS* a = list; a; a = a->next) {
    if (!out.empty()) out += " ; ";
    out += str(a->personal) + "|" + str(a->adl) + "|" + str(a->mailbox) + "|" + str(a->host);
  }
  return out;
}

std::string parse(const char* text) {
  AddressOwner owner;
  // "default.host" fills in the host for a bare local part such as "joe" or "joe@".
  rfc822_parse_address_list(&owner.list, text, "default.host");
  return describe(owner.list);
}

TEST(AddressParse, Table) {
  RecordingCallbacks calls;
  struct Case { const char* in; const char* out; } cases[] = {
      {"joe@example.com", "<none>|<none>|joe|example.com"},
      {"Joe Bloggs <joe@example.com>", "Joe Bloggs|<none>|joe|example.com"},
      {"\"Bloggs, Joe\" <joe@example.com>", "Bloggs, Joe|<none>|joe|example.com"},
      // the phrase names the address; the comment before the angle bracket is skipped
      {"Joe Bloggs (the man) <joe@example.com>", "Joe Bloggs|<none>|joe|example.com"},
      {"joe@example.com (Joe Bloggs)", "Joe Bloggs|<none>|joe|example.com"},
      {"joe", "<none>|<none>|joe|default.host"},
      {"<@relay.one,@relay.two:joe@example.com>", "<none>|@relay.one,@relay.two|joe|example.com"},
      {"\"joe q\"@example.com", "<none>|<none>|joe q|example.com"},
      {"a@b.c, d@e.f", "<none>|<none>|a|b.c ; <none>|<none>|d|e.f"},
      {"a@b.c,, d@e.f", "<none>|<none>|a|b.c ; <none>|<none>|d|e.f"},
      {"joe@[10.0.0.1]", "<none>|<none>|joe|[10.0.0.1]"},
      {"Team: a@b.c, d@e.f;", "<none>|<none>|Team|<none> ; <none>|<none>|a|b.c ; <none>|<none>|d|e.f ; "
                              "<none>|<none>|<none>|<none>"},
      {"undisclosed recipients: ;", "<none>|<none>|undisclosed recipients|<none> ; <none>|<none>|<none>|<none>"},
      // groups still open at the end are closed
      {"Outer: Inner: a@b.c", "<none>|<none>|Outer|<none> ; <none>|<none>|Inner|<none> ; <none>|<none>|a|b.c ; "
                              "<none>|<none>|<none>|<none> ; <none>|<none>|<none>|<none>"},
      {"J\\\"o <j@x.y>", "J\"o|<none>|j|x.y"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.in), c.out) << c.in;
  // No case in this table may raise a parse complaint.
  EXPECT_TRUE(calls.reports(MM_PARSE).empty());
}

TEST(AddressParse, ComplaintsKeepWhatParsed) {
  // In the group case the closed group is kept and the trailing "x" still parses as a bare mailbox
  // on the default host.
  struct Case { const char* in; const char* out; const char* complaint; } cases[] = {
      {"a@b.c d@e.f", "<none>|<none>|a|b.c", "Must use comma to separate addresses: d@e.f"},
      {"a@b.c >junk", "<none>|<none>|a|b.c", "Unexpected characters at end of address: >junk"},
      {"<joe@example.com", "<none>|<none>|joe|example.com", "Unterminated mailbox: joe@example.com"},
      {"joe@", "<none>|<none>|joe|default.host", "Missing or invalid host name after @"},
      {"a@b.c, @@@", "<none>|<none>|a|b.c", "Bad mailbox: @@@"},
      {"g: a@b.c; x", "<none>|<none>|g|<none> ; <none>|<none>|a|b.c ; <none>|<none>|<none>|<none> ; "
                      "<none>|<none>|x|default.host",
       "Unexpected characters at end of group: x"},
      {"a@b.c (unclosed", "<none>|<none>|a|b.c", "Unterminated comment: (unclosed"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case means one case's complaint cannot satisfy the check of the
    // next.
    RecordingCallbacks calls;
    EXPECT_EQ(parse(c.in), c.out) << c.in;
    EXPECT_TRUE(calls.reported(c.complaint, MM_PARSE)) << c.in;
  }
}

TEST(AddressParse, AppendsToTheList) {
  AddressOwner owner;
  rfc822_parse_address_list(&owner.list, "a@b.c", "h");
  // The second parse adds to the existing list rather than replacing it.
  rfc822_parse_address_list(&owner.list, "d@e.f", "h");
  EXPECT_EQ(describe(owner.list), "<none>|<none>|a|b.c ; <none>|<none>|d|e.f");
}

TEST(AddressParse, LongInputsAreNotCut) {
  // names and lists far beyond any fixed work area
  std::string name(5000, 'n');
  std::string text = name + " <" + std::string(3000, 'm') + "@" + std::string(2000, 'h') + ">";
  // 1 named address plus 200 plain ones gives the 201 nodes counted below.
  for (int i = 0; i < 200; i++) text += ", user" + std::to_string(i) + "@example.com";
  AddressOwner owner;
  rfc822_parse_address_list(&owner.list, text.c_str(), "h");
  ASSERT_NE(owner.list, nullptr);
  EXPECT_EQ(std::string(owner.list->personal), name);
  EXPECT_EQ(std::string(owner.list->mailbox).size(), 3000u);
  int n = 0;
  for (ADDRESS* a = owner.list; a; a = a->next) n++;
  EXPECT_EQ(n, 201);
  std::string line;
  rfc822_format_address_list(line, owner.list);
  // A line no more than 10 characters shorter than the input shows that nothing long was cut while
  // writing.
  EXPECT_GT(line.size(), text.size() - 10);
}

TEST(AddressWrite, QuotingSets) {
  std::string out;
  // Under the personal set a dot forces quotes but a space alone does not; under the mailbox set
  // it is the other way round.
  rfc822_quote_into(out, "J. Smith", rfc822_personal_specials);
  EXPECT_EQ(out, "\"J. Smith\"");
  out.clear();
  rfc822_quote_into(out, "a \"b\" \\c", rfc822_personal_specials);
  // Inside quotes, both the quote mark and the backslash get a backslash escape.
  EXPECT_EQ(out, "\"a \\\"b\\\" \\\\c\"");
  out.clear();
  rfc822_quote_into(out, "John Smith", rfc822_personal_specials);
  EXPECT_EQ(out, "John Smith");
  out.clear();
  rfc822_quote_into(out, "john smith", rfc822_mailbox_specials);
  EXPECT_EQ(out, "\"john smith\"");
  out.clear();
  rfc822_quote_into(out, "john.smith", rfc822_mailbox_specials);
  EXPECT_EQ(out, "john.smith");
  out.clear();
  rfc822_quote_into(out, "a/b", rfc822_mime_specials);
  EXPECT_EQ(out, "\"a/b\"");
}

TEST(AddressWrite, OneLineFormWritesGroupMembers) {
  AddressOwner owner;
  rfc822_parse_address_list(&owner.list, "Team: a@b.c, Joe <d@e.f>;, <@r.s:x@y.z>, \"q q\"@h", "h");
  std::string line;
  rfc822_format_address_list(line, owner.list);
  EXPECT_EQ(line, "Team: a@b.c, Joe <d@e.f>;, <@r.s:x@y.z>, \"q q\"@h");
}

TEST(AddressWrite, MissingHostMarkAndAbsentHost) {
  ADDRESS a{};
  a.mailbox = const_cast<char*>("joe");
  // A host of "@missing" writes the mailbox alone, while a null host writes nothing at all.
  a.host = const_cast<char*>("@missing");
  std::string out;
  rfc822_format_address(out, &a);
  EXPECT_EQ(out, "joe");
  a.host = nullptr;
  out.clear();
  rfc822_format_address(out, &a);
  EXPECT_EQ(out, "");
}

TEST(AddressWrite, RoundTripOfTrickyAddresses) {
  const char* texts[] = {
      "\"J. R. Smith\" <jr@example.com>",
      "\"Smith, John\" <john@example.com>",
      "\"back\\\\slash \\\"quoted\\\"\" <b@example.com>",
      "\"with blank\"@example.com",
      "<@a.example,@b.example:route@example.com>",
      "Plain Name <plain.name@example.com>",
  };
  for (const char* text : texts) {
    AddressOwner first, second;
    rfc822_parse_address_list(&first.list, text, "h");
    std::string line;
    rfc822_format_address_list(line, first.list);
    rfc822_parse_address_list(&second.list, line.c_str(), "h");
    // The round trip compares parsed fields rather than text, so the writer may choose its own
    // quoting.
    EXPECT_EQ(describe(first.list), describe(second.list)) << text << " -> " << line;
  }
}

TEST(AddressCopy, CopiesAllButTheError) {
  AddressOwner owner;
  rfc822_parse_address_list(&owner.list, "Joe <@r:j@x.y>, k@z", "h");
  owner.list->error = text_copy("refused");
  AddressOwner copy;
  copy.list = rfc822_copy_address_list(owner.list);
  EXPECT_EQ(describe(copy.list), describe(owner.list));
  // Every field is copied except the error text.
  EXPECT_EQ(copy.list->error, nullptr);
}

TEST(AddressParse, WordAndPhraseEnds) {
  const char* text = "\"a b\" c d<x";
  // The phrase end passes the quoted string and both atoms and stops at "<"; the word end stops
  // after the first quoted word.
  EXPECT_STREQ(rfc822_phrase_end(text), "<x");
  EXPECT_STREQ(rfc822_word_end(text, rfc822_mailbox_specials), " c d<x");
  // An unclosed quote, or text that opens with a special, has no word end and returns null.
  EXPECT_EQ(rfc822_word_end("\"open", rfc822_mailbox_specials), nullptr);
  EXPECT_EQ(rfc822_word_end("<x", rfc822_mailbox_specials), nullptr);
  const char* pos = "(outer (inner) \\) still) rest";
  // The returned inner text keeps the nested parentheses and the escaped ")", and pos moves just
  // past the matching close.
  char* inner = rfc822_skip_parenthesised(&pos, true);
  EXPECT_STREQ(inner, "outer (inner) \\) still");
  EXPECT_STREQ(pos, " rest");
  os_free(&inner);
  // rfc822_unquote works in place, so it needs a writable buffer rather than a literal.
  char buf[] = "\"a\\\"b\"";
  EXPECT_STREQ(rfc822_unquote(buf), "a\"b");
}

}  // namespace
