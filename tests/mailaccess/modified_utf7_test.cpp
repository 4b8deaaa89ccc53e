// Modified UTF-7 mailbox names both ways: a table of names in several scripts,
// the malformed forms a server or a user may give, a sweep that puts every
// kind of character at every place of a name, and the stored form of whole
// mailbox names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mailaccess/core/stored_mailbox_name.h"
#include "mailaccess/os/modified_utf7.h"

namespace {

struct NameCase {
  const char* utf8;
  const char* wire;
};

// The wire forms were made by an encoder of its own (UTF-16 big-endian through
// base64, "/" as ","), written beside the test, not by this library.
const NameCase kNames[] = {
    {"INBOX", "INBOX"},
    {"", ""},
    {"&", "&-"},
    {"A&B", "A&-B"},
    {"&&", "&-&-"},
    {"a-b~c/d", "a-b~c/d"},
    {"Entw\xC3\xBC" "rfe", "Entw&APw-rfe"},                                      // Entwürfe
    {"Gr\xC3\xB6\xC3\x9F" "e & Ma\xC3\x9F" "e", "Gr&APYA3w-e &- Ma&AN8-e"},     // Größe & Maße
    {"\xC3\xBF\xC3\xA9", "&AP8A6Q-"},                                            // the top of Latin-1
    {"\xC3\xA4&", "&AOQ-&-"},                                                    // a run, then "&"
    {"\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&U,BTFw-/&ZeVnLIqe-"},  // 台北/日本語
    {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97", "~peter/mail/&U,BTFw-"},
    {"\xD7\x90\xD7\xA8\xD7\x9B\xD7\x99\xD7\x95\xD7\x9F", "&BdAF6AXbBdkF1QXf-"},  // ארכיון
    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "&BekF3AXVBd0- &BeIF1QXcBd0-"},  // two words
    {"\xF0\x9F\x98\x80", "&2D3eAA-"},                                           // an astral character
    {"a\xF0\x9F\x98\x80" "b", "a&2D3eAA-b"},
    {"\xE2\x82\xAC", "&IKw-"},                                                   // €
    {"\x01", "&AAE-"},                                                           // a control character
    {"\x7F", "&AH8-"},
};

TEST(ModifiedUtf7, NamesGoBothWays) {
  for (const NameCase& c : kNames) {
    std::string wire, name;
    ASSERT_TRUE(mutf7_encode(c.utf8, &wire)) << c.utf8;
    EXPECT_EQ(wire, c.wire) << c.utf8;
    ASSERT_TRUE(mutf7_decode(c.wire, &name)) << c.wire;
    EXPECT_EQ(name, c.utf8) << c.wire;
  }
}

TEST(ModifiedUtf7, EncodingRefusesWhatIsNotUtf8) {
  const std::vector<std::string> refused = {
      "Entw\xFCrfe",              // Latin-1, as an old program may have stored it
      "\xC3",                     // cut short
      "\xC0\xAF",                 // overlong
      "\xED\xA0\x80",             // a surrogate written as UTF-8
      "\xF4\x90\x80\x80",         // beyond U+10FFFF
      std::string("a\0b", 3),     // a NUL
  };
  for (const std::string& text : refused) {
    std::string wire = "kept";
    EXPECT_FALSE(mutf7_encode(text, &wire)) << text;
    EXPECT_EQ(wire, "kept");
  }
}

TEST(ModifiedUtf7, DecodingTakesOnlyTheCanonicalForm) {
  const char* const refused[] = {
      "Entw\xC3\xBC" "rfe",  // raw 8-bit bytes
      "a\tb",                // a control character outside a run
      "&",                   // a shift at the end
      "Entw&APw",            // a run without its "-"
      "&APw-&APw-",          // "-&": a null shift, the runs must be one
      "&AGE-",               // "a", which stands for itself
      "&ACY-",               // "&", which is "&-"
      "&AAA-",               // a NUL
      "&APw=-",              // padding
      "&APwA-",              // a digit more than the character needs
      "&APx-",               // bits left over that are not zero
      "&A-",                 // not even one character
      "&2D0-",               // a high surrogate alone
      "&3gA-",               // a low surrogate alone
      "&2D3YPQ-",            // a high surrogate followed by another high one
      "&AP/-",               // "/" is "," in this base64
  };
  for (const char* wire : refused) {
    std::string name = "kept";
    EXPECT_FALSE(mutf7_decode(wire, &name)) << wire;
    EXPECT_EQ(name, "kept") << wire;
  }
  // "&-" is "&", and what follows it is plain text again.
  std::string name;
  ASSERT_TRUE(mutf7_decode("&-APw-", &name));
  EXPECT_EQ(name, "&APw-");
}

// Every kind of character at every place of names of up to five characters: a
// decoded name gives back exactly the bytes it came from, and the wire form is
// printable ASCII only.
TEST(ModifiedUtf7, EveryNameComesBackAsItWas) {
  const std::vector<std::string> pieces = {"a", "&", "-", "\xC3\xBC", "\xE6\x97\xA5", "\xD7\x90",
                                           "\xF0\x9F\x98\x80", "\x01", ",", "/"};
  std::mt19937 random(7);
  for (int n = 0; n < 4000; ++n) {
    std::string name;
    const int length = 1 + n % 5;
    for (int i = 0; i < length; ++i) name += pieces[random() % pieces.size()];
    std::string wire, back, again;
    ASSERT_TRUE(mutf7_encode(name, &wire)) << name;
    for (char c : wire) ASSERT_TRUE(c >= 0x20 && c <= 0x7e) << wire;
    ASSERT_TRUE(mutf7_decode(wire, &back)) << wire;
    EXPECT_EQ(back, name) << wire;
    ASSERT_TRUE(mutf7_encode(back, &again));
    EXPECT_EQ(again, wire);
  }
}

TEST(StoredMailboxName, ServerNamesAreKeptAsTheServerKnowsThem) {
  const struct {
    const char* name;
    const char* stored;
  } cases[] = {
      {"{imap.example.org:143}Entw\xC3\xBC" "rfe", "{imap.example.org:143}Entw&APw-rfe"},
      {"{h}A&B", "{h}A&-B"},
      {"{h}", "{h}"},
      {"{h/imap}Archiv/\xD7\x90", "{h/imap}Archiv/&BdA-"},
      // Local names are file names: bytes, kept as they are.
      {"/home/me/Entw\xC3\xBC" "rfe", "/home/me/Entw\xC3\xBC" "rfe"},
      {"/home/me/A&B", "/home/me/A&B"},
      {"/home/me/Entw\xFCrfe", "/home/me/Entw\xFCrfe"},
  };
  for (const auto& c : cases) {
    std::string stored;
    ASSERT_TRUE(mail_stored_mailbox_name(c.name, &stored)) << c.name;
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(mail_mailbox_name_of_stored(c.stored), c.name);
  }
  std::string stored = "kept";
  EXPECT_FALSE(mail_stored_mailbox_name("{h}Entw\xFCrfe", &stored));
  EXPECT_EQ(stored, "kept");
}

TEST(StoredMailboxName, ACopyTargetWithoutItsServerIsAServerMailboxToo) {
  for (const auto& [target, stored] : std::vector<std::pair<std::string, std::string>>{
           {"Entw\xC3\xBC" "rfe", "Entw&APw-rfe"}, {"A&B", "A&-B"}, {"{h}A&B", "{h}A&-B"}}) {
    std::string kept;
    ASSERT_TRUE(mail_stored_copy_target(target, &kept));
    EXPECT_EQ(kept, stored);
    EXPECT_EQ(mail_copy_target_of_stored(stored), target);
  }
  std::string kept = "kept";
  EXPECT_FALSE(mail_stored_copy_target("Entw\xFCrfe", &kept));
  EXPECT_EQ(mail_copy_target_of_stored("Tom&Jerry"), "Tom&Jerry");
}

TEST(StoredMailboxName, ANameStoredAsTypedIsTakenAsItStands) {
  // Before names were converted, a typed name went into the files as the user wrote it.
  EXPECT_EQ(mail_mailbox_name_of_stored("{h}Entw\xC3\xBC" "rfe"), "{h}Entw\xC3\xBC" "rfe");
  EXPECT_EQ(mail_mailbox_name_of_stored("{h}Tom&Jerry"), "{h}Tom&Jerry");
  EXPECT_EQ(mail_mailbox_name_of_stored("{h}Entw&APw-rfe"), "{h}Entw\xC3\xBC" "rfe");
}

}  // namespace
