// The restore's quick reading of the element groups and of the parts it leaves for later takes
// exactly the files that the item readers take, to the same cache: a file with each of its
// bytes changed in turn is restored both ways, and parts that lie across the restore's read
// buffer are checked whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "mailaccess/os/commit.h"
#include "tests/mailaccess/checkpoint_samples.h"
#include "tests/support/cache_dump.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

// The library's cache under another name: the restore then reads every item as it meets it,
// through the item readers, and leaves nothing for later.
void* cache_read_whole(MAIL_STREAM* stream, uint32_t msgno, long op) { return mm_cache(stream, msgno, op); }

// Line 1 made right again for the text after it, so that a change reaches the item readers.
std::string reseal(const std::string& file) {
  const std::string rest = file.substr(file.find('\n') + 1);
  char first[32];
  snprintf(first, sizeof first, "%010zu %05u\n", rest.size(), unsigned(checkpoint_sum_bytes(rest.data(), rest.size())));
  return first + rest;
}

class CheckpointScan : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint-scan"};
  std::string path = dir.file("box.cache");
  // The files set aside are removed at once: no commit need reach the disk.
  os_commit_hook previous_commit = os_set_commit_hook([](int) { return 0; });

  CheckpointScan() { callbacks.cache_path = callbacks.restore_path = path; }
  ~CheckpointScan() override { os_set_commit_hook(previous_commit); }

  std::string write(MAIL_STREAM* stream) {
    long code = 0;
    EXPECT_EQ(checkpoint_write(stream, &code), 1) << code;
    return read_file(path);
  }

  // The file restored → "refused", or the whole cache with every deferred part read.
  std::string restored(const std::string& file, bool whole) {
    write_file(path, file);
    if (whole) mail_cache_hook = cache_read_whole;
    long code = 0;
    MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
    std::string result = "refused";
    if (s) {
      for (uint32_t n = 1; n <= s->nmsgs; ++n) mail_lelt(s, n);
      result = dump_cache(s);
      mail_clear_checkpointed(s);
      mail_close_stream(s, 0);
    }
    mail_cache_hook = mm_cache;
    unlink(path.c_str());
    unlink((path + ".damaged").c_str());
    return result;
  }
};

TEST_F(CheckpointScan, EveryByteChangedIsTakenAsTheItemReadersTakeIt) {
  MAIL_STREAM* stream = rich_long_stream();
  const std::string good = write(stream);
  mail_close_stream(stream, 0);
  const std::string expected = restored(good, true);
  ASSERT_NE(expected, "refused");
  EXPECT_EQ(restored(good, false), expected);
  const size_t sections = good.find("\nELT=1\n") + 1;
  ASSERT_NE(sections, 0u);
  int refused = 0, taken = 0;
  for (size_t at = sections; at < good.size(); ++at) {
    // Every byte removed, and in turn replaced by a digit, by two characters, by LF or by CR.
    const char* replacements[] = {"1", "9x", "\n", "\r"};
    for (const char* to : {"", replacements[at % 4]}) {
      std::string bad = good;
      if (*to)
        bad.replace(at, 1, to);
      else
        bad.erase(at, 1);
      bad = reseal(bad);
      const std::string whole = restored(bad, true);
      ASSERT_EQ(restored(bad, false), whole) << "byte " << at << " made \"" << to << "\"";
      (whole == "refused" ? refused : taken)++;
    }
  }
  // Both kinds of change are among them: items that still read, and damage.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(taken, 500);
}

struct Size {
  const char* name;
  size_t size;
};

// A message of strings of each size about the read buffer's 256 KB, the others plain: the
// strings' characters are passed over by their counts, read anew past the buffer's end.
TEST_F(CheckpointScan, PartsAcrossTheReadBufferAreCheckedWhole) {
  const Size sizes[] = {{"a byte", 1},          {"a line", 1023},           {"just under", 256 * 1024 - 1},
                        {"the buffer", 256 * 1024}, {"just over", 256 * 1024 + 1}, {"over twice", 600 * 1024}};
  MAIL_STREAM* stream = mail_blank_stream(nullptr);
  stream->driver = nullptr;
  stream->mailbox = text_copy("{127.0.0.1:143}INBOX");
  stream->nmsgs = 3 * uint32_t(std::size(sizes));
  for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(stream, n);
    l->elt.uid = n;
    l->env = mail_envelope_create();
    l->env->from = sample_address("Sender", nullptr, "sender", "example.org");
    std::string subject = "message " + std::to_string(n);
    if (n % 3 == 2) {
      subject = std::string(sizes[n / 3].size, 's');
      for (size_t i = 0; i < subject.size(); i += 4093) subject[i] = '\n';  // line ends inside do not end it
    }
    l->env->subject = text_copy(subject.c_str());
    l->body = leaf(TYPE_TEXT, "PLAIN", n % 3 == 1 ? std::string(sizes[n / 3].size, 'b').c_str() : "text");
    l->short_info.subject = text_copy(subject.c_str());
  }
  const std::string good = write(stream);
  const std::string original = dump_cache(stream);
  mail_close_stream(stream, 0);
  // Megabytes of text: compared without printing them.
  EXPECT_TRUE(restored(good, false) == original);
  EXPECT_TRUE(restored(good, true) == original);
  // The last character of each long string, its line end, changed: the file is refused.
  for (const Size& s : sizes) {
    if (s.size < 1023) continue;
    SCOPED_TRACE(s.name);
    const std::string count = "S=" + std::to_string(s.size + 1) + ",";
    const size_t at = good.find(count);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad[at + count.size() + s.size] = 'x';
    EXPECT_EQ(restored(reseal(bad), false), "refused");
  }
}

}  // namespace
