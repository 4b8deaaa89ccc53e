#!/usr/bin/python3
"""Writes a demo mailbox in the Berkeley (mbox) format for the demo run.

    make_demo_mailbox.py OUT [COUNT] [SEED]

A few hundred varied messages (COUNT, default 300): senders and subjects in
several languages (non-ASCII ones as RFC 2047 encoded words), dates spread over
the last months and several from today, short and long bodies, some with
attachments, some read, flagged or answered (Status and X-Status lines).
The same SEED gives the same mailbox, apart from the dates, which follow today.
"""
import email.policy
import email.utils
import mailbox
import random
import sys
import time
from email.headerregistry import Address
from email.message import EmailMessage

SENDERS = [
    ("Alice Martin", "alice.martin@example.org"),
    ("Bob Chen", "bob.chen@example.com"),
    ("Jörg Müller", "joerg.mueller@example.de"),
    ("Zoë Ångström", "zoe@example.se"),
    ("François Lefèvre", "f.lefevre@example.fr"),
    ("Carmen Núñez", "carmen@example.es"),
    ("Дмитрий Иванов", "dmitri@example.ru"),
    ("山田 太郎", "taro.yamada@example.jp"),
    ("Priya Raman", "priya@example.in"),
    ("Ops Team", "ops@example.net"),
    ("Newsletter", "news@lists.example.com"),
    ("", "noreply@build.example.net"),
    ("Grace O'Neill", "grace.oneill@example.ie"),
    ("Łukasz Wiśniewski", "lukasz@example.pl"),
]

SUBJECTS = [
    "Quarterly report draft",
    "Lunch on Thursday?",
    "Re: Server migration plan",
    "Build #{n} failed on main",
    "Build #{n} passed",
    "Invoice {n} for November",
    "Meeting notes – design review",
    "Über die Änderungen im Vertrag",
    "Café au lait et croissants ☕",
    "Reunión del equipo: próxima semana",
    "Отчёт за месяц",
    "会議の議事録",
    "Photos from the trip",
    "Fwd: Conference schedule",
    "Your weekly digest",
    "Password policy reminder",
    "Re: Re: Holiday rota",
    "New mailbox quota",
    "Draft agenda for Monday",
    "Thank you!",
    "Question about the offline cache",
    "Ticket {n}: cannot open attachment",
]

WORDS = ("mail server cache offline recording mailbox folder message attachment "
         "network reply forward draft schedule review meeting report budget plan "
         "team release build test queue outbox settings window list view").split()

TO = Address("Demo User", "demo", "mivo.example")


def paragraph(rng, sentences):
    out = []
    for _ in range(sentences):
        words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
        out.append(" ".join(words).capitalize() + ".")
    return " ".join(out)


def body_text(rng, size_class):
    paragraphs = {"short": 1, "medium": 4, "long": 40, "huge": 400}[size_class]
    text = "Hello,\n\n"
    for _ in range(paragraphs):
        text += paragraph(rng, rng.randint(2, 5)) + "\n\n"
    return text + "Regards,\n"


def attachment(rng, n):
    kind = rng.choice(["csv", "pdf", "png", "txt"])
    if kind == "csv":
        rows = ["date,amount,item"] + [f"2024-0{rng.randint(1, 9)}-1{rng.randint(0, 9)},"
                                       f"{rng.randint(1, 999)},{rng.choice(WORDS)}"
                                       for _ in range(rng.randint(5, 60))]
        return ("\n".join(rows) + "\n").encode(), "text", "csv", f"figures-{n}.csv"
    if kind == "txt":
        return body_text(rng, "medium").encode(), "text", "plain", f"notes-{n}.txt"
    if kind == "pdf":
        data = b"%PDF-1.4\n% demo\n" + bytes(rng.randrange(256) for _ in range(rng.randint(2000, 20000)))
        return data, "application", "pdf", f"report-{n}.pdf"
    data = b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(rng.randint(1000, 8000)))
    return data, "image", "png", f"photo-{n}.png"


def message_date(rng, index, count, now):
    # The newest few are from today; the rest spread back over about four months.
    if index >= count - 8:
        start_of_day = now - (now % 86400)
        return rng.uniform(start_of_day, now - 60)
    age_days = (count - index) * 120.0 / count
    return now - age_days * 86400 - rng.uniform(0, 3600 * 12)


def make_message(rng, index, count, now):
    name, addr = rng.choice(SENDERS)
    subject = rng.choice(SUBJECTS).format(n=1000 + index)
    when = message_date(rng, index, count, now)

    msg = EmailMessage(policy=email.policy.default)
    msg["From"] = Address(name, *addr.split("@")) if name else addr
    msg["To"] = TO
    if rng.random() < 0.15:
        msg["Cc"] = Address(*rng.choice(SENDERS)[0:1], *rng.choice(SENDERS)[1].split("@"))
    msg["Subject"] = subject
    msg["Date"] = email.utils.formatdate(when, localtime=True)
    msg["Message-ID"] = f"<demo.{index}.{int(when)}@mivo.example>"

    size_class = rng.choices(["short", "medium", "long", "huge"], [50, 35, 12, 3])[0]
    msg.set_content(body_text(rng, size_class))
    if rng.random() < 0.18:
        data, maintype, subtype, filename = attachment(rng, index)
        msg.add_attachment(data, maintype=maintype, subtype=subtype, filename=filename)

    box = mailbox.mboxMessage(msg)
    box.set_from(addr, time.gmtime(when))
    flags = ""
    # Older mail is mostly read; today's mostly not.
    if rng.random() < (0.85 if index < count - 20 else 0.2):
        flags += "RO"
    if rng.random() < 0.08:
        flags += "F"
    if "R" in flags and rng.random() < 0.2:
        flags += "A"
    if flags:
        box.set_flags(flags)
        if not box["X-Status"]:
            del box["X-Status"]
    return box, when


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    rng = random.Random(seed)
    now = time.time()
    made = [make_message(rng, i, count, now) for i in range(count)]
    made.sort(key=lambda m: m[1])
    box = mailbox.mbox(out, create=True)
    box.lock()
    try:
        box.clear()
        for message, _ in made:
            box.add(message)
        box.flush()
    finally:
        box.unlock()
        box.close()
    print(f"{out}: {count} messages")


if __name__ == "__main__":
    main()
