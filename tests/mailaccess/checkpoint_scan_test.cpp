// The restore's quick reading of the element groups and of the parts it leaves for later takes
// exactly the files that the item readers take, to the same cache: a file with each of its
// bytes changed in turn is restored both ways, and parts that lie across the restore's read
// buffer are checked whole.
#include <gtest/gtest.h>

#include <string>

#include "tests/mailaccess/checkpoint_restore_check.h"
#include "tests/mailaccess/checkpoint_samples.h"

using namespace mivo_test;

namespace {

class CheckpointScan : public CheckpointRestoreTest {
 protected:
  CheckpointScan() : CheckpointRestoreTest("mivo-checkpoint-scan") {}

  std::string write(MAIL_STREAM* stream) {
    long code = 0;
    EXPECT_EQ(checkpoint_write(stream, &code), 1) << code;
    return read_file(path);
  }
  std::string restored(const std::string& file, bool whole) { return restored_dump(path, file, whole); }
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
      bad = resealed(bad);
      const std::string whole = restored(bad, true);
      ASSERT_EQ(restored(bad, false), whole) << "byte " << at << " made \"" << to << "\"";
      (whole == "refused" ? refused : taken)++;
    }
  }
  // Both kinds of change are among them: items that still read, and damage.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(taken, 500);
}

// A message of strings of each size about the read buffer's 256 KB, the others plain: the
// strings' characters are passed over by their counts, read anew past the buffer's end.
TEST_F(CheckpointScan, PartsAcrossTheReadBufferAreCheckedWhole) {
  const auto& sizes = READ_BUFFER_SIZES;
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
  for (const ReadBufferSize& s : sizes) {
    if (s.size < 1023) continue;
    SCOPED_TRACE(s.name);
    const std::string count = "S=" + std::to_string(s.size + 1) + ",";
    const size_t at = good.find(count);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad[at + count.size() + s.size] = 'x';
    EXPECT_EQ(restored(resealed(bad), false), "refused");
  }
}

}  // namespace
