/*
 * Builds the fixture's data: a fixed list of attached files with chosen bytes, which are
 * hex-encoded into a JSON object keyed by "message section" and fed on stdin to an embedded Python
 * script that writes the Berkeley mailbox. The file list, the message names and the mailbox are
 * function-local statics, each built on first use; the mailbox build reads the file list, so any
 * call order works. AttachmentMailbox finds a message by its 1-based position in message_names and
 * an attachment by its section in a pane. It can also switch the session's stream into record
 * mode, installing callbacks that name the record file and restoring the previous callbacks in its
 * destructor.
 */
#include "tests/msgwindows/attach_peer.h"

#include <QApplication>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/record_driver.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/support/process.h"

namespace attach_test {

namespace {

// Each byte becomes two lowercase digits, high nibble first, so byte 0xA5 gives "a5", the form
// Python's bytes.fromhex reads back; iterating as unsigned char keeps both indexes in 0..15.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every byte value, then a run that changes with position: no text, no pattern
// that a wrong decoder could keep by accident.
std::string binary_blob(size_t size, uint32_t seed) {
  std::string data;
  // The first bytes are 0, 1, …, 255 in order; a size below 256 stops this run early, so a 64-byte
  // blob is just bytes 0..63.
  for (int b = 0; b < 256 && data.size() < size; ++b) data += static_cast<char>(b);
  uint32_t x = seed;
  while (data.size() < size) {
    // One linear congruential step per byte, with bits 16..23 of the state kept; the same seed
    // always yields the same tail, so the expected bytes never change between runs.
    x = x * 1103515245u + 12345u;
    data += static_cast<char>((x >> 16) & 0xFF);
  }
  return data;
}

std::string long_line(char c, size_t n) { return std::string(n, c); }

std::vector<AttachedFile> build_files() {
  std::vector<AttachedFile> files;
  // Section "1" of every message is its text part, so attached files start at "2"; "3.1" and "3.2"
  // sit inside the message's third part, the inner multipart.
  files.push_back({"encodings", "2", "data.bin", "base64", binary_blob(3000, 7)});
  files.push_back({"encodings", "3", "notes.txt", "quoted-printable",
                   "Caf\xc3\xa9 cr\xc3\xa8me = 100% sure.\n" + long_line('q', 150) + " end\ntrailing space \nlast line\n"});
  files.push_back({"encodings", "4", "readme.txt", "7bit", "Plain seven-bit text.\nSecond line.\n"});
  files.push_back({"nested", "3.1", "pic.gif", "base64", binary_blob(700, 11)});
  files.push_back({"nested", "3.2", "doc.pdf", "base64", "%PDF-1.4\n" + binary_blob(1500, 13)});
  files.push_back({"oddnames", "2", "../../.bashrc", "base64", binary_blob(64, 17)});
  files.push_back({"oddnames", "3", "..", "base64", binary_blob(32, 19)});
  // A three-byte prefix followed by 400 pseudo-random bytes; the Python side tags this part with
  // conversions=x-compress.
  std::string compressed("\x1f\x9d\x90", 3);
  compressed += binary_blob(400, 23);
  files.push_back({"compressed", "2", "report.Z", "base64", compressed});
  return files;
}

// Python's email package writes the messages; each attached file comes in as hex.
const char* mbox_builder = R"(
import sys, json
from email.message import Message
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email import encoders, charset
from email.generator import BytesGenerator
import io

files = json.load(sys.stdin)
def blob(message, section):
    return bytes.fromhex(files[message + ' ' + section])

def leaf(message, section, maintype, subtype, name, encoding):
    data = blob(message, section)
    part = MIMEBase(maintype, subtype)
    part.set_param('name', name)
    if encoding == 'base64':
        part.set_payload(data)
        encoders.encode_base64(part)
    elif encoding == 'quoted-printable':
        part.set_param('charset', 'utf-8')
        part.set_payload(data)
        encoders.encode_quopri(part)
    else:
        part.set_payload(data.decode('ascii'))
        part['Content-Transfer-Encoding'] = '7bit'
    return part

def text(body):
    return MIMEText(body, 'plain', 'us-ascii')

def head(msg, subject):
    msg['From'] = 'Sender Name <sender@example.org>'
    msg['To'] = 'testuser@example.org'
    msg['Subject'] = subject
    msg['Date'] = 'Mon, 5 Jan 2026 10:00:00 +0000'
    msg['Message-ID'] = '<' + subject + '@example.org>'
    return msg

msgs = []
m = head(MIMEMultipart('mixed'), 'encodings')
m.attach(text('Three files are attached.\n'))
m.attach(leaf('encodings', '2', 'application', 'octet-stream', 'data.bin', 'base64'))
m.attach(leaf('encodings', '3', 'text', 'plain', 'notes.txt', 'quoted-printable'))
m.attach(leaf('encodings', '4', 'text', 'plain', 'readme.txt', '7bit'))
msgs.append(m)

inner = head(Message(), 'inner message')
inner.set_payload('The forwarded text.\n')
m = head(MIMEMultipart('mixed'), 'forwarded')
m.attach(text('A message is forwarded.\n'))
m.attach(MIMEMessage(inner))
msgs.append(m)

m = head(MIMEMultipart('mixed'), 'nested')
m.attach(text('Nested parts follow.\n'))
alt = MIMEMultipart('alternative')
alt.attach(text('plain alternative\n'))
alt.attach(MIMEText('<p>html alternative</p>\n', 'html', 'us-ascii'))
m.attach(alt)
inner_mixed = MIMEMultipart('mixed')
inner_mixed.attach(leaf('nested', '3.1', 'image', 'gif', 'pic.gif', 'base64'))
inner_mixed.attach(leaf('nested', '3.2', 'application', 'pdf', 'doc.pdf', 'base64'))
m.attach(inner_mixed)
msgs.append(m)

m = head(MIMEMultipart('mixed'), 'external')
m.attach(text('The file is on an FTP server.\n'))
ext = MIMEBase('message', 'external-body')
ext.set_param('access-type', 'anon-ftp')
ext.set_param('site', 'ftp.example.org')
ext.set_param('directory', 'pub')
ext.set_param('name', 'big.tar')
ext.set_payload('Content-Type: application/octet-stream\n\n')
m.attach(ext)
msgs.append(m)

m = head(MIMEMultipart('mixed'), 'oddnames')
m.attach(text('Names with path parts.\n'))
m.attach(leaf('oddnames', '2', 'application', 'octet-stream', '../../.bashrc', 'base64'))
m.attach(leaf('oddnames', '3', 'application', 'octet-stream', '..', 'base64'))
msgs.append(m)

m = head(MIMEMultipart('mixed'), 'compressed')
m.attach(text('A compressed file.\n'))
z = leaf('compressed', '2', 'application', 'octet-stream', 'report.Z', 'base64')
z.set_param('conversions', 'x-compress')
m.attach(z)
msgs.append(m)

out = io.BytesIO()
for msg in msgs:
    out.write(b'From sender@example.org Mon Jan  5 10:00:00 2026\n')
    BytesGenerator(out, mangle_from_=True, maxheaderlen=0).flatten(msg)
    out.write(b'\n')
sys.stdout.write(out.getvalue().decode('latin-1'))
)";

std::string build_mbox() {
  // The JSON is assembled by hand: the keys use a single space, matching blob() in the script, and
  // hex values need no escaping.
  std::string json = "{";
  bool first = true;
  for (const AttachedFile& f : attached_files()) {
    if (!first) json += ",";
    first = false;
    json += "\"" + f.message + " " + f.section + "\":\"" + to_hex(f.data) + "\"";
  }
  json += "}";
  mivo_test::ProcessResult r = mivo_test::run_python(mbox_builder, {}, json);
  // EXPECT rather than ASSERT, so a failed script still returns whatever output it gave, and the
  // test reports the script's stderr.
  EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
  // Python wrote the bytes as Latin-1 characters: back to bytes.
  QByteArray bytes = QString::fromUtf8(r.out.c_str(), static_cast<qsizetype>(r.out.size())).toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

std::string AttachedFile::fetched() const {
  // Decoded quoted-printable text has the platform's line ends again; 7bit
  // text comes as the server sends it.
  if (encoding != "7bit") return data;
  // A CR is put before every LF: "a\nb\n" becomes "a\r\nb\r\n"; the data is expected to hold bare
  // LFs only.
  std::string out;
  for (char c : data) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::vector<std::string>& message_names() {
  // This order must match the order the script appends the messages, since msgno_of maps a name to
  // its index plus one.
  static const std::vector<std::string> names = {"encodings", "forwarded", "nested", "external", "oddnames", "compressed"};
  return names;
}

const std::vector<AttachedFile>& attached_files() {
  static const std::vector<AttachedFile> files = build_files();
  return files;
}

const AttachedFile& attached(const std::string& message, const std::string& section) {
  for (const AttachedFile& f : attached_files())
    if (f.message == message && f.section == section) return f;
  // A miss records a non-fatal failure and answers a default-constructed file with empty fields,
  // so the caller can go on.
  ADD_FAILURE() << "no attached file " << message << " " << section;
  static const AttachedFile none;
  return none;
}

const std::string& attachment_mbox() {
  // A static initialised once, so the Python script runs at most once per test process.
  static const std::string mbox = build_mbox();
  return mbox;
}

uint64_t fingerprint(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  // Per byte, xor then multiply, with unsigned wrap-around modulo 2^64.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

AttachmentMailbox::~AttachmentMailbox() {
  // Callbacks are restored only if take_session_offline installed its own.
  if (offline_callbacks_) mm_install_callbacks(previous_callbacks_);
}

long AttachmentMailbox::msgno_of(const std::string& message) const {
  const auto& names = message_names();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == message) return static_cast<long>(i) + 1;
  ADD_FAILURE() << "no message " << message;
  return 0;
}

ViewAttachArea* AttachmentMailbox::show_pane(const std::string& message) {
  ViewMsgWindow* viewer = show(msgno_of(message));
  if (!viewer) return nullptr;
  return viewer->attach_pane();
}

Attachment* AttachmentMailbox::by_section(ViewAttachArea* pane, const std::string& section) {
  if (!pane) return nullptr;
  AttachmentList& list = pane->attachments();
  for (size_t i = 0; i < list.count(); ++i)
    if (list.at(i).section && *list.at(i).section == section) return &list.at(i);
  return nullptr;
}

void AttachmentMailbox::take_session_offline() {
  // A failed ASSERT returns from this void function at once, before the stream is touched.
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->stream, nullptr);
  const std::string record_file = record_dir.file("INBOX.rec");
  const std::string name = session->mailbox;
  // The session names its recording file once disconnecting is built; here the test does.
  if (!offline_callbacks_) {
    offline_callbacks_ = std::make_unique<OfflineCallbacks>();
    offline_callbacks_->path = record_file;
    previous_callbacks_ = mm_install_callbacks(offline_callbacks_.get());
  }
  // Order: disconnect, name the record file, reopen the same stream under its old name in record
  // mode (expected to return the same stream pointer), then mark the session offline.
  mail_disconnect(session->stream);
  mail_enter_record_mode(session->stream, record_file.c_str());
  ASSERT_EQ(mail_open(session->stream, name.c_str(), OP_RECORD, nullptr), session->stream);
  session->offline_state.assume_offline(true);
}

}  // namespace attach_test
