/*
 * Exercises BlockFileManager, which keeps a heap inside one file. The header holds the start
 * block, the end of data and the free-list block size at offsets 0, 4 and 8. The first free-list
 * block follows at 12, and then come data blocks, each after a 4-byte size word. Tests close or
 * flush the file and read its raw bytes back through word_at and list_at, and after changes call
 * check_free_space to confirm the free space is consistent. The last test runs random allocations
 * and frees against a map of live blocks, reopening the file between steps.
 */
#include "mailsession/block_file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::TempDir;
using outbox_samples::set_word;
using outbox_samples::word_at;

// The first free-list block as it lies in the file.
struct ListView {
  // count is the number of used entries; next is the file offset of the next list block in the
  // ring, and the first block points back to itself when it is alone.
  int32_t count, next;
  // Each pair is (offset, size) of one free area, read from the two parallel columns.
  std::vector<std::pair<int32_t, int32_t>> areas;
};

// A list block is 4 magic bytes, then `entries` offsets, then `entries` sizes, then count and
// next. With 32 entries that is 4 + 256 + 8 = 268 bytes, so count sits at at+260 and next at
// at+264.
ListView list_at(const std::string& bytes, size_t at, int entries = 32) {
  ListView v;
  v.count = word_at(bytes, at + 4 + 8 * entries);
  v.next = word_at(bytes, at + 8 + 8 * entries);
  for (int i = 0; i < v.count; ++i)
    v.areas.emplace_back(word_at(bytes, at + 4 + 4 * i), word_at(bytes, at + 4 + 4 * entries + 4 * i));
  return v;
}

// 280 = 12 header bytes + one 268-byte list block. The start word of -1 means no block has been
// allocated yet.
TEST(BlockFileManager, NewFileIsExactly280BytesWithAnEmptyList) {
  TempDir dir;
  std::string path = dir.file("heap");
  {
    BlockFileManager file(path);
    ASSERT_TRUE(file.usable()) << file.error_text();
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.start(), -1);
  }
  std::string bytes = mivo_test::read_file(path);
  ASSERT_EQ(bytes.size(), 280u);
  // The start word, then the end of data (the file size) and the list block size.
  EXPECT_EQ(word_at(bytes, 0), -1);
  EXPECT_EQ(word_at(bytes, 4), 280);
  EXPECT_EQ(word_at(bytes, 8), 268);
  EXPECT_EQ(bytes.substr(12, 4), std::string("\x35\x12\0\0", 4));  // magic, zero padding
  ListView list = list_at(bytes, 12);
  EXPECT_EQ(list.count, 0);
  // The list's next pointing at its own offset 12 is a ring of one block.
  EXPECT_EQ(list.next, 12);
  // Both columns of 32 offsets and 32 sizes start zeroed.
  EXPECT_EQ(bytes.substr(16, 256), std::string(256, '\0'));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A block is the request rounded up to a multiple of 4, plus its 4-byte size word, and it is
// addressed by its data offset. allocate(1) takes 280..288 and returns 284; allocate(4) takes
// 288..296; allocate(5) rounds to 8 and takes a 12-byte block at 296. The end of data is 308.
TEST(BlockFileManager, FirstAllocationIsTheStartAndSizesRoundUp) {
  TempDir dir;
  BlockFileManager file(dir.file("heap"));
  EXPECT_EQ(file.allocate(1), 284);
  EXPECT_EQ(file.start(), 284);
  EXPECT_EQ(file.allocate(4), 284 + 8);
  EXPECT_EQ(file.allocate(5), 284 + 16);
  EXPECT_EQ(file.end_of_data(), 280 + 8 + 8 + 12);
  file.flush();
  std::string bytes = mivo_test::read_file(dir.file("heap"));
  EXPECT_EQ(word_at(bytes, 0), 284);
  // The size word just before each data offset holds the whole block size, including the word
  // itself.
  EXPECT_EQ(word_at(bytes, 280), 8);
  EXPECT_EQ(word_at(bytes, 288), 8);
  EXPECT_EQ(word_at(bytes, 296), 12);
}

TEST(BlockFileManager, StartBlockIsNeverFreedAndLastBlockLowersTheEnd) {
  TempDir dir;
  BlockFileManager file(dir.file("heap"));
  int32_t root = file.allocate(4);
  // Freeing the start block, or -1, reports success but changes nothing: the end of data stays at
  // 288.
  EXPECT_TRUE(file.deallocate(root));
  EXPECT_TRUE(file.deallocate(-1));
  EXPECT_EQ(file.end_of_data(), 288);
  // A 24-byte block at 288..312, the last one in the file.
  int32_t a = file.allocate(20);
  EXPECT_TRUE(file.deallocate(a));
  // Freeing the last block lowers the end of data back to 288 instead of adding an area to the
  // list, which stays empty.
  EXPECT_EQ(file.end_of_data(), 288);
  file.flush();
  EXPECT_EQ(list_at(mivo_test::read_file(dir.file("heap")), 12).count, 0);
}

// Each 8-byte request makes a 12-byte block: a covers 288..300, b 300..312 and c 312..324. Freeing
// b joins all three into one area at a-4 of 36 bytes.
TEST(BlockFileManager, FreeingBetweenTwoFreeAreasMergesAllThree) {
  TempDir dir;
  BlockFileManager file(dir.file("heap"));
  file.allocate(4);
  int32_t a = file.allocate(8), b = file.allocate(8), c = file.allocate(8);
  file.allocate(8);  // keeps the others off the end of data
  ASSERT_TRUE(file.deallocate(a));
  ASSERT_TRUE(file.deallocate(c));
  file.flush();
  EXPECT_EQ(list_at(mivo_test::read_file(dir.file("heap")), 12).count, 2);
  ASSERT_TRUE(file.deallocate(b));
  file.flush();
  ListView list = list_at(mivo_test::read_file(dir.file("heap")), 12);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.areas[0], std::make_pair(a - 4, 36));
}

// hole is a 28-byte block. A 12-byte request needs 16, leaving 12, so the area is split and the
// rest stays listed. A 20-byte request needs 24, leaving only 4, so the whole 28 bytes go out and
// the list empties.
TEST(BlockFileManager, SplitsAreasWithMoreThanSevenBytesLeftOver) {
  struct Case {
    int32_t request;
    int32_t expected_entries;
    int32_t expected_block;
  } cases[] = {{12, 1, 16} /* 16 of 28 taken: 12 left */, {20, 0, 28} /* 24 of 28: 4 left, handed out whole */};
  for (const Case& c : cases) {
    TempDir dir;
    BlockFileManager file(dir.file("heap"));
    file.allocate(4);
    int32_t hole = file.allocate(24);  // a 28-byte block
    file.allocate(4);
    ASSERT_TRUE(file.deallocate(hole));
    int32_t again = file.allocate(c.request);
    EXPECT_EQ(again, hole) << c.request;
    file.flush();
    std::string bytes = mivo_test::read_file(dir.file("heap"));
    EXPECT_EQ(list_at(bytes, 12).count, c.expected_entries) << c.request;
    // The reused block's size word shows whether it was split.
    EXPECT_EQ(word_at(bytes, hole - 4), c.expected_block) << c.request;
  }
}

// 80 blocks of 8 bytes. Freeing the even ones leaves live neighbours between them, so 40 areas
// cannot merge and overflow the first block's 32 entries.
TEST(BlockFileManager, AFullListGrowsTheRingAndEmptyBlocksLeaveIt) {
  TempDir dir;
  std::string path = dir.file("heap");
  std::vector<int32_t> blocks;
  {
    BlockFileManager file(path);
    file.allocate(4);
    for (int i = 0; i < 80; ++i) blocks.push_back(file.allocate(4));
    // Every other block freed: 40 separate areas, more than one list block holds.
    for (int i = 0; i < 80; i += 2) ASSERT_TRUE(file.deallocate(blocks[i])) << file.error_text();
    ASSERT_TRUE(file.check_free_space()) << file.error_text();
    file.flush();
    ListView first = list_at(mivo_test::read_file(path), 12);
    EXPECT_EQ(first.count, 32);
    // A second list block was linked into the ring.
    EXPECT_NE(first.next, 12);
  }
  {
    // Reopened, so the grown ring has to be read back from the file.
    BlockFileManager file(path);
    ASSERT_TRUE(file.usable()) << file.error_text();
    // Taking all the small areas back empties the list blocks, which leave the ring again.
    for (int i = 0; i < 40; ++i) ASSERT_NE(file.allocate(4), -1) << file.error_text();
    ASSERT_TRUE(file.check_free_space()) << file.error_text();
    file.flush();
  }
  std::string bytes = mivo_test::read_file(path);
  ListView first = list_at(bytes, 12);
  // With its list blocks emptied, the first block again points only to itself.
  EXPECT_EQ(first.next, 12);
}

// The file is built by hand in the older layout: a 92-byte list block of 10 entries (4 + 80 + 8)
// and different magic bytes at 12 and 13.
TEST(BlockFileManager, OlderFormatWithTenEntryListsIsUsed) {
  TempDir dir;
  std::string path = dir.file("old");
  std::string bytes(104, '\0');
  set_word(bytes, 0, -1);
  set_word(bytes, 4, 104);
  set_word(bytes, 8, 92);
  bytes[12] = 0x34;
  bytes[13] = 0x12;
  // count = 0 and next = 12: an empty ring of one, as in the new format.
  set_word(bytes, 12 + 4 + 80, 0);
  set_word(bytes, 12 + 88, 12);
  mivo_test::write_file(path, bytes);
  std::vector<int32_t> blocks;
  {
    BlockFileManager file(path);
    ASSERT_TRUE(file.usable()) << file.error_text();
    // The first block goes right after the 104-byte header area.
    EXPECT_EQ(file.allocate(4), 108);
    for (int i = 0; i < 30; ++i) blocks.push_back(file.allocate(4));
    // 15 freed areas exceed 10 entries, so a second list block is needed.
    for (int i = 0; i < 30; i += 2) ASSERT_TRUE(file.deallocate(blocks[i])) << file.error_text();
    ASSERT_TRUE(file.check_free_space()) << file.error_text();
  }
  bytes = mivo_test::read_file(path);
  ListView first = list_at(bytes, 12, 10);
  EXPECT_EQ(first.count, 10);
  ASSERT_NE(first.next, 12);
  // The new list block is written with the file's older magic, so the file keeps a single format.
  EXPECT_EQ(bytes.substr(first.next, 2), "\x34\x12");
}

TEST(BlockFileManager, UnknownListSizeIsAnErrorNotAnExit) {
  TempDir dir;
  std::string path = dir.file("heap");
  { BlockFileManager file(path); }
  std::string bytes = mivo_test::read_file(path);
  // 100 matches neither list size (268 or 92).
  set_word(bytes, 8, 100);
  mivo_test::write_file(path, bytes);
  BlockFileManager file(path);
  EXPECT_FALSE(file.usable());
  EXPECT_EQ(file.error(), BlockFileError::list_size);
  EXPECT_EQ(file.error_text(), "[FLIST] Free list size error: expected 268, got 100");
  // The unusable file hands out no blocks and returns -1 instead.
  EXPECT_EQ(file.allocate(4), -1);
}

TEST(BlockFileManager, DoubleFreeAndBadSizeWordsAreRefused) {
  TempDir dir;
  BlockFileManager file(dir.file("heap"));
  file.allocate(4);
  int32_t a = file.allocate(8);
  file.allocate(8);
  ASSERT_TRUE(file.deallocate(a));
  // Freeing the same block twice fails and marks the file damaged.
  EXPECT_FALSE(file.deallocate(a));
  EXPECT_EQ(file.error(), BlockFileError::damaged);
  // Refused too: an offset that is not a block start, one past the end of the file, and one inside
  // the header's list block.
  EXPECT_FALSE(file.deallocate(a + 2));
  EXPECT_FALSE(file.deallocate(100000));
  EXPECT_FALSE(file.deallocate(16));
  // None of the refused frees changed the free space.
  EXPECT_TRUE(file.check_free_space());
}

// Random allocations and frees against a model of the live blocks, reopening now and then: live
// blocks keep their contents and never overlap, and the free space stays consistent.
TEST(BlockFileManager, RandomAllocateAndFreeAgreeWithAModel) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    TempDir dir;
    std::string path = dir.file("heap");
    std::mt19937 rng(seed);
    // Keys are data offsets; the contents are what was written there, to compare after the
    // reopens.
    std::map<int32_t, std::string> live;  // data offset -> contents
    auto file = std::make_unique<BlockFileManager>(path);
    // Takes the start block, which is never freed, so later blocks are all freeable.
    file->allocate(4);
    for (int step = 0; step < 400; ++step) {
      if (rng() % 25 == 0) {
        // Resetting the pointer first destroys the old manager, so two never hold the file at
        // once.
        file = nullptr;  // closes the file and its lock before the next open
        file = std::make_unique<BlockFileManager>(path);
        ASSERT_TRUE(file->usable()) << file->error_text();
      }
      // Allocates when nothing is live, otherwise about 55% of the time. One size in four is drawn
      // below 600, the rest below 40, so a zero-byte request can occur.
      if (live.empty() || rng() % 100 < 55) {
        int32_t n = static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 600 : 40));
        int32_t at = file->allocate(n);
        ASSERT_NE(at, -1) << file->error_text();
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>('a' + rng() % 26);
        ASSERT_TRUE(file->seek_to(at) && file->write(data.data(), data.size()));
        auto after = live.lower_bound(at);
        if (after != live.end()) {
          // The next live block's size word starts 4 bytes before its data, so a new block must
          // end by then.
          ASSERT_LE(int64_t(at) + n, after->first - 4) << "overlap, seed " << seed;
        }
        if (after != live.begin()) {
          auto before = std::prev(after);
          // The previous live block's data has to end before this block's size word at at-4.
          ASSERT_LE(before->first + int64_t(before->second.size()), at - 4) << "overlap, seed " << seed;
        }
        live[at] = data;
      } else {
        auto it = std::next(live.begin(), rng() % live.size());
        ASSERT_TRUE(file->deallocate(it->first)) << file->error_text();
        live.erase(it);
      }
      ASSERT_TRUE(file->check_free_space()) << file->error_text() << " seed " << seed << " step " << step;
    }
    // Reads back every surviving block after all the reopens and compares it with the model.
    for (const auto& [at, data] : live) {
      std::string back(data.size(), '\0');
      ASSERT_TRUE(file->seek_to(at) && file->read(back.data(), back.size()));
      EXPECT_EQ(back, data) << "block " << at;
    }
  }
}

}  // namespace
