#include <gtest/gtest.h>

#include "mailaccess/os/os.h"
#include <random>
#include <string>

#include "mailaccess/rfc822/codecs.h"

namespace {

std::string b64(const std::string& s) { return rfc822_base64_encode_string(s); }

std::string qp(const std::string& s) { return rfc822_qprint_encode_string(s); }

TEST(Base64, KnownVectorsEndWithCrLf) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "\r\n"},           {"f", "Zg==\r\n"},         {"fo", "Zm8=\r\n"},
      {"foo", "Zm9v\r\n"},     {"foob", "Zm9vYg==\r\n"},  {"fooba", "Zm9vYmE=\r\n"},
      {"foobar", "Zm9vYmFy\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64(c.in), c.out) << c.in;
    std::string back;
    ASSERT_TRUE(rfc822_base64_decode_string(c.out, back));
    EXPECT_EQ(back, c.in);
  }
}

TEST(Base64, LinesHoldSixtyCharacters) {
  std::string full = b64(std::string(45, 'x'));
  EXPECT_EQ(full.size(), 64u);
  EXPECT_EQ(full.substr(60), "\r\n\r\n");  // a full last line is followed by an empty one
  std::string more = b64(std::string(46, 'x'));
  EXPECT_EQ(more.size(), 68u);
  EXPECT_EQ(more.substr(60, 2), "\r\n");
  EXPECT_EQ(more.substr(62), "eA==\r\n");
  // 76 characters is RFC 2045's limit; ours stay well below it on every line
  std::string big = b64(std::string(1000, '\xff'));
  size_t start = 0;
  for (size_t end; (end = big.find("\r\n", start)) != std::string::npos; start = end + 2) EXPECT_LE(end - start, 60u);
}

TEST(Base64, C_InterfaceReportsLength) {
  uint32_t len = 0;
  char* text = rfc822_binary("foob", 4, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(len, 10u);
  EXPECT_STREQ(text, "Zm9vYg==\r\n");
  char* back = rfc822_base64_decode(text, len, &len);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::string(back, len), "foob");
  os_free(&text);
  os_free(&back);
  EXPECT_EQ(rfc822_base64_decode("ab=c", 4, &len), nullptr);
}

TEST(Base64, DecodeTable) {
  struct Case { const char* in; bool ok; const char* out; } cases[] = {
      {"ab==", true, "i"},
      {"ab=c", false, ""},          // "=" in the third place needs a second "="
      {"a===", false, ""},          // "=" in the second place
      {"=abc", false, ""},          // "=" in the first place
      {"Zm9v\r\nYmFy", true, "foobar"},
      {"Zm9v YmFy!", true, "foobar"},  // characters outside the alphabet are skipped
      {"Zm8=\r\n=", false, ""},     // a stray "=" after padding stands in the first place of a new group
      {"Zg=\r\n=", true, "f"},      // line break between the two padding characters
      {"Zm9vYmE=Zm8=", true, "foobafo"},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = rfc822_base64_decode_string(c.in, out);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (ok && c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(Base64, RandomRoundTrip) {
  std::mt19937 gen(7);
  for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 91u, 4096u}) {
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    std::string back;
    ASSERT_TRUE(rfc822_base64_decode_string(b64(data), back));
    EXPECT_EQ(back, data) << n;
  }
}

TEST(QuotedPrintable, EncodeTable) {
  struct Case { std::string in, out; } cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"tab\there", "tab=09here"},
      {"caf\xe9", "caf=E9"},
      {"del\x7f", "del=7F"},
      {"line \r\nnext", "line=20\r\nnext"},   // trailing blank before a line end
      {"end ", "end=20"},                      // trailing blank at the end of the data
      {"lone\rcr", "lone=0Dcr"},
      {"lone\nlf", "lone=0Alf"},
      {"two\r\n\r\nlines", "two\r\n\r\nlines"},
  };
  for (const auto& c : cases) EXPECT_EQ(qp(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, SoftBreakAfterSeventyFive) {
  std::string out = qp(std::string(100, 'a'));
  EXPECT_EQ(out, std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
  // an escape that would pass column 75 moves whole to the next line
  out = qp(std::string(74, 'a') + "=");
  EXPECT_EQ(out, std::string(74, 'a') + "=\r\n=3D");
  // every encoded line, soft break included, stays within RFC 2045's 76 characters
  std::string mixed;
  for (int i = 0; i < 500; i++) mixed += (i % 7 == 0) ? '\xe9' : 'x';
  std::string enc = qp(mixed);
  size_t start = 0;
  for (size_t end; (end = enc.find("\r\n", start)) != std::string::npos; start = end + 2) EXPECT_LE(end - start, 76u);
  EXPECT_LE(enc.size() - start, 76u);
}

TEST(QuotedPrintable, DecodeTable) {
  struct Case { std::string in; bool ok; std::string out; } cases[] = {
      {"a=3Db", true, "a=b"},
      {"a=3db", true, "a=b"},             // lower-case digits are read too
      {"soft=\r\nbreak", true, "softbreak"},
      {"soft=\nbreak", true, "softbreak"},  // LF-only text from local files
      {"soft=  \r\nbreak", true, "softbreak"},  // blanks a transport added after the "="
      {"strip   \r\nline", true, "strip\r\nline"},
      {"strip \t\nline", true, "strip\nline"},
      {"keep=20\r\n", true, "keep \r\n"},
      {"in the middle", true, "in the middle"},
      {"end=", true, "end"},
      {"bad=ZZ", false, ""},
      {"bad=4", false, ""},
      {"bad= x", false, ""},
      {"bad=\x01", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = rfc822_qprint_decode_string(c.in, out);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (ok && c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(QuotedPrintable, DecoderDoesNotWriteIntoInput) {
  // the input is read up to its length only: no terminating byte is written after it
  const char data[4] = {'a', '=', '4', '1'};
  uint32_t len = 0;
  char* out = rfc822_qprint_decode(data, 4, &len);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, len), "aA");
  os_free(&out);
}

TEST(QuotedPrintable, RandomRoundTrip) {
  std::mt19937 gen(11);
  for (size_t n : {0u, 1u, 75u, 76u, 300u, 5000u}) {
    std::string data(n, '\0');
    for (auto& c : data) {
      int r = static_cast<int>(gen() % 8);
      c = r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? ' ' : static_cast<char>(gen());
    }
    std::string back;
    ASSERT_TRUE(rfc822_qprint_decode_string(qp(data), back));
    EXPECT_EQ(back, data) << n;
  }
}

}  // namespace
