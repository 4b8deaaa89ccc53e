/*
 * These tests check how mailbox listing, creation and deletion pick a driver from the fake drivers
 * registered by SetUp. Each fake driver has its own flags and name rule, and counts the calls it
 * gets. SetUp saves the driver of the default prototype because some tests replace it, and
 * TearDown puts it back.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "mailaccess/core/driver.h"
#include "mailaccess/os/os.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"

using mivo_test::FakeDriver;

namespace {

class Mailboxes : public mivo_test::LibraryTest {
 protected:
  // Disabled and listing through its own stream, it takes names that begin with "{".
  FakeDriver record{"record", DR_DISABLED | DR_LIST_OWN};
  // It takes names that begin with '{' or '#', so only remote-looking names reach it.
  FakeDriver network{"imap4", DR_NAMESPACE | DR_LISTABLE};
  FakeDriver local{"tavrino", DR_LOCAL | DR_LISTABLE};
  FakeDriver hidden{"hidden", DR_LOCAL};  // not listable
  MAIL_DRIVER* default_driver = nullptr;

  void SetUp() override {
    record.accept_prefix = "{";
    network.accept_if = [](const char* n) { return n[0] == '{' || n[0] == '#'; };
    local.accept_prefix = "/mbox/";
    for (FakeDriver* d : {&record, &network, &local, &hidden}) mail_register_driver(&d->table);
    default_driver = os_default_prototype()->driver;
  }
  void TearDown() override { os_default_prototype()->driver = default_driver; }
};

// An empty reference with "%" reaches only the local listable driver: network takes no local name
// and hidden is not listable.
TEST_F(Mailboxes, ListingWithoutAStreamAsksEveryListableDriverOfTheKind) {
  mail_list_mailboxes(nullptr, "", "%");
  EXPECT_EQ(local.count("list"), 1u);
  EXPECT_EQ(network.count("list"), 0u);
  EXPECT_EQ(hidden.count("list"), 0u);

  // The remote pattern goes to network alone with its reference emptied; local's count stays at 1,
  // so local is not asked again.
  mail_list_mailboxes(nullptr, "/mbox/", "{h}*");
  ASSERT_EQ(network.count("list"), 1u);
  EXPECT_EQ(network.of("list")[0].text, "") << "a remote pattern drops the reference";
  EXPECT_EQ(network.of("list")[0].text2, "{h}*");
  EXPECT_EQ(local.count("list"), 1u);
  EXPECT_EQ(record.count("list"), 0u) << "disabled";

  // A remote reference is passed to network as it is.
  mail_list_mailboxes(nullptr, "{h}", "%");
  EXPECT_EQ(network.count("list"), 2u);
  EXPECT_EQ(network.of("list")[1].text, "{h}");
}

// Because s is local, listing goes to its driver with the stream itself and not to every listable
// driver.
TEST_F(Mailboxes, ListingWithAStreamOfTheKindGoesThroughItsDriverAlone) {
  MAIL_STREAM* s = mail_open(nullptr, "/mbox/a", 0, nullptr);
  mail_list_mailboxes(s, "", "*");
  ASSERT_EQ(local.count("list"), 1u);
  EXPECT_EQ(local.of("list")[0].stream, s);
  EXPECT_EQ(network.count("list"), 0u);

  // A remote listing on a local stream asks the remote drivers, without the local stream.
  mail_list_mailboxes(s, "", "{h}*");
  ASSERT_EQ(network.count("list"), 1u);
  EXPECT_EQ(network.of("list")[0].stream, nullptr);
  EXPECT_EQ(local.count("list"), 1u);
  mail_close_stream(s, 0);
}

// The record driver lists through its stream, so even a pattern that looks local goes to it and
// not to local.
TEST_F(Mailboxes, ADriverThatListsThroughItsStreamTakesEveryPattern) {
  MAIL_STREAM s{};
  s.driver = &record.table;
  mail_list_mailboxes(&s, "", "local%");
  ASSERT_EQ(record.count("list"), 1u);
  EXPECT_EQ(local.count("list"), 0u);
}

// A remote name is created through network's prototype stream. A name no driver takes falls to the
// default prototype once that prototype has a driver.
TEST_F(Mailboxes, CreateWithoutAStreamUsesThePrototypeOfTheName) {
  EXPECT_EQ(mail_create_mailbox(nullptr, "{h}New"), 1);
  ASSERT_EQ(network.count("create"), 1u);
  EXPECT_EQ(network.of("create")[0].stream, &network.prototype);
  EXPECT_EQ(network.of("create")[0].text, "{h}New");

  os_default_prototype()->driver = &local.table;
  EXPECT_EQ(mail_create_mailbox(nullptr, "fresh"), 1);
  ASSERT_EQ(local.count("create"), 1u);
  EXPECT_EQ(local.of("create")[0].stream, os_default_prototype());
}

// With no default driver the format cannot be found. A name that local takes counts as already
// existing, and create is never called.
TEST_F(Mailboxes, CreateReportsWhatCannotBeCreated) {
  os_default_prototype()->driver = nullptr;
  EXPECT_EQ(mail_create_mailbox(nullptr, "fresh"), 0);
  EXPECT_TRUE(callbacks.reported("Can't create mailbox fresh: indeterminate format", MM_ERROR));

  os_default_prototype()->driver = &local.table;
  EXPECT_EQ(mail_create_mailbox(nullptr, "/mbox/old"), 0);
  EXPECT_TRUE(callbacks.reported("Can't create mailbox /mbox/old: mailbox already exists", MM_ERROR));
  EXPECT_EQ(local.count("create"), 0u);
}

// Each refused call reports its own error, and neither reaches the driver.
TEST_F(Mailboxes, CheckpointedStreamsCreateAndDeleteNothing) {
  MAIL_STREAM s{};
  s.driver = &network.table;
  s.checkpointed = 1;
  EXPECT_EQ(mail_create_mailbox(&s, "{h}New"), 0);
  EXPECT_EQ(mail_delete_mailbox(&s, "{h}Old"), 0);
  EXPECT_EQ(callbacks.reports(MM_ERROR).size(), 2u);
  EXPECT_TRUE(callbacks.reported("Checkpoint stream not opened for record!", MM_ERROR));
  EXPECT_EQ(network.count("create") + network.count("delete"), 0u);
}

// The open mailbox is the upper-cased resolved path, yet "/mbox/box" is still refused, so the
// match ignores case. Another name under the same driver is deleted.
TEST_F(Mailboxes, DeleteGoesToTheChosenDriverButNotForTheOpenMailbox) {
  EXPECT_EQ(mail_delete_mailbox(nullptr, "{h}Old"), 1);
  ASSERT_EQ(network.count("delete"), 1u);
  EXPECT_EQ(network.of("delete")[0].text, "{h}Old");

  MAIL_STREAM s{};
  s.driver = &local.table;
  std::string path = os_mailbox_path("/mbox/Box");
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.mailbox = path.data();
  EXPECT_EQ(mail_delete_mailbox(&s, "/mbox/box"), 0);
  EXPECT_TRUE(callbacks.reported("Can't delete open mailbox /mbox/box: ", MM_ERROR));
  EXPECT_EQ(local.count("delete"), 0u);
  EXPECT_EQ(mail_delete_mailbox(&s, "/mbox/other"), 1);
  EXPECT_EQ(local.count("delete"), 1u);

  // A name that no driver takes is reported as not existing.
  EXPECT_EQ(mail_delete_mailbox(nullptr, "nowhere"), 0);
  EXPECT_TRUE(callbacks.reported("Can't delete mailbox nowhere: no such mailbox", MM_ERROR));
}

}  // namespace
