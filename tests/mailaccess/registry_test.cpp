/*
 * Checks the mail driver registry and its setting dispatch against four fake drivers that SetUp
 * registers in a fixed order, each with its own rule for which mailbox names it accepts. Name
 * lookup walks that list and skips disabled drivers. When a stream is given, only the stream's
 * driver is asked. Setting codes are answered first by the registry itself, then by the transport,
 * then by the environment, and only then by the drivers. Drivers are still told of every code that
 * is not the registry's own. mail_library_reset empties the list and restores the globals, and
 * replacing the list through a setting aborts the process.
 */
#include <gtest/gtest.h>

#include "mailaccess/core/driver.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"

using mivo_test::FakeDriver;

namespace {

class Registry : public mivo_test::LibraryTest {
 protected:
  // The application's order: a recording driver (disabled), a network one, two local ones.
  FakeDriver record{"record", DR_DISABLED | DR_KIND_A | DR_LIST_OWN};
  FakeDriver network{"imap4", DR_KIND_A | DR_KIND_B | DR_NAMESPACE | DR_LISTABLE};
  FakeDriver local{"tavrino", DR_LOCAL | DR_KIND_A | DR_LISTABLE};
  FakeDriver dummy{"dummy", DR_LOCAL | DR_KIND_A | DR_LISTABLE};

  void SetUp() override {
    // record takes only remote "{" names, but DR_DISABLED keeps it out of every lookup until
    // ENABLE_DRIVER turns it on.
    record.accept_if = [](const char* n) { return n[0] == '{'; };
    network.accept_if = [](const char* n) { return n[0] == '{' || n[0] == '#'; };
    local.accept_prefix = "/mbox/";
    // dummy takes any non-empty name that is neither remote nor "#", so it catches what tavrino
    // refuses; the empty name falls through every driver.
    dummy.accept_if = [](const char* n) { return n[0] != '{' && n[0] != '#' && n[0] != 0; };
    // Registration order becomes list order, which decides the first driver that fits in the
    // choice test.
    for (FakeDriver* d : {&record, &network, &local, &dummy}) mail_register_driver(&d->table);
  }
};

TEST_F(Registry, DriversKeepTheirRegistrationOrder) {
  ASSERT_EQ(mail_drivers(), &record.table);
  EXPECT_EQ(record.table.next, &network.table);
  EXPECT_EQ(network.table.next, &local.table);
  EXPECT_EQ(local.table.next, &dummy.table);
  EXPECT_EQ(dummy.table.next, nullptr);
  // GET_DRIVERS hands back the same list head that mail_drivers() returns.
  EXPECT_EQ(mail_setting(nullptr, GET_DRIVERS, nullptr), &record.table);
  // Registering a table twice does not turn the list into a ring.
  mail_register_driver(&network.table);
  EXPECT_EQ(dummy.table.next, nullptr);
  EXPECT_EQ(mail_driver_named("tavrino"), &local.table);
  EXPECT_EQ(mail_driver_named("pop3"), nullptr);
}

TEST_F(Registry, ResetEmptiesTheListAndTheGlobals) {
  int context = 0;
  // Both globals are set before the reset so that the checks below show the reset cleared them.
  mail_setting(nullptr, SET_USER_CONTEXT, &context);
  mail_setting(nullptr, SET_LITERAL_READER, &context);
  mail_library_reset();
  EXPECT_EQ(mail_drivers(), nullptr);
  EXPECT_EQ(record.table.next, nullptr);
  EXPECT_EQ(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), nullptr);
  EXPECT_EQ(mail_setting(nullptr, GET_LITERAL_READER, nullptr), nullptr);
  // The cache hook is not cleared to null; it goes back to mm_cache.
  EXPECT_EQ(mail_setting(nullptr, GET_CACHE_HOOK, nullptr), reinterpret_cast<void*>(&mm_cache));
}

struct Choice {
  const char* name;
  const char* driver;  // null: none
};

TEST_F(Registry, NameChoosesTheFirstEnabledDriverThatFits) {
  const Choice choices[] = {
      {"{h}INBOX", "imap4"},  // record is disabled; local drivers are never asked
      {"#news.x", "imap4"},   // only drivers for "#" names
      {"/mbox/in", "tavrino"}, {"notes", "dummy"}, {"", nullptr},
  };
  for (const Choice& c : choices) {
    MAIL_DRIVER* d = mail_find_driver(nullptr, c.name, nullptr);
    EXPECT_STREQ(d ? d->name : nullptr, c.driver) << c.name;
  }
  // Traced: "/mbox/in" asks tavrino, "notes" asks tavrino and dummy, "" asks both again, so 1 + 2
  // + 2 = 5; the "{" and "#" names stop at imap4 before any local driver is asked.
  EXPECT_EQ(local.count("accepts") + dummy.count("accepts"), 5u) << "local drivers skip remote and # names";
  EXPECT_EQ(record.count("accepts"), 0u);

  // ENABLE_DRIVER and DISABLE_DRIVER return the named table, and they return null for an unknown
  // name.
  EXPECT_EQ(mail_setting(nullptr, ENABLE_DRIVER, const_cast<char*>("record")), &record.table);
  EXPECT_STREQ(mail_find_driver(nullptr, "{h}INBOX", nullptr)->name, "record");
  EXPECT_EQ(mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("record")), &record.table);
  EXPECT_STREQ(mail_find_driver(nullptr, "{h}INBOX", nullptr)->name, "imap4");
  EXPECT_EQ(mail_setting(nullptr, DISABLE_DRIVER, const_cast<char*>("nosuch")), nullptr);
}

TEST_F(Registry, WithAStreamOnlyItsOwnDriverOrDummyAnswers) {
  MAIL_STREAM s{};
  s.driver = &local.table;
  EXPECT_EQ(mail_find_driver(&s, "/mbox/x", nullptr), &local.table);
  // Without a stream, "plain" would go to dummy; with one, the stream's driver answers instead.
  EXPECT_EQ(mail_find_driver(&s, "plain", nullptr), &local.table)
      << "dummy stands back for the stream's driver";
  // A remote name with a local stream gets null because imap4 is not asked.
  EXPECT_EQ(mail_find_driver(&s, "{h}x", nullptr), nullptr);
}

TEST_F(Registry, ANameNoDriverTakesIsReportedWithThePurpose) {
  EXPECT_EQ(mail_find_driver(nullptr, "", "open mailbox"), nullptr);
  // With an empty name the message has nothing between the purpose and the colon.
  EXPECT_TRUE(callbacks.reported("Can't open mailbox : no such mailbox", MM_ERROR));
  // With no accept predicate, the network fake refuses "{h}x", so the remote name finds no driver.
  network.accept_if = nullptr;
  EXPECT_EQ(mail_find_driver(nullptr, "{h}x", "delete mailbox"), nullptr);
  EXPECT_TRUE(callbacks.reported("Can't delete mailbox {h}x: invalid remote specification", MM_ERROR));
  callbacks.clear();
  // A null purpose suppresses the report but still returns null.
  EXPECT_EQ(mail_find_driver(nullptr, "{h}x", nullptr), nullptr);
  EXPECT_TRUE(callbacks.reports().empty());
}

// ---- settings ----------------------------------------------------------------------

void* transport_answer(int32_t code, void*) {
  // Answers code 9001 with 3, and returns null for every other code so that the later stages
  // decide.
  return code == 9001 ? mail_setting_number(3) : nullptr;
}

TEST_F(Registry, UnknownCodesGoToEveryDriverTheLastAnswerCounting) {
  network.settings[9000] = mail_setting_number(1);
  local.settings[9000] = mail_setting_number(2);
  // Every driver gets 9000 with value 77, and the last non-null answer in list order wins:
  // network's 1 and then local's 2 give 2.
  EXPECT_EQ(mail_setting_value(mail_setting(nullptr, 9000, mail_setting_number(77))), 2);
  for (FakeDriver* d : {&record, &network, &local, &dummy}) {
    ASSERT_EQ(d->count("setting"), 1u) << d->table.name << ": disabled drivers are asked too";
    EXPECT_EQ(d->of("setting")[0].options, 9000);
    EXPECT_EQ(mail_setting_value(d->of("setting")[0].value), 77);
  }
}

TEST_F(Registry, WithAStreamOnlyItsDriverIsAsked) {
  network.settings[9000] = mail_setting_number(1);
  local.settings[9000] = mail_setting_number(2);
  MAIL_STREAM s{};
  s.driver = &network.table;
  // Only the stream's driver, network, is asked, so its 1 is returned and local is never
  // consulted.
  EXPECT_EQ(mail_setting_value(mail_setting(&s, 9000, nullptr)), 1);
  EXPECT_EQ(local.count("setting"), 0u);
}

TEST_F(Registry, TransportAnswersBeforeEnvironmentBeforeDrivers) {
  mail_set_transport_setting(transport_answer);
  network.settings[9001] = mail_setting_number(1);
  network.settings[OS_GET_DIRECTORY_DEPTH] = mail_setting_number(99);
  EXPECT_EQ(mail_setting_value(mail_setting(nullptr, 9001, nullptr)), 3) << "transport over driver";
  // The environment's 5 beats network's 99 for this code.
  EXPECT_EQ(mail_setting_value(mail_setting(nullptr, OS_GET_DIRECTORY_DEPTH, nullptr)), 5)
      << "environment over driver";
  EXPECT_EQ(mail_setting_value(mail_setting(nullptr, OS_SET_DIRECTORY_DEPTH, mail_setting_number(7))), 7);
  EXPECT_EQ(mail_setting_value(mail_setting(nullptr, OS_GET_DIRECTORY_DEPTH, nullptr)), 7);
  // Four codes reached network: 9001, GET, SET and GET again; the 9999 call comes after this
  // count.
  EXPECT_EQ(network.count("setting"), 4u) << "drivers are still told of every code";
  // A code that nobody answers yields null.
  EXPECT_EQ(mail_setting(nullptr, 9999, nullptr), nullptr);
}

TEST_F(Registry, RegistryCodesAreAnsweredByTheRegistry) {
  int context = 0;
  // SET_USER_CONTEXT returns null, whereas SET_LITERAL_READER and SET_CACHE_HOOK echo the value
  // they stored.
  EXPECT_EQ(mail_setting(nullptr, SET_USER_CONTEXT, &context), nullptr);
  EXPECT_EQ(mail_setting(nullptr, GET_USER_CONTEXT, nullptr), &context);
  EXPECT_EQ(mail_setting(nullptr, SET_LITERAL_READER, &context), &context);
  EXPECT_EQ(mail_setting(nullptr, GET_LITERAL_READER, nullptr), &context);
  // The unary plus turns the captureless lambda into a plain function pointer so that it can be
  // cast to void*.
  auto* hook = reinterpret_cast<void*>(+[](MAIL_STREAM*, uint32_t, long) -> void* { return nullptr; });
  EXPECT_EQ(mail_setting(nullptr, SET_CACHE_HOOK, hook), hook);
  EXPECT_EQ(mail_setting(nullptr, GET_CACHE_HOOK, nullptr), hook);
  // SET_CACHE_HOOK writes straight into the global mail_cache_hook.
  EXPECT_EQ(reinterpret_cast<void*>(mail_cache_hook), hook);
  // Registry codes are settled before the driver stage, so no driver sees any of them.
  for (FakeDriver* d : {&record, &network, &local, &dummy}) EXPECT_EQ(d->count("setting"), 0u);
}

using RegistryDeathTest = Registry;

TEST_F(RegistryDeathTest, ReplacingTheDriverListIsFatal) {
  EXPECT_DEATH(mail_setting(nullptr, SET_DRIVERS, nullptr), "SET_DRIVERS not permitted");
}

}  // namespace
