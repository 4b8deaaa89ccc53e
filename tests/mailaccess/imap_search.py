"""Appends messages with flags and internal dates to an empty IMAP INBOX, then
answers each search with the message numbers the server finds.

    imap_search.py PORT USER PASSWORD < spec.json

spec.json: {"messages": [{"file": PATH, "flags": "(\\\\Seen $Work)", "date": "03-Nov-2025 12:00:00 +0000"}],
            "searches": ["FROM alice", ...]}
Output: one line per search, the hits separated by blanks."""
import imaplib
import json
import sys


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    spec = json.load(sys.stdin)
    imap = imaplib.IMAP4('127.0.0.1', port)
    imap.login(user, password)
    for m in spec['messages']:
        with open(m['file'], 'rb') as f:
            typ, data = imap.append('INBOX', m['flags'] or None, '"' + m['date'] + '"', f.read())
            assert typ == 'OK', (m, data)
    imap.select('INBOX')
    for criteria in spec['searches']:
        typ, data = imap.search(None, criteria)
        assert typ == 'OK', (criteria, data)
        sys.stdout.write(data[0].decode() + '\n')
    imap.logout()


main()
