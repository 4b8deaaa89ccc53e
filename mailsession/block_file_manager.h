// A heap inside a binary file: blocks are allocated and freed at file offsets, and the free space
// is kept in a ring of free-list blocks inside the file itself, so that freed space is reused.
//
// Header: start (int32, the data offset of the first block ever allocated, -1 before), end of data
// (int32), free-list block size (int32, 268 or the older 92), then the first free-list block at 12.
// Every allocated block begins with its size word (size word included).
//
// Nothing read from the file is trusted: a damaged file gives an error to the caller (error(),
// error_text()), never the end of the program, and the file stays as it is so that the caller can
// move it aside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailsession/binary_file.h"

enum class BlockFileError {
  none,
  open,       // the file could not be opened
  in_use,     // another open holds the lock
  read,
  write,
  seek,
  magic,      // a free-list block without its magic number
  list_size,  // the header names a free-list block size of no known format
  damaged,    // sizes or references that do not add up
};

// The two on-disk formats of a free-list block: magic (u16), 2 bytes of padding, the offsets of the
// free areas (ascending), their lengths, the number of entries in use, the offset of the next block.
struct FreeListFormat {
  uint16_t magic;
  int32_t entries;
  int32_t block_size;
};
inline constexpr FreeListFormat FreeSpaceList{0x1235, 32, 268};
inline constexpr FreeListFormat SmallFreeSpaceList{0x1234, 10, 92};

inline constexpr int32_t kFirstListBlock = 12;

class FreeSpaceListManager;

class BlockFileManager : public BinaryFile {
 public:
  // Opens (or creates) the file, takes the lock and reads or sets up the header.
  explicit BlockFileManager(const std::string& name);
  ~BlockFileManager() override;

  // False when the file could not be opened, is in use, or its header is damaged.
  bool usable() const { return lists_ != nullptr; }
  BlockFileError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  void clear_error();

  // Data offset of a new block for n bytes, or -1.
  int32_t allocate(int32_t n);
  // Returns the block to the free space; nothing for -1 and for the start block.
  // False when the offset or its size word is not that of an allocated block.
  bool deallocate(int32_t data);

  int32_t start() const { return start_; }
  int32_t end_of_data() const { return end_; }
  // Offset of the first byte after the header and the first free-list block.
  int32_t data_begin() const;
  // True when the file was empty at open and set up here.
  bool created() const { return created_; }

  // True when data is the data offset of an allocated block of at least n data bytes; sets damaged
  // otherwise. The references of the records stored in the blocks are checked with it before use.
  bool check_block(int32_t data, int32_t n);
  // Walks the whole free-space ring and checks every list block and free area, and that none of
  // them overlaps another or one of the blocks in use (when the caller gives those).
  using Areas = std::vector<std::pair<int32_t, int32_t>>;  // offset of a block, its length
  bool check_free_space(const Areas* used = nullptr);

  // Empties the file and sets it up as new.
  bool reset();

 protected:
  bool fail(BlockFileError kind, const std::string& text);
  bool damaged(const char* what, int32_t offset);
  // A failed seek: a write error when the data before it could not be written out.
  bool seek_failure();
  // "[WRITEERR] Write error" with the system's reason when there is one.
  static std::string write_error_text();
  bool get(int32_t offset, int32_t& value);
  bool put(int32_t offset, int32_t value);
  bool get_bytes(int32_t offset, void* data, size_t count);
  bool put_bytes(int32_t offset, const void* data, size_t count);
  // Number of blocks of the given minimum size that fit in the data area: bounds every walk.
  int32_t max_blocks(int32_t min_block) const;
  // While set, check_block adds every block it accepts here.
  void collect_blocks(Areas* blocks) { collected_ = blocks; }

 private:
  friend class FreeSpaceListManager;
  bool set_up_empty();
  bool load_header();
  bool ready();
  bool set_end(int32_t end);

  std::unique_ptr<FreeSpaceListManager> lists_;
  int32_t start_ = -1;
  int32_t end_ = -1;
  int32_t list_block_size_ = FreeSpaceList.block_size;
  bool created_ = false;
  bool reload_ = false;
  Areas* collected_ = nullptr;  // an operation failed half way: re-read the header before the next one
  BlockFileError error_ = BlockFileError::none;
  std::string error_text_;
};
