/*
 * Tests the header side of the RFC 822 code in two directions: writing header lines from an
 * ENVELOPE (field order, receipts, remailing, folding, line-break handling) and parsing header
 * text back into an ENVELOPE and BODY. Writer tests build an envelope by hand through
 * EnvelopeOwner and addresses(), call rfc822_write_header or rfc822_write_address_line into a
 * std::string, and compare the exact CRLF text. Parser tests go through
 * mivo_test::parse_whole_message and check the envelope fields, and use RecordingCallbacks to see
 * the MM_PARSE reports the parser makes.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailaccess/core/mail.h"
#include "mailaccess/rfc822/address.h"
#include "mailaccess/rfc822/header.h"
#include "mailaccess/rfc822/mime.h"
#include "rfc822_test_util.h"
#include "tests/support/recording_callbacks.h"

namespace {

using mivo_test::ParsedMessage;
using mivo_test::RecordingCallbacks;

// Creates an empty envelope on construction and releases it in the destructor, so strings and
// address lists a test hangs on it are freed when the scope ends, also when an ASSERT returns
// early.
struct EnvelopeOwner {
  ENVELOPE* env = mail_envelope_create();
  ~EnvelopeOwner() { mail_envelope_release(&env); }
};

// Parses a comma-separated address list into a new list; a mailbox with no host gets
// "default.host", as the Bcc check in EnvelopeFields shows. The caller stores the result in an
// envelope, which then owns it.
ADDRESS* addresses(const char* text) {
  ADDRESS* list = nullptr;
  rfc822_parse_address_list(&list, text, "default.host");
  return list;
}

// Without To or Cc but with Bcc, the writer puts out the empty group "undisclosed recipients" as
// To, and the Bcc text itself must never appear. Newsgroups comes first, ahead of Date, and
// passing true adds a Return-Receipt-To line copied from From.
TEST(HeaderWrite, FieldOrderAndBccOnly) {
  EnvelopeOwner o;
  o.env->date = text_copy("Mon, 1 Dec 2025 10:00:00 +0000");
  o.env->from = addresses("Joe <joe@example.com>");
  o.env->subject = text_copy("Hello");
  o.env->bcc = addresses("hidden@example.com");
  o.env->in_reply_to = text_copy("<a@b>");
  o.env->message_id = text_copy("<id@example.com>");
  o.env->newsgroups = text_copy("comp.mail");
  std::string out;
  // A null body means no MIME-Version or Content-Type lines.
  rfc822_write_header(out, o.env, nullptr, true);
  EXPECT_EQ(out,
            "Newsgroups: comp.mail\r\n"
            "Date: Mon, 1 Dec 2025 10:00:00 +0000\r\n"
            "From: Joe <joe@example.com>\r\n"
            "Subject: Hello\r\n"
            "To: undisclosed recipients: ;\r\n"
            "Return-Receipt-To: Joe <joe@example.com>\r\n"
            "In-Reply-To: <a@b>\r\n"
            "Message-ID: <id@example.com>\r\n"
            "\r\n");
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

// With remail text set, that text comes first without its own empty line, the address fields get a
// "ReSent-" name, and no MIME lines are written even though a body is passed.
TEST(HeaderWrite, RemailPrefixesEveryLineAndDropsMime) {
  EnvelopeOwner o;
  o.env->remail = text_copy("Received: by relay\r\n\r\n");
  o.env->from = addresses("a@b.c");
  o.env->to = addresses("d@e.f");
  o.env->cc = addresses("g@h.i");
  BODY* body = mail_body_create();
  std::string out;
  rfc822_write_header(out, o.env, body, false);
  EXPECT_EQ(out,
            "Received: by relay\r\n"
            "ReSent-From: a@b.c\r\n"
            "ReSent-To: d@e.f\r\n"
            "ReSent-cc: g@h.i\r\n"
            "\r\n");
  // The body is not attached to the envelope, so the test releases it itself.
  mail_body_release(&body);
}

// A body fresh from mail_body_create is written as TEXT/PLAIN with a US-ASCII charset, after
// MIME-Version.
TEST(HeaderWrite, MimeLinesWithABody) {
  EnvelopeOwner o;
  o.env->from = addresses("a@b.c");
  BODY* body = mail_body_create();
  std::string out;
  rfc822_write_header(out, o.env, body, false);
  EXPECT_EQ(out, "From: a@b.c\r\nMIME-Version: 1.0\r\nContent-Type: TEXT/PLAIN; CHARSET=US-ASCII\r\n\r\n");
  mail_body_release(&body);
}

// Bare CR, bare LF and CRLF inside Subject, a quoted phrase and In-Reply-To must not produce
// header lines of their own.
TEST(HeaderWrite, ValuesNeverStartALineOfTheirOwn) {
  EnvelopeOwner o;
  o.env->subject = text_copy("Hi\r\nBcc: victim@example.com\nX: y\r");
  o.env->from = addresses("\"Evil\r\nBcc: v@x\" <a@b.c>");
  o.env->in_reply_to = text_copy("<x>\r\nTo: someone@else");
  std::string out;
  rfc822_write_header(out, o.env, nullptr, false);
  // the only line breaks left are the ones that end our own lines
  std::size_t lines = 0;
  // Every LF must follow a CR and every CR must precede an LF, so no bare line-end character is
  // left anywhere.
  for (std::size_t i = 0; i < out.size(); i++) {
    if (out[i] == '\n') {
      EXPECT_EQ(out[i - 1], '\r');
      lines++;
    }
    if (out[i] == '\r') {
      EXPECT_EQ(out[i + 1], '\n');
    }
  }
  // Four line ends: the Subject, From and In-Reply-To lines plus the empty line that ends the
  // header.
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(out.find("\r\nBcc"), std::string::npos);
  EXPECT_EQ(out.find("\r\nTo"), std::string::npos);
}

// Each address is 22 characters: "To: " plus three addresses with their ", " separators makes 76
// columns, and a fourth would pass 78, so the line breaks there and continues after four blanks.
TEST(HeaderWrite, FoldsBeforeColumn78) {
  EnvelopeOwner o;
  std::string list;
  for (int i = 0; i < 8; i++) list += (i ? ", " : "") + std::string("recipient") + std::to_string(i) + "@example.com";
  o.env->to = addresses(list.c_str());
  std::string out;
  rfc822_write_address_line(out, "To", o.env, o.env->to);
  EXPECT_EQ(out,
            "To: recipient0@example.com, recipient1@example.com, recipient2@example.com, \r\n"
            "    recipient3@example.com, recipient4@example.com, recipient5@example.com, \r\n"
            "    recipient6@example.com, recipient7@example.com\r\n");
  std::size_t start = 0;
  for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 78u);
}

// A group on a header line keeps only its name and the closing ";", dropping its members; the
// address after the group is still written.
TEST(HeaderWrite, GroupOnAHeaderLineShowsOnlyItsName) {
  EnvelopeOwner o;
  o.env->to = addresses("Team: a@b.c, d@e.f;, x@y.z");
  std::string out;
  rfc822_write_address_line(out, "To", o.env, o.env->to);
  EXPECT_EQ(out, "To: Team: ;, x@y.z\r\n");
}

// Two To lines are merged, a ">From:" line adds to From, only the first Subject counts, and
// unknown fields and a line without a colon are ignored. Unfolding removes the CRLF but keeps the
// blanks, so "first" plus two blanks plus "folded".
TEST(HeaderParse, EnvelopeFields) {
  ParsedMessage m;
  mivo_test::parse_whole_message(m,
                                 "Date: Tue, 2 Dec 2025 08:00:00 +0100\r\n"
                                 "From: Ann <ann@example.com>\r\n"
                                 ">From: second@example.com\r\n"
                                 "To: a@b.c,\r\n\t d@e.f\r\n"
                                 "To: g@h.i\r\n"
                                 "Subject: first\r\n"
                                 "  folded\r\n"
                                 "Subject: second\r\n"
                                 "Message-ID: <1@x>\r\n"
                                 "In-Reply-To: <0@x>\r\n"
                                 "Bcc: hidden\r\n"
                                 "X-Other: ignored\r\n"
                                 "no colon here\r\n"
                                 "\r\n"
                                 "Body\r\n");
  ASSERT_NE(m.env, nullptr);
  EXPECT_STREQ(m.env->date, "Tue, 2 Dec 2025 08:00:00 +0100");
  EXPECT_STREQ(m.env->subject, "first  folded");
  EXPECT_STREQ(m.env->message_id, "<1@x>");
  EXPECT_STREQ(m.env->in_reply_to, "<0@x>");
  std::string to;
  rfc822_format_address_list(to, m.env->to);
  EXPECT_EQ(to, "a@b.c, d@e.f, g@h.i");
  std::string from;
  rfc822_format_address_list(from, m.env->from);
  EXPECT_EQ(from, "Ann <ann@example.com>, second@example.com");
  // sender and reply-to default to copies of from
  std::string sender, reply_to;
  rfc822_format_address_list(sender, m.env->sender);
  rfc822_format_address_list(reply_to, m.env->reply_to);
  EXPECT_EQ(sender, from);
  EXPECT_EQ(reply_to, from);
  // Sender is a list of its own, not the same pointer as From.
  EXPECT_NE(m.env->sender, m.env->from);
  EXPECT_STREQ(m.env->bcc->host, "default.host");
}

// Newsgroups is kept when the Message-ID starts with "<ML-", when a Path line is present, or when
// there is no Message-ID; otherwise it is dropped with a report. A kept value loses the blank of
// its fold.
TEST(HeaderParse, NewsgroupsHeuristic) {
  struct Case { const char* header; bool kept; } cases[] = {
      {"Newsgroups: comp.mail,\r\n alt.test\r\nMessage-ID: <ML-.1@x>\r\n\r\n", true},
      {"Newsgroups: comp.mail\r\nMessage-ID: <other@x>\r\n\r\n", false},
      {"Newsgroups: comp.mail\r\nPath: a!b\r\nMessage-ID: <other@x>\r\n\r\n", true},
      {"Newsgroups: comp.mail\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so every case has a recorder of its own.
    RecordingCallbacks calls;
    ParsedMessage m;
    mivo_test::parse_whole_message(m, c.header);
    EXPECT_EQ(m.env->newsgroups != nullptr, c.kept) << c.header;
    if (c.kept) {
      EXPECT_EQ(std::string(m.env->newsgroups).find(' '), std::string::npos);
    } else {
      EXPECT_TRUE(calls.reported("Probable bogus newsgroup list \"comp.mail\" in \"<other@x>\" ignored", MM_PARSE));
    }
  }
}

// Content lines count only when MIME-Version is present, in whatever order the two lines come. An
// unknown version draws a warning but is still parsed, and a comment after "1.0" draws no report.
TEST(HeaderParse, MimeVersionDecidesContentLines) {
  {
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "Content-Type: image/gif\r\nMIME-Version: 1.0\r\n\r\nGIF");
    EXPECT_EQ(m.body->type, TYPE_IMAGE);
    EXPECT_STREQ(m.body->subtype, "GIF");
  }
  {
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "Content-Type: image/gif\r\n\r\nGIF");
    EXPECT_EQ(m.body->type, TYPE_TEXT);  // not MIME: the Content line is ignored
    EXPECT_STREQ(m.body->subtype, "PLAIN");
  }
  {
    RecordingCallbacks calls;
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "MIME-Version: 2.0 (future)\r\nContent-Type: image/png\r\n\r\n");
    EXPECT_TRUE(calls.reported("Warning: message has unknown MIME version", MM_PARSE));
    EXPECT_EQ(m.body->type, TYPE_IMAGE);
  }
  {
    RecordingCallbacks calls;
    ParsedMessage m;
    mivo_test::parse_whole_message(m, "MIME-Version: 1.0 (produced by us)\r\n\r\n");
    EXPECT_TRUE(calls.reports(MM_PARSE).empty());
  }
}

TEST(HeaderParse, LfOnlyAndEnvelopeOnly) {
  std::string text = "From: a@b.c\nSubject: lf\n\nbody\n";
  ENVELOPE* env = nullptr;
  // A null BODY pointer asks for the envelope only, and LF-only line ends are accepted; the call
  // allocates the envelope, which the test then releases.
  rfc822_parse_message(&env, nullptr, text.data(), static_cast<uint32_t>(text.size()), nullptr, "h");
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(env->subject, "lf");  // the body line after the empty line is not read as a header
  mail_envelope_release(&env);
}

}  // namespace
