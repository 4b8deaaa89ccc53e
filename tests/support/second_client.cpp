/*
 * Each function runs a short Python program through run_python that drives the standard imaplib
 * module as an independent IMAP client of a server on 127.0.0.1. Port, user and password arrive as
 * sys.argv[1] to sys.argv[3], and the three command runners read one command per line from
 * standard input, so a test writes a plain text script and compares what was printed.
 */
#include "tests/support/second_client.h"

namespace mivo_test {

ProcessResult append_by_second_client(int port, const std::string& user, const std::string& password,
                                      const std::string& subject) {
  // Only the APPEND status word is printed, so a server that takes the message gives "OK". The
  // subject is spliced into the header as it stands, so it must hold no CR or LF.
  const std::string code = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
msg = ('From: Other <other@example.org>\r\nTo: testuser@example.org\r\nSubject: ' + sys.argv[4] +
       '\r\nDate: Tue, 6 Jan 2026 09:00:00 +0000\r\n\r\nHello.\r\n').encode()
typ, data = c.append('INBOX', None, None, msg)
print(typ)
c.logout()
)";
  return run_python(code, {std::to_string(port), user, password, subject});
}

ProcessResult run_other_client(int port, const std::string& user, const std::string& password,
                               const std::string& commands, bool list_boxes, const std::string& ca_file) {
  // Commands split on their first two spaces only, so the last word keeps its spaces: "append BOX
  // a b" files subject "a b". Dump splits on every space to take several boxes. It opens each box
  // read-only and fetches with BODY.PEEK, so dumping leaves flags as they were. Only tuple items
  // of imaplib's fetch answer carry a message. \Recent is dropped and the other flags sorted, so
  // each printed line is stable text.
  const std::string code = R"(
import imaplib, re, ssl, sys, time
if len(sys.argv) > 5:
    m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]), ssl_context=ssl.create_default_context(cafile=sys.argv[5]))
else:
    m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
list_boxes = sys.argv[4] == '1'
for line in sys.stdin.read().splitlines():
    words = line.split(' ', 2)
    if words[0] == 'select':
        m.select(words[1])
    elif words[0] == 'expunge':
        typ, data = m.search(None, 'SUBJECT', '"%s"' % words[1])
        for n in data[0].split():
            m.store(n, '+FLAGS', '\\Deleted')
        m.expunge()
    elif words[0] == 'append':
        msg = 'From: a@example.org\r\nSubject: %s\r\n\r\nbody of %s\r\n' % (words[2], words[2])
        m.append(words[1], None, None, msg.encode())
    elif words[0] == 'delete':
        m.delete(words[1])
    elif words[0] == 'create':
        m.create(words[1])
    elif words[0] == 'rename':
        m.rename(words[1], words[2])
    elif words[0] == 'sleep':
        time.sleep(float(words[1]))
    elif words[0] == 'dump':
        for box in line.split()[1:]:
            typ, data = m.select(box, readonly=True)
            if typ != 'OK':
                print(box, 'missing')
                continue
            if int(data[0]) == 0:
                continue
            typ, data = m.fetch('1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
            for item in data:
                if isinstance(item, tuple):
                    flags = re.search(r'FLAGS \(([^)]*)\)', item[0].decode()).group(1).split()
                    subject = item[1].decode().strip().replace('Subject: ', '')
                    flags = ' '.join(sorted(f for f in flags if f != '\\Recent'))
                    print(('%s %s %s' % (box, subject, flags)).strip())
        if list_boxes:
            typ, data = m.list()
            print('boxes', ' '.join(sorted(d.decode().rsplit(' ', 1)[1].strip('"') for d in data)))
m.logout()
)";
  // The fifth argument exists only when a CA file is given, and that alone makes the script choose
  // IMAP4_SSL. list_boxes travels as "1" or "0" because argv holds only text.
  std::vector<std::string> args{std::to_string(port), user, password, list_boxes ? "1" : "0"};
  if (!ca_file.empty()) args.push_back(ca_file);
  return run_python(code, args, commands);
}

ProcessResult run_uid_flag_client(int port, const std::string& user, const std::string& password,
                                  const std::string& commands) {
  // Messages are named by UID through m.uid, so a command still names the same message after an
  // expunge renumbers the rest. INBOX is selected writable so STORE and EXPUNGE are allowed. A
  // dump line reads like "11 \Flagged \Seen".
  const std::string code = R"(
import imaplib, re, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
m.select('INBOX')
for line in sys.stdin.read().splitlines():
    words = line.split()
    if words[0] == 'flag':
        m.uid('STORE', words[1], '+FLAGS', '(%s)' % words[2])
    elif words[0] == 'expunge':
        m.uid('STORE', words[1], '+FLAGS', '(\\Deleted)')
        m.expunge()
    elif words[0] == 'append':
        m.append('INBOX', '(\\Seen)', None, b'From: b@example.org\r\nSubject: new\r\n\r\nnew\r\n')
    elif words[0] == 'dump':
        typ, data = m.uid('FETCH', '1:*', '(UID FLAGS)')
        for item in data:
            text = item.decode()
            uid = re.search(r'UID (\d+)', text).group(1)
            flags = re.search(r'FLAGS \(([^)]*)\)', text).group(1).split()
            print(uid, ' '.join(sorted(f for f in flags if f != '\\Recent')))
m.logout()
)";
  return run_python(code, {std::to_string(port), user, password}, commands);
}

ProcessResult run_names_client(int port, const std::string& user, const std::string& password,
                               const std::string& commands) {
  // wire() keeps printable ASCII, writing & as &-, and gathers other characters into runs. Each
  // run is encoded as UTF-16BE base64 with , for / and no padding, and closed by -, so "Café"
  // becomes "Caf&AOk-". unwire() restores the padding before decoding and turns the empty run &-
  // back into &.
  const std::string code = R"(
import base64, imaplib, re, sys
def wire(name):
    out, run = [], []
    def close():
        if run:
            data = ''.join(run).encode('utf-16-be')
            out.append('&' + base64.b64encode(data).decode().rstrip('=').replace('/', ',') + '-')
            run.clear()
    for ch in name:
        if ' ' <= ch <= '~':
            close()
            out.append('&-' if ch == '&' else ch)
        else:
            run.append(ch)
    close()
    return ''.join(out)
def unwire(text):
    def one(m):
        t = m.group(1).replace(',', '/')
        return '&' if not t else base64.b64decode(t + '=' * (-len(t) % 4)).decode('utf-16-be')
    return re.sub(r'&([^-]*)-', one, text)
def quoted(w):
    return '"' + w.replace('\\', '\\\\').replace('"', '\\"') + '"'
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
for line in sys.stdin.buffer.read().decode('utf-8').splitlines():
    words = line.split('\t')
    if words[0] == 'create':
        print(m.create(quoted(wire(words[1])))[0])
    elif words[0] == 'create-wire':
        print(m.create(quoted(words[1]))[0])
    elif words[0] == 'append':
        msg = 'From: a@example.org\r\nSubject: %s\r\n\r\nbody\r\n' % words[2]
        print(m.append(quoted(wire(words[1])), None, None, msg.encode())[0])
    elif words[0] in ('count', 'subjects'):
        typ, data = m.select(quoted(wire(words[1])), readonly=True)
        if typ != 'OK':
            print('missing')
        elif words[0] == 'count':
            print(int(data[0]))
        else:
            subjects = []
            if int(data[0]):
                typ, data = m.fetch('1:*', '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
                subjects = [i[1].decode().strip().replace('Subject: ', '') for i in data if isinstance(i, tuple)]
            print(' '.join(sorted(subjects)))
    elif words[0] == 'list':
        names = []
        for d in m.list()[1]:
            text = d.decode('ascii')
            w = re.match(r'\([^)]*\) (?:NIL|"[^"]*") (.*)$', text).group(1)
            if w.startswith('"'):
                w = w[1:-1].replace('\\"', '"').replace('\\\\', '\\')
            names.append(w)
        for w in sorted(names):
            print(w + '\t' + unwire(w))
m.logout()
)";
  // Input is decoded as UTF-8 and split on tabs, so names may hold spaces. list takes the name
  // after each reply's flags and delimiter, unquotes it, and prints it beside its decoded form.
  return run_python(code, {std::to_string(port), user, password}, commands);
}

}  // namespace mivo_test
