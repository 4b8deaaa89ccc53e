/*
 * Keeps a heap of blocks inside a BinaryFile: the constructor opens and locks the file, then
 * either sets up an empty file or loads and checks the header, and allocate and deallocate pass
 * the work to a FreeSpaceListManager held in lists_. Each file access goes through get, put,
 * get_bytes or put_bytes, which record an error kind and text through fail and return false. When
 * an allocation or deallocation fails part way, reload_ is set and ready() reads the header again
 * before the next operation. A null lists_ marks the file unusable, and check_block and
 * check_free_space test offsets and sizes read from the file before they are used.
 */
#include "mailsession/block_file_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mailsession/free_space_list.h"

BlockFileManager::BlockFileManager(const std::string& name) : BinaryFile(name) {
  // The path is checked as well as the stream.
  if (!is_open() || !exists()) {
    fail(BlockFileError::open, "[OPENERR] Cannot open " + name);
    return;
  }
  // Two running copies writing one heap would overwrite each other's blocks.
  if (!lock_exclusive()) {
    fail(BlockFileError::in_use, "[INUSE] Outbox queue in use by another process: " + name);
    return;
  }
  // An empty file, including one the open just created, gets a fresh header; created_ is set only
  // when that succeeds.
  if (is_empty()) {
    if (set_up_empty()) created_ = true;
  } else {
    load_header();
  }
}

BlockFileManager::~BlockFileManager() {
  // The free-list manager is released before the final flush; a failing flush is not reported.
  lists_.reset();
  flush();
}

int32_t BlockFileManager::data_begin() const { return kFirstListBlock + list_block_size_; }

int32_t BlockFileManager::max_blocks(int32_t min_block) const {
  // For example, end_ 1000, data_begin 280 and min_block 8 give 720 / 8 + 2 = 92.
  return (end_ - data_begin()) / min_block + 2;
}

void BlockFileManager::clear_error() {
  error_ = BlockFileError::none;
  error_text_.clear();
}

bool BlockFileManager::fail(BlockFileError kind, const std::string& text) {
  error_ = kind;
  error_text_ = text;
  return false;
}

bool BlockFileManager::seek_failure() {
  if (seek_failed_writing()) return fail(BlockFileError::write, write_error_text());
  return fail(BlockFileError::seek, "[SEEKERR] Seek error");
}

std::string BlockFileManager::write_error_text() {
  // errno is read before any string is built; zero gives the text without a reason.
  int cause = errno;
  return cause ? std::string("[WRITEERR] Write error: ") + std::strerror(cause) : std::string("[WRITEERR] Write error");
}

bool BlockFileManager::damaged(const char* what, int32_t offset) {
  return fail(BlockFileError::damaged,
              std::string("[DAMAGED] Damaged file: ") + what + " at " + std::to_string(offset));
}

bool BlockFileManager::get(int32_t offset, int32_t& value) {
  if (!seek_to(offset)) return seek_failure();
  if (!read(value)) return fail(BlockFileError::read, "[READERR] Read error");
  return true;
}

bool BlockFileManager::put(int32_t offset, int32_t value) {
  if (!seek_to(offset)) return seek_failure();
  if (!write(value)) return fail(BlockFileError::write, write_error_text());
  return true;
}

bool BlockFileManager::get_bytes(int32_t offset, void* data, size_t count) {
  if (!seek_to(offset)) return seek_failure();
  if (!read(data, count)) return fail(BlockFileError::read, "[READERR] Read error");
  return true;
}

bool BlockFileManager::put_bytes(int32_t offset, const void* data, size_t count) {
  if (!seek_to(offset)) return seek_failure();
  if (!write(data, count)) return fail(BlockFileError::write, write_error_text());
  return true;
}

bool BlockFileManager::set_end(int32_t end) {
  // The cached end_ changes only after header word 4 was written.
  if (!put(4, end)) return false;
  end_ = end;
  return true;
}

bool BlockFileManager::set_up_empty() {
  lists_.reset();
  // New files always get the larger format.
  list_block_size_ = FreeSpaceList.block_size;
  start_ = -1;
  end_ = data_begin();
  // A new header holds start -1, end equal to data_begin (280 with 268-byte list blocks), and the
  // list block size.
  if (!put(0, start_) || !put(4, end_) || !put(8, list_block_size_)) return false;
  auto lists = std::make_unique<FreeSpaceListManager>(*this, FreeSpaceList);
  if (!lists->create()) return false;
  // lists_ is set only after the commit, so any failure before it leaves usable() false.
  if (!commit()) return fail(BlockFileError::write, write_error_text());
  lists_ = std::move(lists);
  return true;
}

bool BlockFileManager::load_header() {
  lists_.reset();
  int32_t start, end, block_size;
  if (!get(0, start) || !get(4, end) || !get(8, block_size)) return false;
  const FreeListFormat* format = nullptr;
  // Only the two known block sizes select a format; any other value is refused below.
  if (block_size == FreeSpaceList.block_size) format = &FreeSpaceList;
  if (block_size == SmallFreeSpaceList.block_size) format = &SmallFreeSpaceList;
  if (!format)
    return fail(BlockFileError::list_size, "[FLIST] Free list size error: expected " +
                                               std::to_string(FreeSpaceList.block_size) + ", got " +
                                               std::to_string(block_size));
  list_block_size_ = block_size;
  int64_t file_size = size();
  // A file shorter than the header plus the first list block (280 bytes in the large format)
  // cannot be read.
  if (file_size < data_begin()) return fail(BlockFileError::read, "[READERR] Read error");
  // Every block is in the file before the header's end of data moves over it.
  if (end < data_begin() || end % 4 != 0 || end > file_size) return damaged("end of data", 4);
  start_ = start;
  end_ = end;
  auto lists = std::make_unique<FreeSpaceListManager>(*this, *format);
  if (!lists->load_first()) return false;
  // The first block ever allocated comes from the end of an empty heap.
  if (start != -1 && (start != data_begin() + 4 || !check_block(start, 4))) return damaged("start", 0);
  lists_ = std::move(lists);
  reload_ = false;
  return true;
}

// After an operation failed half way the held list block may not match the file: start again
// from what the file says.
bool BlockFileManager::ready() {
  // load_header releases lists_ first, so a failed reload leaves lists_ null and this operation
  // fails.
  if (reload_ && lists_) load_header();
  if (!lists_) {
    if (error_ == BlockFileError::none) fail(BlockFileError::open, "[OPENERR] Cannot open " + name());
    return false;
  }
  return true;
}

int32_t BlockFileManager::allocate(int32_t n) {
  if (!ready()) return -1;
  int32_t data = lists_->allocate(n);
  if (data == -1) {
    // The list manager may return -1 without recording why; a generic write error is set then.
    if (error_ == BlockFileError::none) fail(BlockFileError::write, "[WRITEERR] Write error");
    reload_ = true;
    return -1;
  }
  // The first block ever allocated becomes start, and its offset goes into header word 0.
  if (start_ == -1) {
    if (!put(0, data)) {
      reload_ = true;
      return -1;
    }
    start_ = data;
  }
  return data;
}

bool BlockFileManager::deallocate(int32_t data) {
  // -1 and the start block are never freed; both count as success.
  if (data == -1 || data == start_) return true;
  if (!ready()) return false;
  int32_t size;
  // The size word at data - 4 must lie in the data area; int64_t keeps the subtraction from
  // overflowing for offsets near INT32_MIN.
  if (data % 4 != 0 || int64_t(data) - 4 < data_begin() || data > end_) return damaged("freed block", data);
  if (!get(data - 4, size)) return false;
  // The size includes its own word: a size of 12 with data at 300 spans 296 to 308, which must not
  // pass end_.
  if (size < 4 || size % 4 != 0 || int64_t(data) - 4 + size > end_) return damaged("size word", data - 4);
  if (!lists_->deallocate(data - 4, size)) {
    reload_ = true;
    return false;
  }
  return true;
}

bool BlockFileManager::check_block(int32_t data, int32_t n) {
  if (data % 4 != 0 || int64_t(data) - 4 < data_begin() || data > end_) return damaged("reference", data);
  int32_t size;
  if (!get(data - 4, size)) return false;
  // Data bytes are size - 4, so a size of 16 holds up to 12.
  if (size % 4 != 0 || size < 4 || int64_t(size) - 4 < n || int64_t(data) - 4 + size > end_)
    return damaged("size word", data - 4);
  // Recorded as block offset and full length, the same shape as the free areas that
  // check_free_space compares.
  if (collected_) collected_->emplace_back(data - 4, size);
  return true;
}

bool BlockFileManager::check_free_space(const Areas* used) {
  if (!ready()) return false;
  Areas areas;
  if (!lists_->check_ring(areas)) return false;
  if (used) areas.insert(areas.end(), used->begin(), used->end());
  std::sort(areas.begin(), areas.end());
  // After sorting by offset each area must end where the next begins or before: (300,16) and
  // (312,8) overlap because 316 > 312.
  for (size_t i = 1; i < areas.size(); ++i)
    if (int64_t(areas[i - 1].first) + areas[i - 1].second > areas[i].first)
      return damaged(used ? "free space overlaps a block in use" : "overlapping free areas", areas[i].first);
  return true;
}

bool BlockFileManager::reset() {
  // Refused while another process holds the lock, since truncating would wipe its queue.
  if (!is_open() || error_ == BlockFileError::in_use) return false;
  clear_error();
  created_ = false;
  // created_ was cleared first, so any failure from here on leaves it false.
  if (!truncate_to_empty()) return fail(BlockFileError::write, "[WRITEERR] Write error");
  if (!set_up_empty()) return false;
  created_ = true;
  return true;
}
