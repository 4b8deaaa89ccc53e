"""Private SMTP server for tests (Debian's aiosmtpd), started by smtp-test.sh.

    /usr/bin/python3 smtp_server.py DIR PORT SIZE

Listens on 127.0.0.1:PORT (0: a free port chosen by the system) and writes the
port it holds to DIR/port once it listens.  Stores every accepted message and
its envelope in DIR/mail, logs every command to DIR/events.jsonl and obeys the
rules in DIR/rules; smtp-test.sh describes the files.  SIGTERM ends it.

With SMTP_TEST_TLS_DIR=D (certificates of make-certs.sh) it offers STARTTLS
with D/good.pem, and also listens with TLS from the first byte on a second
port, written to DIR/tls_port.
"""
import asyncio
import functools
import json
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = len([n for n in os.listdir(os.path.join(outdir, "mail")) if n.endswith(".eml")])

    def _rules(self, verb):
        out = []
        try:
            with open(os.path.join(self.outdir, "rules")) as f:
                for line in f:
                    line = line.split("#", 1)[0].split(None, 2)
                    if len(line) == 3 and line[0].lower() == verb:
                        out.append((line[1].lower(), line[2].strip()))
        except FileNotFoundError:
            pass
        return out

    def _match(self, verb, what):
        for key, reply in self._rules(verb):
            if key == "*" or key == (what or "").lower():
                return reply
        return None

    def _event(self, **kw):
        with open(os.path.join(self.outdir, "events.jsonl"), "a") as f:
            f.write(json.dumps(kw) + "\n")

    def _drop(self, server, cmd, arg):
        self._event(cmd=cmd, arg=arg, reply="dropped")
        server.transport.close()
        return "421 4.3.0 dropped by test rule"   # never reaches the client

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        reply = "250 %s" % server.hostname
        self._event(cmd="HELO", arg=hostname, reply=reply)
        return reply

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        reply = self._match("ehlo", "*")
        if reply:
            self._event(cmd="EHLO", arg=hostname, reply=reply)
            return [reply]
        omit = {r.upper() for _, r in self._rules("ehlo-omit")}
        keep = [r for r in responses if r[4:].split(" ")[0].upper() not in omit]
        keep = [r[:3] + "-" + r[4:] for r in keep[:-1]] + [keep[-1][:3] + " " + keep[-1][4:]]
        self._event(cmd="EHLO", arg=hostname, reply=keep)
        return keep

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = self._match("mail", address)
        if reply == "drop":
            return self._drop(server, "MAIL", address)
        if not reply:
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            reply = "250 OK"
        self._event(cmd="MAIL", arg=address, options=mail_options, reply=reply)
        return reply

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self._match("rcpt", address)
        if reply == "drop":
            return self._drop(server, "RCPT", address)
        if not reply:
            envelope.rcpt_tos.append(address)
            envelope.rcpt_options.extend(rcpt_options)
            reply = "250 OK"
        self._event(cmd="RCPT", arg=address, options=rcpt_options, reply=reply)
        return reply

    async def handle_RSET(self, server, session, envelope):
        self._event(cmd="RSET", reply="250 OK")
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        self._event(cmd="QUIT", reply="221 Bye")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        reply = self._match("data", "*")
        if reply == "drop":
            return self._drop(server, "DATA", "%d bytes" % len(envelope.original_content))
        if reply:
            self._event(cmd="DATA", size=len(envelope.original_content), reply=reply)
            return reply
        self.count += 1
        base = os.path.join(self.outdir, "mail", "%04d" % self.count)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options, "rcpt_options": envelope.rcpt_options,
                "helo": session.host_name, "peer": list(session.peer)}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".json.tmp", base + ".json")
        os.rename(base + ".eml.tmp", base + ".eml")
        reply = "250 OK queued as %04d" % self.count
        self._event(cmd="DATA", size=len(envelope.original_content), file=base + ".eml", reply=reply)
        return reply


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: smtp_server.py DIR PORT SIZE")
    outdir, port, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    loop = asyncio.new_event_loop()
    # An explicit host name: the default would ask the resolver for this
    # machine's full name, which may leave loopback.
    handler = Handler(outdir)
    tls_dir = os.environ.get("SMTP_TEST_TLS_DIR")
    context = None
    if tls_dir:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(tls_dir, "good.pem"), os.path.join(tls_dir, "good.key"))
    factory = functools.partial(SMTP, handler, hostname=socket.gethostname(),
                                data_size_limit=size, enable_SMTPUTF8=False, tls_context=context)
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=port))
    if context:
        plain_factory = functools.partial(SMTP, handler, hostname=socket.gethostname(),
                                          data_size_limit=size, enable_SMTPUTF8=False)
        implicit = loop.run_until_complete(
            loop.create_server(plain_factory, host="127.0.0.1", port=0, ssl=context))
        with open(os.path.join(outdir, "tls_port.tmp"), "w") as f:
            f.write("%d\n" % implicit.sockets[0].getsockname()[1])
        os.rename(os.path.join(outdir, "tls_port.tmp"), os.path.join(outdir, "tls_port"))
    bound = server.sockets[0].getsockname()[1]
    with open(os.path.join(outdir, "port.tmp"), "w") as f:
        f.write("%d\n" % bound)
    os.rename(os.path.join(outdir, "port.tmp"), os.path.join(outdir, "port"))
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())
    loop.close()


if __name__ == "__main__":
    main()
