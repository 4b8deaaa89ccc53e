// A restored checkpoint keeps its texts in the file's bytes until they are handed out, reads
// the envelope, body and short info of a message when first used, and keeps an empty text
// apart from a missing one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/offline/checkpoint_arena.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "tests/mailaccess/checkpoint_samples.h"
#include "tests/support/cache_dump.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// The element as the cache holds it, without reading what a restore left for later.
LONG_CACHE_ELEMENT* raw_long(MAIL_STREAM* s, uint32_t n) {
  return reinterpret_cast<LONG_CACHE_ELEMENT*>(s->cache[n - 1]);
}

// How many bytes of the mapping that holds p are in this process's page tables (smaps Rss),
// or -1 when no mapping holds it.
long resident_bytes_of_mapping(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inside = at >= start && at < end;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4)) * 1024;
  }
  return -1;
}

// A long cache of count messages of about 2.5 KB each, with list-line texts.
MAIL_STREAM* plain_long_stream(uint32_t count) {
  MAIL_STREAM* s = mail_blank_stream(nullptr);
  s->driver = nullptr;
  s->mailbox = text_copy("{127.0.0.1:143}INBOX");
  s->nmsgs = count;
  s->uid_validity = 1;
  s->uid_last = count;
  const std::string body(2000, 'b');
  for (uint32_t n = 1; n <= count; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(s, n);
    l->elt.uid = n;
    set_text(&l->elt.header, &l->elt.header_size, "Subject: message " + std::to_string(n) + "\r\n" + std::string(300, 'h'));
    set_text(&l->elt.body_text, &l->elt.body_size, body);
    l->env = mail_envelope_create();
    l->env->from = sample_address("Sender", nullptr, "sender", "example.org");
    l->env->subject = text_copy(("message " + std::to_string(n)).c_str());
    l->short_info.subject = text_copy(("message " + std::to_string(n)).c_str());
    l->short_info.date = text_copy("01-Jan-2024");
  }
  return s;
}

class CheckpointInPlace : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint-in-place"};
  MAIL_STREAM* stream = nullptr;
  MAIL_STREAM* restored = nullptr;

  CheckpointInPlace() { callbacks.cache_path = callbacks.restore_path = dir.file("box.cache"); }
  ~CheckpointInPlace() override {
    if (stream) mail_close_stream(stream, 0);
    if (restored) mail_close_stream(restored, 0);
  }
  void save_and_restore() {
    long code = 0;
    ASSERT_EQ(checkpoint_write(stream, &code), 1) << code;
    restored = checkpoint_restore("INBOX", &code);
    ASSERT_NE(restored, nullptr) << code;
  }
  // Rewrites the file with text replaced and line 1 made to agree with the new bytes.
  void edit_file(const std::string& from, const std::string& to) {
    std::string file = read_file(callbacks.cache_path);
    std::string rest = file.substr(file.find('\n') + 1);
    for (size_t at; (at = rest.find(from)) != std::string::npos;) rest.replace(at, from.size(), to);
    char first[32];
    snprintf(first, sizeof first, "%010zu %05u\n", rest.size(), unsigned(checkpoint_sum_bytes(rest.data(), rest.size())));
    std::ofstream(callbacks.cache_path, std::ios::binary | std::ios::trunc) << first << rest;
  }
};

struct TextCase {
  const char* name;
  const char* text;  // null: not cached
};

// Empty, missing and present texts of every kind the file holds as a data block.
TEST_F(CheckpointInPlace, EmptyTextComesBackEmptyAndAMissingOneMissing) {
  const TextCase cases[] = {{"empty", ""}, {"missing", nullptr}, {"present", "x\r\n"}};
  stream = rich_long_stream();
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    LONG_CACHE_ELEMENT* l = mail_lelt(stream, 3);
    for (char** field : {&l->elt.header, &l->elt.body_text, &l->elt.filtered_header}) {
      os_free(field);
      if (c.text) *field = text_copy(c.text);
    }
    l->elt.header_size = l->elt.body_size = l->elt.filtered_size = c.text ? uint32_t(strlen(c.text)) : 0;
    mail_body_release(&l->body);
    l->body = leaf(TYPE_TEXT, "PLAIN", c.text);
    save_and_restore();
    if (restored == nullptr) return;
    EXPECT_EQ(read_file(callbacks.cache_path).find("D=00\n") != std::string::npos, c.text && !*c.text);
    LONG_CACHE_ELEMENT* back = mail_lelt(restored, 3);
    EXPECT_EQ(back->elt.header != nullptr, c.text != nullptr);
    EXPECT_EQ(back->elt.body_text != nullptr, c.text != nullptr);
    EXPECT_EQ(back->elt.filtered_header != nullptr, c.text != nullptr);
    EXPECT_EQ(back->body->contents.text != nullptr, c.text != nullptr);
    if (c.text) {
      EXPECT_STREQ(mail_cached_text(&back->elt.header, back->elt.header_size), c.text);
      EXPECT_STREQ(mail_cached_text(&back->elt.body_text, back->elt.body_size), c.text);
      EXPECT_STREQ(back->body->contents.text, c.text);
    }
    EXPECT_EQ(dump_cache(restored), dump_cache(stream));
    mail_close_stream(restored, 0);
    restored = nullptr;
  }
}

// Files written before an empty text was told apart hold "D=0" for it: read as before.
TEST_F(CheckpointInPlace, OlderFileWithACountOfZeroReadsAsNotCached) {
  stream = rich_long_stream();
  LONG_CACHE_ELEMENT* l = mail_lelt(stream, 3);
  set_text(&l->elt.header, &l->elt.header_size, "");
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  edit_file("\nD=00\n", "\nD=0\n");
  restored = checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr) << code;
  EXPECT_EQ(mail_elt(restored, 3)->header, nullptr);
  EXPECT_NE(mail_elt(restored, 3)->body_text, nullptr);
}

TEST_F(CheckpointInPlace, TextsStayInTheFileUntilHandedOutWhole) {
  stream = rich_long_stream();
  CACHE_ELEMENT* before = mail_elt(stream, 3);
  const std::string header(before->header, before->header_size);
  const std::string text(before->body_text, before->body_size);
  save_and_restore();
  CACHE_ELEMENT* e = mail_elt(restored, 3);
  ASSERT_NE(CheckpointArena::of(e->header), nullptr);
  ASSERT_NE(CheckpointArena::of(e->body_text), nullptr);
  const char* handed = mail_cached_text(&e->body_text, e->body_size);
  EXPECT_EQ(CheckpointArena::of(handed), nullptr);
  EXPECT_EQ(handed, e->body_text);  // the cache keeps what it handed out
  EXPECT_EQ(std::string(handed, e->body_size), text);
  EXPECT_EQ(handed[e->body_size], '\0');
  EXPECT_EQ(mail_cached_text(&e->body_text, e->body_size), handed);  // copied once
  EXPECT_EQ(std::string(e->header, e->header_size), header);
}

TEST_F(CheckpointInPlace, EnvelopeBodyAndShortInfoAreReadOnFirstUse) {
  stream = rich_long_stream();
  save_and_restore();
  LONG_CACHE_ELEMENT* raw = raw_long(restored, 1);
  EXPECT_NE(raw->deferred, nullptr);
  EXPECT_EQ(raw->env, nullptr);
  EXPECT_EQ(raw->body, nullptr);
  EXPECT_EQ(raw->short_info.date, nullptr);
  LONG_CACHE_ELEMENT* l = mail_lelt(restored, 1);
  EXPECT_EQ(l, raw);
  EXPECT_EQ(l->deferred, nullptr);
  ASSERT_NE(l->env, nullptr);
  EXPECT_STREQ(l->env->message_id, "<one@example.org>");
  ASSERT_NE(l->body, nullptr);
  EXPECT_STREQ(l->short_info.date, "01-Jan-2024");
  // The others wait for their own first use.
  EXPECT_NE(raw_long(restored, 3)->deferred, nullptr);
}

// An element locked past its stream keeps the file's bytes its texts lie in.
TEST_F(CheckpointInPlace, LockedElementKeepsItsTextsAfterTheStreamIsClosed) {
  stream = rich_long_stream();
  const std::string text(mail_elt(stream, 3)->body_text, mail_elt(stream, 3)->body_size);
  save_and_restore();
  CACHE_ELEMENT* e = mail_elt(restored, 3);
  elt_set(e, ELT_LOCK_COUNT, 2);
  mail_close_stream(restored, 0);
  restored = nullptr;
  EXPECT_EQ(elt_get(e, ELT_LOCK_COUNT), 1u);
  EXPECT_NE(CheckpointArena::of(e->body_text), nullptr);
  EXPECT_EQ(std::string(e->body_text, e->body_size), text);
  EXPECT_NE(mail_long_of(e)->env, nullptr);  // read from the bytes still kept
  const char* bytes = e->body_text;
  mail_long_element_free(&e);
  EXPECT_EQ(CheckpointArena::of(bytes), nullptr);  // the last element took the arena with it
}

// The restore reads the file through a buffer of its own: the pages of the mapping its texts
// lie in are brought in only by the texts and messages used, as the first screen uses them.
TEST_F(CheckpointInPlace, RestoreTouchesOnlyThePagesOfWhatIsUsed) {
  constexpr uint32_t COUNT = 2000;
  stream = plain_long_stream(COUNT);
  auto descriptors = [] {
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(entries), end(entries));
  };
  const auto open_before = descriptors();
  save_and_restore();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(descriptors(), open_before) << "the file stays open after the restore";
  ASSERT_EQ(restored->nmsgs, COUNT);
  for (uint32_t n = COUNT; n > COUNT - 30; --n)
    EXPECT_EQ(std::string(mail_lelt(restored, n)->short_info.subject), "message " + std::to_string(n));
  const CACHE_ELEMENT* last = mail_elt(restored, COUNT);
  const CheckpointArena* arena = CheckpointArena::of(last->body_text);
  ASSERT_NE(arena, nullptr);
  const long resident = resident_bytes_of_mapping(arena->data());
  ASSERT_GE(resident, 0) << "the file's bytes are not in a mapping";
  // Thirty messages' parts, the first line and the file's tail: a few pages of some 1,300.
  EXPECT_LT(resident, long(arena->size() / 16)) << "of " << arena->size();
  EXPECT_EQ(std::string(mail_cached_text(&mail_elt(restored, 1)->body_text, 2000)), std::string(2000, 'b'));
}

// Texts and stream items of every size around the restore's read buffer of 256 KB, read in
// the restore itself (the UID set) or left in place (the texts), come back byte for byte.
TEST_F(CheckpointInPlace, ItemsAcrossTheReadBufferComeBackWhole) {
  const auto& cases = READ_BUFFER_SIZES;
  stream = rich_long_stream();
  std::string uid_set;
  for (uint32_t uid = 1; uid_set.size() < 700 * 1024; uid += 2) uid_set += std::to_string(uid) + ",";
  uid_set += "4000000000";
  os_free(&stream->saved_uid_set);
  stream->saved_uid_set = text_copy(uid_set.c_str());
  std::vector<std::string> texts;
  for (const ReadBufferSize& c : cases) {
    std::string text(c.size, 'x');
    for (size_t i = 0; i < text.size(); i += 997) text[i] = char('a' + i % 26);
    texts.push_back(text);
  }
  // Message 3's texts grow past the buffer one after the other; each case ends it anew.
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    LONG_CACHE_ELEMENT* l = mail_lelt(stream, 3);
    set_text(&l->elt.header, &l->elt.header_size, texts[i]);
    set_text(&l->elt.body_text, &l->elt.body_size, texts[(i + 1) % texts.size()]);
    save_and_restore();
    if (restored == nullptr) return;
    EXPECT_STREQ(restored->saved_uid_set, uid_set.c_str());
    EXPECT_EQ(dump_cache(restored), dump_cache(stream));
    mail_close_stream(restored, 0);
    restored = nullptr;
  }
}

}  // namespace
