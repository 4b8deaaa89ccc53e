// The free-space lists of a BlockFileManager: a ring of list blocks that starts and ends at offset
// 12, each holding up to 32 (or 10, older format) free areas in ascending order. The manager keeps
// one block in memory, the one it used last, and starts every search there.
#pragma once

#include <array>
#include <cstdint>

#include "mailsession/block_file_manager.h"

class FreeSpaceListManager {
 public:
  FreeSpaceListManager(BlockFileManager& file, const FreeListFormat& format);

  // Writes an empty first block at 12.
  bool create();
  // Reads and checks the first block at 12 and holds it.
  bool load_first();
  // Block offset + 4 of a block for n bytes (first fit, else from the end of data), or -1.
  int32_t allocate(int32_t n);
  // Frees the area of length bytes that starts at offset (where its size word stands).
  bool deallocate(int32_t offset, int32_t length);
  // Checks every block of the ring; adds the list blocks (but the first) and free areas to areas.
  bool check_ring(BlockFileManager::Areas& areas);

  const FreeListFormat& format() const { return format_; }

 private:
  struct Block {
    int32_t offset = kFirstListBlock;
    int32_t count = 0;
    int32_t next = kFirstListBlock;
    std::array<int32_t, FreeSpaceList.entries> offsets{};
    std::array<int32_t, FreeSpaceList.entries> lengths{};
  };

  bool read_block(int32_t offset, Block& block);
  bool write_block(const Block& block);
  bool take_from(int i, int32_t& size, int32_t& taken);
  bool drop_empty_held();
  bool place(Block& block, int32_t offset, int32_t length);
  bool add_list_block(int32_t offset, int32_t length);
  int overlaps_free_space(int32_t offset, int32_t length);
  void remove_entry(Block& block, int i);

  BlockFileManager& file_;
  const FreeListFormat format_;
  Block held_;
};
