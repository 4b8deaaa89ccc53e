/*
 * Builds the fixed list of test messages and runs the one IMAP server that the whole suite shares.
 * build_messages puts inline messages first and then each fixture whose name ends in ".eml", in
 * sorted name order. messages() builds that list once, and SetUpTestSuite appends it in that order
 * through a Python imaplib client, so a message's place in the list is its INBOX message number.
 * open_session logs a MailSession into that INBOX, go_offline moves its stream into record mode,
 * and oracle_parts asks Python's email package what each leaf part decodes to, which gives tests
 * an expected value that does not come from the library under test.
 */
#include "tests/mailsession/message_access_peer.h"

#include <dirent.h>

#include <algorithm>
#include <sstream>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/record_driver.h"
#include "tests/support/process.h"
#include "tests/support/python_filter.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

namespace {

// Turns each bare LF into CR LF and leaves existing CR LF pairs alone, so raw-string fixtures
// written with plain newlines get the CR LF line ends that AppendedMessage text carries; for
// example "a\nb\r\n" becomes "a\r\nb\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The i == 0 test keeps a leading newline from reading text[-1], and it gives that newline a
    // CR as well.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A plain message of exactly size bytes.
std::string message_of_size(size_t size) {
  std::string text = "From: Size <size@example.org>\r\nTo: testuser@example.org\r\nSubject: size " +
                     std::to_string(size) + "\r\n\r\n";
  // Pads with 'x' lines of at most 60 bytes plus CR LF. For size 500 the header is 78 bytes, six
  // full lines bring it to 450, and a last line of 48 bytes plus CR LF reaches 500 exactly.
  while (text.size() + 2 < size) {
    const size_t line = std::min<size_t>(60, size - text.size() - 2);
    text += std::string(line, 'x') + "\r\n";
  }
  // Covers the one or two bytes left when the loop stops early. For example, if text.size() is
  // size - 2, two 'x' are added with no line end, so the result is always exactly size bytes long.
  text.resize(size, 'x');
  return text;
}

// Order matters: a message's index here plus one is its message number once appended. An empty
// third field means APPEND sends no internal date.
std::vector<AppendedMessage> build_messages() {
  std::vector<AppendedMessage> list;
  // A single base64 text/plain part, which the viewer's text must decode.
  list.push_back({"base64-text", crlf(R"(From: Anna <anna@example.org>
To: testuser@example.org
Subject: base64 text
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: base64

R3LDvMOfZSBhdXMgS8O2bG4NCnp3ZWl0ZSBaZWlsZSBtaXQgVW1sYXV0ZW46IMOkw7bDvA0K
)"),
                  ""});
  // Quoted-printable text with a soft line break and an encoded '=', in iso-8859-1, so tests
  // convert the oracle's payload to UTF-8 before comparing.
  list.push_back({"qp-text", crlf(R"(From: Bert <bert@example.org>
To: testuser@example.org
Subject: qp text
MIME-Version: 1.0
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

Caf=E9 cr=E8me, a long line that is soft=
 broken here.
Second line =3D equals.
)"),
                  ""});
  // The first leaf is an image, so there is no leading text part; there are only two parts, which
  // lets a test ask for a section past the end.
  list.push_back({"image-first", crlf(R"(From: Carl <carl@example.org>
To: testuser@example.org
Subject: image first
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="img"

--img
Content-Type: image/gif; name="pic.gif"
Content-Transfer-Encoding: base64

R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
--img
Content-Type: text/plain

Text after the image.
--img--
)"),
                  ""});
  // Section 2 is base64 binary, and section 3 is quoted-printable data whose encoded CR, LF and
  // NUL bytes must come through unchanged.
  list.push_back({"text-and-two", crlf(R"(From: Dora <dora@example.org>
To: testuser@example.org
Subject: text and two attachments
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="two"

--two
Content-Type: text/plain; charset=us-ascii

The text comes first.
--two
Content-Type: application/octet-stream; name="report.bin"
Content-Transfer-Encoding: base64

AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4
OTo7PD0+Pw0KDQD/
--two
Content-Type: application/x-data; name="data.qp"
Content-Transfer-Encoding: quoted-printable

bytes=0D=0Aand=0Dcarriage=
 returns=00
--two--
)"),
                  ""});
  // An inner multipart gives the sections 2.1 and 2.2, and the image after it is section 3.
  list.push_back({"nested", crlf(R"(From: Emil <emil@example.org>
To: testuser@example.org
Subject: nested multipart
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: text/plain

Outer text.
--outer
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain; name="a.txt"

alpha
--inner
Content-Type: text/plain; name="b.txt"
Content-Transfer-Encoding: base64

YmV0YSB0ZXh0DQo=
--inner--
--outer
Content-Type: image/gif; name="c.gif"
Content-Transfer-Encoding: base64

R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
--outer--
)"),
                  ""});
  list.push_back({"external", crlf(R"(From: Fritz <fritz@example.org>
To: testuser@example.org
Subject: external body
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="ext"

--ext
Content-Type: text/plain

See the file on the server.
--ext
Content-Type: message/external-body; access-type=anon-ftp;
 site="ftp.example.org"; directory="pub"; name="file.tar"

Content-Type: application/x-tar

--ext--
)"),
                  ""});
  // Unusual parts: a path-like file name, a part with only a description, an unknown type, a
  // conversions=x-uuencode part (section 5) and a compressed base64 part (section 6).
  list.push_back({"odd-names", crlf(R"(From: =?us-ascii?q?Gina_Gold?= <gina@example.org>
To: testuser@example.org
Subject: odd names
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="odd"

--odd
Content-Type: text/plain

Odd names follow.
--odd
Content-Type: application/octet-stream; name="C:\\temp\\..\\evil.exe"
Content-Transfer-Encoding: base64

TVqQAA==
--odd
Content-Type: application/octet-stream
Content-Description: Quarterly figures; draft

figures
--odd
Content-Type: application/x-oxa-spreadsheet

cells
--odd
Content-Type: application/octet-stream; name="u.bin"; conversions=x-uuencode

begin 644 u.bin
.=74@9&%T80`!(&QI;F4`
`
end
--odd
Content-Type: application/x-oxa-compress; name="a.tar.Z"
Content-Transfer-Encoding: base64

H52QY29tcHJlc3NlZA==
--odd--
)"),
                  ""});
  // Three plain messages of exact byte sizes, built by message_of_size.
  list.push_back({"size-500", message_of_size(500), ""});
  list.push_back({"size-900", message_of_size(900), ""});
  list.push_back({"size-901", message_of_size(901), ""});
  // The date keeps its double quotes, so imaplib passes it to APPEND as a quoted date-time string.
  list.push_back({"old-date", crlf(R"(From: plain@example.org
To: testuser@example.org
Subject: from long ago

An old message.
)"),
                  "\"01-Jan-2020 10:30:00 +0000\""});
  // East of Greenwich the first hour of 1970 is still 1969 in UTC: a moment before the epoch.
  list.push_back({"before-epoch", crlf(R"(From: early@example.org
To: testuser@example.org
Subject: before the epoch

Dated east of Greenwich in the first hour of 1970.
)"),
                  "\"01-Jan-1970 00:30:00 +0100\""});
  // A 2000-byte subject with no To header.
  std::string long_subject(2000, 's');
  list.push_back({"long-subject",
                  "From: Hanna Long-Name-That-Runs-On <hanna@example.org>\r\nSubject: " + long_subject + "\r\n\r\nx\r\n",
                  ""});
  // 150 repetitions of a two-byte UTF-8 sequence, 300 bytes in all, for the utf8-subject message.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  // The literal is split after \xbc because a hex escape keeps taking hex digits; without the
  // break, "\xbcde" would be read as a single escape.
  list.push_back({"utf8-sender",
                  "From: J\xc3\xb6rg M\xc3\xbcller-L\xc3\xbc" "denscheidt <jm@example.org>\r\nSubject: umlauts\r\n\r\nx\r\n",
                  ""});
  list.push_back({"utf8-subject", "From: ivo@example.org\r\nSubject: a" + wide + "\r\n\r\nx\r\n", ""});
  // A sender of double-width characters, and a subject whose words grow when decoded.
  list.push_back({"cjk-sender", "From: =?utf-8?B?5bGx55Sw5aSq6YOO?= <yamada@example.org>\r\nSubject: cjk\r\n\r\nx\r\n", ""});
  std::string koi8;
  // The first encoded word stays on the Subject line and each later one starts a folded
  // continuation line, so the subject spans 12 physical lines.
  for (int i = 0; i < 12; ++i) koi8 += (i ? "\r\n =?koi8-r?B?xNfF?=" : "=?koi8-r?B?xNfF?=");
  list.push_back({"koi8-subject", "From: ivo@example.org\r\nSubject: " + koi8 + "\r\n\r\nx\r\n", ""});

  // The shared MIME fixtures, in name order.
  std::vector<std::string> names;
  // If opendir fails, no fixtures are added and nothing fails here; only a later msgno_of on a
  // fixture name reports the missing message.
  const std::string dir = std::string(MIVO_FIXTURES_DIR) + "/mime";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Requiring more than 4 characters keeps compare in range and drops a bare ".eml" as well as
      // the "." and ".." entries that readdir returns.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir order is unspecified, so sorting keeps message numbers stable, with "01-plain.eml"
  // before "02-qp.eml".
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) list.push_back({"fixture:" + n, crlf(read_file(dir + "/" + n)), ""});
  return list;
}

// Appends every message through a second client.
bool append_all(const DovecotPeer& peer, const std::vector<AppendedMessage>& list, std::string& error) {
  // Each message becomes one stdin line of "date text", both in hex. Spaces, line ends and 8-bit
  // bytes inside a message therefore cannot break the line-per-message protocol that the script's
  // split() relies on, and "-" stands for no date.
  std::string input;
  for (const AppendedMessage& m : list)
    input += (m.date.empty() ? std::string("-") : to_hex(m.date)) + " " + to_hex(m.text) + "\n";
  // The script appends the messages in input order to INBOX with no flags, and on the first answer
  // that is not OK it exits with the server's reply and skips the rest.
  const char* code = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
for line in sys.stdin:
    date, text = line.split()
    date = None if date == '-' else bytes.fromhex(date).decode()
    typ, data = c.append('INBOX', None, date, bytes.fromhex(text))
    if typ != 'OK':
        sys.exit('append: %r' % (data,))
c.logout()
)";
  ProcessResult r = run_python(code, {std::to_string(peer.port()), peer.user(), peer.password()}, input);
  // Both r.err and r.error go into the error text that callers show on failure.
  error = r.err + r.error;
  return r.exit_code == 0;
}

}  // namespace

// A function-local static, so the static suite hooks and the per-test methods share one server. It
// is null when start or append failed, which SetUp turns into a failed test.
std::unique_ptr<DovecotPeer>& MessageAccessDovecot::peer() {
  static std::unique_ptr<DovecotPeer> server;
  return server;
}

// Built on the first call, and every later call gets the same list, so the fixture directory is
// read once per process.
const std::vector<AppendedMessage>& MessageAccessDovecot::messages() {
  static const std::vector<AppendedMessage> list = build_messages();
  return list;
}

// A linear search by name that returns the index plus one, a 1-based message number. An unknown
// name adds a non-fatal failure and returns 0.
long MessageAccessDovecot::msgno_of(const std::string& name) {
  const auto& list = messages();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].name == name) return static_cast<long>(i) + 1;
  ADD_FAILURE() << "no message " << name;
  return 0;
}

const std::string& MessageAccessDovecot::text_of(const std::string& name) {
  return messages()[static_cast<size_t>(msgno_of(name)) - 1].text;
}

// The INBOX is filled once for the whole suite, so every test sees the same message numbers.
void MessageAccessDovecot::SetUpTestSuite() {
  peer() = std::make_unique<DovecotPeer>();
  if (!peer()->start()) {
    ADD_FAILURE() << peer()->error();
    // Resetting here makes every test's SetUp stop with "no server" instead of using a
    // half-started server.
    peer().reset();
    return;
  }
  std::string error;
  if (!append_all(*peer(), messages(), error)) {
    ADD_FAILURE() << "append failed: " << error;
    // A partly filled INBOX would throw off message numbers, so the server is dropped.
    peer().reset();
  }
}

void MessageAccessDovecot::TearDownTestSuite() { peer().reset(); }

void MessageAccessDovecot::SetUp() {
  ASSERT_NE(peer(), nullptr) << "no server";
  // Each test gets fresh login answers, so answers queued by one test never reach another.
  logins = std::make_unique<LoginAnswers>();
}

void MessageAccessDovecot::TearDown() {
  // The previous callbacks are put back before offline_callbacks_ is freed, so the library is
  // never left holding a pointer to freed callbacks; this runs only if go_offline installed them.
  if (offline_callbacks_) mm_install_callbacks(previous_callbacks_);
  offline_callbacks_.reset();
  logins.reset();
}

std::string MessageAccessDovecot::mailbox_name() const {
  return "{127.0.0.1:" + std::to_string(peer()->port()) + "}INBOX";
}

std::unique_ptr<MailSession> MessageAccessDovecot::open_session() {
  // The login answer must be queued before open, because opening asks for the credentials.
  logins->ok(peer()->user(), peer()->password());
  auto session = std::make_unique<MailSession>(&window, mailbox_name().c_str());
  EXPECT_TRUE(session->open(false, false, true));
  EXPECT_NE(session->stream, nullptr);
  if (session->stream) {
    // The message count must equal the list's size; otherwise msgno_of numbers would not match the
    // server.
    EXPECT_EQ(session->stream->nmsgs, messages().size());
  }
  // Statuses from opening are dropped, so tests see only those of their own calls.
  window.statuses.clear();
  return session;
}

void MessageAccessDovecot::go_offline(MailSession& session) {
  ASSERT_NE(session.stream, nullptr);
  const std::string record_file = record_dir_.file("INBOX.rec");
  // The session names a recording file only in its settings file, which this fixture has not: the test names it.
  offline_callbacks_ = std::make_unique<OfflineCallbacks>();
  offline_callbacks_->path = record_file;
  // The previous callbacks are kept so that TearDown can restore them.
  previous_callbacks_ = mm_install_callbacks(offline_callbacks_.get());
  // The steps run in order: disconnect, switch to record mode with the file the callbacks name,
  // then reopen the same stream with OP_RECORD.
  mail_disconnect(session.stream);
  mail_enter_record_mode(session.stream, record_file.c_str());
  // mail_open must return the same stream, which keeps the structures and texts already cached;
  // the offline tests read those.
  ASSERT_EQ(mail_open(session.stream, mailbox_name().c_str(), OP_RECORD, nullptr), session.stream);
  ASSERT_TRUE(session.stream->record_stream);
  session.offline_state.assume_offline(true);
  window.statuses.clear();
}

std::map<std::string, OraclePart> MessageAccessDovecot::oracle_parts(const std::string& name) {
  const char* code = R"(
import email, sys
msg = email.message_from_bytes(sys.stdin.buffer.read())
def leaf(section, part):
    if part.get_content_maintype() in ('multipart', 'message'):
        return
    payload = part.get_payload(decode=True) or b''
    enc = (part.get('Content-Transfer-Encoding') or '').strip().lower()
    print(section, enc.encode().hex() or '-', part.get_content_maintype().encode().hex(), payload.hex() or '-')
def walk(part, prefix):
    subs = part.get_payload()
    if not isinstance(subs, list):
        return
    for n, sub in enumerate(subs, 1):
        section = prefix + '.' + str(n) if prefix else str(n)
        if sub.get_content_maintype() == 'multipart':
            walk(sub, section)
        else:
            leaf(section, sub)
if msg.get_content_maintype() == 'multipart' and isinstance(msg.get_payload(), list):
    walk(msg, '')
else:
    leaf('1', msg)
)";
  std::map<std::string, OraclePart> parts;
  std::optional<std::string> out = python_filter(code, text_of(name));
  // When Python fails, the result is an empty map and a non-fatal failure.
  if (!out) {
    ADD_FAILURE() << "python failed on " << name;
    return parts;
  }
  std::istringstream lines(*out);
  std::string section, encoding, type, payload;
  // Reading stops at the first line with fewer than four tokens.
  while (lines >> section >> encoding >> type >> payload)
    parts[section] = {encoding == "-" ? "" : from_hex(encoding), from_hex(type), payload == "-" ? "" : from_hex(payload)};
  return parts;
}

}  // namespace mivo_test
