"""Appends message files to an IMAP server's INBOX and prints, for each, the
BODYSTRUCTURE and ENVELOPE the server computed, in the canonical one-line form
that the structure comparison tests build from our own parser.

    imap_structure.py PORT USER PASSWORD FILE...

Output: one line per file, "structure<TAB>envelope", bytes outside printable
ASCII written as \\xNN."""
import imaplib
import re
import sys


def tokens(pieces):
    """Tokens of a FETCH answer as imaplib returns it (literals come apart)."""
    out = []
    atom = re.compile(rb'\s*(\(|\)|NIL|"(?:[^"\\]|\\.)*"|\{\d+\}$|[^\s()"]+)')
    for piece in pieces:
        if isinstance(piece, tuple):
            head, literal = piece
            out.extend(scan(head, atom))
            if out and isinstance(out[-1], bytes) and re.fullmatch(rb'\{\d+\}', out[-1]):
                out.pop()
            out.append(('s', literal))
        else:
            out.extend(scan(piece, atom))
    return out


def scan(data, atom):
    result, pos = [], 0
    while pos < len(data):
        m = atom.match(data, pos)
        if not m:
            break
        tok = m.group(1)
        pos = m.end()
        if tok.startswith(b'"'):
            result.append(('s', re.sub(rb'\\(.)', rb'\1', tok[1:-1])))
        elif tok == b'NIL':
            result.append(None)
        elif tok in (b'(', b')'):
            result.append(tok)
        else:
            result.append(tok)
    return result


def tree(toks, i):
    """Nested lists from tokens starting at toks[i] == b'('."""
    assert toks[i] == b'('
    out, i = [], i + 1
    while toks[i] != b')':
        if toks[i] == b'(':
            sub, i = tree(toks, i)
            out.append(sub)
        else:
            t = toks[i]
            out.append(t[1] if isinstance(t, tuple) else t)
            i += 1
    return out, i + 1


def esc(b):
    if b is None:
        return '-'
    if isinstance(b, str):
        b = b.encode('latin-1')
    b = b.strip(b' \t')  # the blank after a folded line's break is not compared
    s = ''
    for c in b:
        if c == 0x5c:
            s += '\\\\'
        elif 0x20 <= c < 0x7f:
            s += chr(c)
        else:
            s += '\\x%02X' % c
    return s


def up(b):
    return esc(b).upper()


def params(p):
    if not p:
        return '[]'
    items = []
    for k, v in zip(p[0::2], p[1::2]):
        key = up(k)
        items.append(key + '=' + (up(v) if key == 'CHARSET' else esc(v)))
    return '[' + ';'.join(items) + ']'


def address_list(a):
    if not a:
        return '()'
    return '(' + ' '.join(','.join(esc(x) for x in node) for node in a) + ')'


def envelope(e):
    date, subject, frm, sender, reply_to, to, cc, bcc, irt, mid = e
    return '|'.join([esc(date), esc(subject), address_list(frm), address_list(sender), address_list(reply_to),
                     address_list(to), address_list(cc), address_list(bcc), esc(irt), esc(mid)])


def body(b):
    if isinstance(b[0], list):
        parts = []
        i = 0
        while isinstance(b[i], list):
            parts.append(body(b[i]))
            i += 1
        sub = b[i]
        prm = b[i + 1] if len(b) > i + 1 else None
        return '(MULTIPART/' + up(sub) + ' ' + params(prm) + ' ' + ' '.join(parts) + ')'
    typ, sub, prm, pid, desc, enc, size = b[:7]
    out = '(' + up(typ) + '/' + up(sub) + ' ' + params(prm) + ' ' + esc(pid) + ' ' + esc(desc) + ' ' + up(enc)
    out += ' ' + esc(size)
    if up(typ) == 'TEXT':
        out += ' ' + esc(b[7])
    elif up(typ) == 'MESSAGE' and up(sub) == 'RFC822':
        out += ' ' + esc(b[9]) + ' {' + envelope(b[7]) + '} ' + body(b[8])
    return out + ')'


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    imap = imaplib.IMAP4('127.0.0.1', port)
    imap.login(user, password)
    imap.select('INBOX')
    typ, data = imap.search(None, 'ALL')
    first = len(data[0].split()) + 1
    for name in sys.argv[4:]:
        with open(name, 'rb') as f:
            typ, _ = imap.append('INBOX', None, None, f.read())
            assert typ == 'OK', name
    imap.select('INBOX')
    for n in range(first, first + len(sys.argv) - 4):
        typ, data = imap.fetch(str(n), '(BODYSTRUCTURE ENVELOPE)')
        toks = tokens(data)
        top, _ = tree(toks, toks.index(b'('))
        items = dict(zip([t.upper() if isinstance(t, bytes) else t for t in top[0::2]], top[1::2]))
        sys.stdout.write(body(items[b'BODYSTRUCTURE']) + '\t' + envelope(items[b'ENVELOPE']) + '\n')
    imap.logout()


main()
