/*
 * Runs an embedded Python script as a second IMAP client and as a reader of the local mbox file,
 * and turns what it prints into a WorldView keyed by box letter. It also reads the program's
 * recording files into RecordedChange entries. other_client passes the place and one command to
 * the script, then parses its lines of the form "letter uid subject flags...". recorded_changes
 * skips a five-line header, splits the rest into records at blank lines, and keeps only create,
 * delete, flag and copy changes.
 */
#include "tests/shell/model_check_world.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace mivo_model {

// These are in the same sorted order as std::set<std::string> and the script's sorted() output, so
// flag lists line up when compared.
const char* const kFlags[5] = {"\\Answered", "\\Deleted", "\\Draft", "\\Flagged", "\\Seen"};

namespace {

// argv: port user password command primary other-case local-path.  Prints
// "P|A|W uid subject flags..." per server message and "L subject flags..." per
// message of the local file; "X missing" for a server box that is not there.
const char* const kOtherClient = R"(
import imaplib, mailbox, os, re, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
words = sys.argv[4].split(' ')
box, other_case, local = sys.argv[5], sys.argv[6], sys.argv[7]
def fill(target, subjects):
    for s in subjects:
        msg = ('From: a@example.org\r\nTo: testuser@example.org\r\nSubject: %s\r\nMessage-ID: <%s@model.example.org>\r\n'
               'Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody of %s\r\n' % (s, s, s))
        m.append(target, None, None, msg.encode())
def uids_of(subject):
    typ, data = m.uid('SEARCH', None, 'HEADER', 'Message-ID', '<%s@model.example.org>' % subject)
    return data[0].split()
if words[0] == 'setup':
    m.create('Archive')
    if box != 'INBOX':
        m.create(box)
    fill(box, ['m%d' % i for i in range(1, int(words[1]) + 1)])
    if other_case:
        m.create(other_case)
        fill(other_case, ['w1', 'w2'])
elif words[0] == 'recreate':
    m.delete(box)
    m.create(box)
    fill(box, words[1:])
elif words[0] == 'append':
    msg = 'From: other@example.org\r\nSubject: %s\r\nMessage-ID: <%s@model.example.org>\r\n\r\nbody of %s\r\n' % (words[1], words[1], words[1])
    m.append(box, None, None, msg.encode())
elif words[0] in ('flag', 'unflag'):
    m.select(box)
    for uid in uids_of(words[2]):
        m.uid('STORE', uid, '+FLAGS' if words[0] == 'flag' else '-FLAGS', '(%s)' % words[1])
    # No CLOSE: it would expunge every deleted message.
elif words[0] in ('boxflag', 'boxunflag', 'boxexpunge', 'rename'):
    # On any box by its letter: P, A (Archive) or W.
    target = {'P': box, 'A': 'Archive', 'W': other_case}[words[1]]
    if words[0] == 'rename':
        m.rename(target, words[2])
        m.create(target)
    else:
        m.select(target)
        if words[0] == 'boxexpunge':
            uids = [u.decode() for s in words[2:] for u in uids_of(s)]
            m.uid('STORE', ','.join(uids), '+FLAGS', '(\\Deleted)')
            m.uid('EXPUNGE', ','.join(uids))  # all of them in one, and only those
        else:
            for uid in uids_of(words[3]):
                m.uid('STORE', uid, '+FLAGS' if words[0] == 'boxflag' else '-FLAGS', '(%s)' % words[2])
elif words[0] == 'renameto':
    # The first mailbox under another name, with none made in its place; read under that name.
    if m.rename(box, words[1])[0] != 'OK':
        sys.exit('the rename of %s to %s was refused' % (box, words[1]))
    box = words[1]
elif words[0] == 'expunge':
    m.select(box)
    for uid in uids_of(words[1]):
        m.uid('STORE', uid, '+FLAGS', '(\\Deleted)')
        m.uid('EXPUNGE', uid)  # only this one: the user's own deleted messages stay
def flags_of(text):
    kept = ('\\Seen', '\\Deleted', '\\Flagged', '\\Answered', '\\Draft')
    return ' '.join(sorted(f for f in text.split() if f in kept))
boxes = [('P', box), ('A', 'Archive')] + ([('W', other_case)] if other_case else [])
for name, b in boxes:
    typ, data = m.select(b, readonly=True)
    if typ != 'OK':
        print(name, 'missing')
        continue
    if int(data[0]) == 0:
        continue
    typ, data = m.fetch('1:*', '(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
    for item in data:
        if isinstance(item, tuple):
            head = item[0].decode()
            uid = re.search(r'UID (\d+)', head).group(1)
            flags = re.search(r'FLAGS \(([^)]*)\)', head).group(1)
            subject = item[1].decode().strip().replace('Subject: ', '')
            print(name, uid, subject, flags_of(flags))
m.logout()
if os.path.exists(local):
    for msg in mailbox.mbox(local, create=False):
        if msg['X-IMAP'] is not None:
            continue  # the program's own first message, which holds its UID state
        flags = ''
        status, xstatus = msg.get('Status', ''), msg.get('X-Status', '')
        if 'R' in status: flags += ' \\Seen'
        if 'D' in xstatus: flags += ' \\Deleted'
        if 'F' in xstatus: flags += ' \\Flagged'
        if 'A' in xstatus: flags += ' \\Answered'
        if 'T' in xstatus: flags += ' \\Draft'
        print('L 0', (msg['Subject'] or '(none)').strip(), flags_of(flags))
)";

}  // namespace

bool other_client(const WorldPlace& place, const std::string& command, WorldView& view, std::string& error) {
  // The argument order must match the script's sys.argv[1..7]. An empty other_case arrives as an
  // empty argument, which the script treats as false, so it neither creates nor reads W.
  mivo_test::ProcessResult r =
      mivo_test::run_python(kOtherClient, {std::to_string(place.port), "testuser", "testpass", command, place.primary,
                                           place.other_case, place.local_path});
  // A Python exception, or the sys.exit text from a refused renameto, gives a nonzero exit with
  // its message in r.err.
  if (r.exit_code != 0) {
    error = "the other client failed at " + command + ": " + r.err + r.error;
    return false;
  }
  // P, A and L are inserted up front because the script prints nothing for an empty server box or
  // a missing local file. Without this, such a box would be absent rather than present and empty.
  view = WorldView{};
  view.boxes['P'];
  view.boxes['A'];
  view.boxes['L'];
  if (!place.other_case.empty()) view.boxes['W'];
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string box, uid, flag;
    BoxMessage msg;
    words >> box >> uid;
    // Skips any line whose first word is not a single letter, such as a blank line.
    if (box.size() != 1) continue;
    // The script prints "letter missing" when it cannot select a box, so the word read as the UID
    // holds "missing".
    if (uid == "missing") {
      error = box + " is missing on the server";
      return false;
    }
    // The UID (or "0" for L) has already been read and is dropped. The subject is taken as one
    // word, since every subject the script writes has no spaces.
    words >> msg.subject;
    while (words >> flag) msg.flags.insert(flag);
    view.boxes[box[0]].push_back(msg);
  }
  return true;
}

std::string flags_text(const std::set<std::string>& flags) {
  std::string t;
  // A set iterates in sorted order, so {"\\Seen", "\\Deleted"} gives "\\Deleted \\Seen".
  for (const std::string& f : flags) t += (t.empty() ? "" : " ") + f;
  return t;
}

bool subject_like(const std::string& text) {
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // "m12" is true; "m" is too short, "12" lacks a leading letter, and "mx" has a non-digit, so all
  // three are false.
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin() + 1, text.end(), digit);
}

namespace {

// "3,5:7" → {3, 5, 6, 7}; bounded, as the file is the program's.
std::set<long> sequence_numbers(const std::string& text) {
  std::set<long> out;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const size_t colon = part.find(':');
    const long from = std::atol(part.substr(0, colon).c_str());
    // A part with no colon is a single number: "3" gives 3 to 3.
    const long to = colon == std::string::npos ? from : std::atol(part.substr(colon + 1).c_str());
    // A reversed range such as "7:5" yields 5, 6, 7. The 100000 cap on the set's size ends the
    // loop even for a huge range.
    for (long n = std::min(from, to); n <= std::max(from, to) && out.size() < 100000; ++n) out.insert(n);
  }
  return out;
}

}  // namespace

std::vector<RecordedChange> recorded_changes(const std::string& path) {
  std::vector<RecordedChange> changes;
  std::istringstream lines(mivo_test::read_file(path));
  std::vector<std::string> record;
  std::string line;
  // Up to five header lines are read and dropped before the first record.
  for (int header = 0; header < 5 && std::getline(lines, line); ++header) {
  }
  auto take = [&] {
    if (record.size() < 3) return;
    std::string name = record[0];
    // The single-message flag kinds share keys with the plain ones, so both compare alike.
    if (name == "set1flag") name = "setflag";
    if (name == "clear1flag") name = "clearflag";
    const bool mailbox = name == "create" || name == "delete";  // one argument: the mailbox's name
    if (!mailbox && record.size() < 4) return;
    // Every other change kind is dropped.
    if (!mailbox && name != "setflag" && name != "clearflag" && name != "copy") return;
    RecordedChange change;
    if (record[2].rfind("sequence:", 0) == 0) change.msgnos = sequence_numbers(record[2].substr(9));
    const std::string& last = record.back();
    const size_t colon = last.find(':');
    // Only the text after the first colon is kept: a last line "x:(\\Seen)" with kind setflag
    // gives the key "setflag \\seen".
    std::string value = colon == std::string::npos ? last : last.substr(colon + 1);
    // Flags are named in any letter case, in parentheses or not.
    std::string key;
    for (char c : value)
      if (c != '(' && c != ')') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    change.key = name + " " + key;
    changes.push_back(std::move(change));
  };
  while (std::getline(lines, line)) {
    // Stripping the CR lets CRLF files still have empty separator lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      // take returns early on an empty record, so runs of blank lines add nothing.
      take();
      record.clear();
    } else {
      record.push_back(line);
    }
  }
  // Flushes the last record when the file does not end with a blank line.
  take();
  return changes;
}

}  // namespace mivo_model
