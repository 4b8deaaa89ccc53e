/*
 * Checks the parser of network mailbox names of the form {host[:port][/option...]}mailbox, and the
 * driver check built on it. The parser fills a NETWORK_NAME record and returns 1, or returns 0 and
 * leaves the record cleared. An empty mailbox part becomes INBOX, a missing service becomes imap,
 * and a missing port stays 0. mail_accepts_network_name parses the same way, then decides by
 * service whether the given driver fits, giving back the driver or null.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "tests/support/library_fixture.h"

namespace {

// One expected parse: each field is compared with the record's, and ssl is expected false for
// every entry of the table.
struct Parsed {
  const char* name;
  const char* host;
  const char* mailbox;
  const char* service;
  uint32_t port;
  bool anonymous;
  bool debug;
};

// The spellings imap, imap2, imap4 and IMAP all come back as imap, but a value given through
// service= is kept, only lower-cased, so Imap4 reads imap4.
const Parsed good_names[] = {
    {"{h:993/imap4}inbox", "h", "inbox", "imap", 993, false, false},
    {"{h}", "h", "INBOX", "imap", 0, false, false},
    {"{mail.Example.ORG}Sent/2024", "mail.Example.ORG", "Sent/2024", "imap", 0, false, false},
    {"{127.0.0.1:143}INBOX", "127.0.0.1", "INBOX", "imap", 143, false, false},
    {"{h/imap2}x", "h", "x", "imap", 0, false, false},
    {"{h/IMAP}x", "h", "x", "imap", 0, false, false},
    {"{h/pop3}", "h", "INBOX", "pop3", 0, false, false},
    {"{h/nntp}news", "h", "news", "nntp", 0, false, false},
    {"{h/service=Imap4}x", "h", "x", "imap4", 0, false, false},
    {"{h:110/anonymous/debug}x", "h", "x", "imap", 110, true, true},
    {"{h:65535}x", "h", "x", "imap", 65535, false, false},
    {"{[127.0.0.1]}x", "[127.0.0.1]", "x", "imap", 0, false, false},
};

TEST(NetworkName, WellFormedNamesParse) {
  for (const Parsed& p : good_names) {
    NETWORK_NAME n;
    ASSERT_EQ(mail_parse_network_name(p.name, &n), 1) << p.name;
    EXPECT_EQ(n.host, p.host) << p.name;
    EXPECT_EQ(n.mailbox, p.mailbox) << p.name;
    EXPECT_EQ(n.service, p.service) << p.name;
    EXPECT_EQ(n.port, p.port) << p.name;
    EXPECT_EQ(n.anonymous, p.anonymous) << p.name;
    EXPECT_EQ(n.debug, p.debug) << p.name;
    EXPECT_FALSE(n.ssl) << p.name;
  }
}

TEST(NetworkName, SslOptionAsksForTlsFromTheFirstByte) {
  for (const char* name : {"{h/ssl}x", "{h:9993/ssl}x", "{h/SSL/debug}x", "{h/imap/ssl}x"}) {
    NETWORK_NAME n;
    ASSERT_EQ(mail_parse_network_name(name, &n), 1) << name;
    EXPECT_TRUE(n.ssl) << name;
    EXPECT_EQ(n.host, "h") << name;
    EXPECT_EQ(n.mailbox, "x") << name;
  }
  NETWORK_NAME n;
  // ssl is a bare flag; given a value, the whole name fails.
  EXPECT_EQ(mail_parse_network_name("{h/ssl=1}x", &n), 0);
}

// Each name here must give 0: no braces or no host, a port that is 0, empty, repeated, placed
// after an option or above 65535, two services, or an empty or unknown option.
const char* const bad_names[] = {
    "",
    "INBOX",
    "h}INBOX",
    "{}",
    "{}INBOX",
    "{h",
    "{h:0}x",             // port 0
    "{h:}x",              // no port
    "{h:143:144}x",       // a second port
    "{h:143/imap:144}x",  // a port after an option
    "{h/debug:143}x",
    "{h:143x}x",   // junk after the port
    "{h:65536}x",  // does not fit a port
    "{h:99999999999999999999}x",
    "{h/imap/pop3}x",  // two services
    "{h/imap4/service=imap}x",
    "{h/service=a/service=b}x",
    "{h/service=}x",
    "{h/foo=bar}x",  // unknown option with a value
    "{h/tls}x",      // unknown option
    "{h/}x",         // empty option
    "{h//imap}x",
};

TEST(NetworkName, MalformedNamesFail) {
  for (const char* name : bad_names) {
    NETWORK_NAME n;
    n.host = "stale";
    EXPECT_EQ(mail_parse_network_name(name, &n), 0) << name;
    EXPECT_EQ(n.host, "") << "the record is cleared: " << name;
  }
  // A null name with a null record gives 0 rather than a crash.
  EXPECT_EQ(mail_parse_network_name(nullptr, nullptr), 0);
}

// Each limit is inclusive: exactly NETMAXHOST, NETMAXMBX or NETMAXSRV characters parse whole, and
// one character more gives 0.
TEST(NetworkName, OverlongPartsFailInsteadOfBeingCut) {
  std::string host(NETMAXHOST, 'h');
  std::string mailbox(NETMAXMBX, 'm');
  std::string service(NETMAXSRV, 's');
  NETWORK_NAME n;
  ASSERT_EQ(mail_parse_network_name(("{" + host + "}" + mailbox).c_str(), &n), 1);
  EXPECT_EQ(n.host.size(), NETMAXHOST);
  EXPECT_EQ(n.mailbox.size(), NETMAXMBX);
  ASSERT_EQ(mail_parse_network_name(("{h/service=" + service + "}x").c_str(), &n), 1);
  EXPECT_EQ(n.service, service);

  EXPECT_EQ(mail_parse_network_name(("{" + host + "h}x").c_str(), &n), 0);
  EXPECT_EQ(mail_parse_network_name(("{h}" + mailbox + "m").c_str(), &n), 0);
  EXPECT_EQ(mail_parse_network_name(("{h/service=" + service + "s}x").c_str(), &n), 0);
}

class AcceptsNetworkName : public mivo_test::LibraryTest {};

// A driver named imap4 fits the default service imap and service=imap4, while pop3 fits only
// /pop3. Host and mailbox are written out only when their pointers are given, and a local path
// fits no driver.
TEST_F(AcceptsNetworkName, ServiceImapFitsEveryImapDriverOtherServicesOnlyTheirOwn) {
  MAIL_DRIVER imap4{};
  imap4.name = "imap4";
  MAIL_DRIVER pop3{};
  pop3.name = "pop3";
  std::string host, mailbox;
  EXPECT_EQ(mail_accepts_network_name("{h:143}Box", &imap4, &host, &mailbox), &imap4);
  EXPECT_EQ(host, "h");
  EXPECT_EQ(mailbox, "Box");
  EXPECT_EQ(mail_accepts_network_name("{h}", &pop3, nullptr, nullptr), nullptr);
  EXPECT_EQ(mail_accepts_network_name("{h/pop3}", &pop3, nullptr, nullptr), &pop3);
  EXPECT_EQ(mail_accepts_network_name("{h/pop3}", &imap4, nullptr, nullptr), nullptr);
  EXPECT_EQ(mail_accepts_network_name("{h/service=imap4}", &imap4, nullptr, nullptr), &imap4);
  EXPECT_EQ(mail_accepts_network_name("/local/box", &imap4, nullptr, nullptr), nullptr);
}

}  // namespace
