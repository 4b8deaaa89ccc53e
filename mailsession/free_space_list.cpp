#include "mailsession/free_space_list.h"

namespace {

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t get32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

bool overlap(int64_t a, int64_t alen, int64_t b, int64_t blen) { return a < b + blen && b < a + alen; }

}  // namespace

FreeSpaceListManager::FreeSpaceListManager(BlockFileManager& file, const FreeListFormat& format)
    : file_(file), format_(format) {}

bool FreeSpaceListManager::create() {
  held_ = Block{};
  return write_block(held_);
}

bool FreeSpaceListManager::load_first() { return read_block(kFirstListBlock, held_); }

bool FreeSpaceListManager::read_block(int32_t offset, Block& block) {
  unsigned char raw[FreeSpaceList.block_size];
  if (!file_.get_bytes(offset, raw, format_.block_size)) return false;
  const int n = format_.entries;
  uint16_t magic = get16(raw);
  if (magic != format_.magic)
    return file_.fail(BlockFileError::magic, "[MAGIC] Bad magic number: " + std::to_string(magic) +
                                                 " (should be " + std::to_string(format_.magic) + ")");
  block = Block{};
  block.offset = offset;
  for (int i = 0; i < n; ++i) {
    block.offsets[i] = get32(raw + 4 + 4 * i);
    block.lengths[i] = get32(raw + 4 + 4 * n + 4 * i);
  }
  block.count = get32(raw + 4 + 8 * n);
  block.next = get32(raw + 8 + 8 * n);

  if (block.count < 0 || block.count > n) return file_.damaged("free-list count", offset);
  const int64_t begin = file_.data_begin(), end = file_.end_of_data();
  int64_t previous_end = begin;
  for (int i = 0; i < block.count; ++i) {
    int64_t at = block.offsets[i], len = block.lengths[i];
    if (at < previous_end || at % 4 != 0 || len < 4 || len % 4 != 0 || at + len > end)
      return file_.damaged("free-list entry", offset);
    previous_end = at + len;
  }
  if (block.next != kFirstListBlock &&
      (block.next < begin || block.next % 4 != 0 || int64_t(block.next) + format_.block_size > end))
    return file_.damaged("free-list ring", offset);
  return true;
}

bool FreeSpaceListManager::write_block(const Block& block) {
  unsigned char raw[FreeSpaceList.block_size] = {};  // padding and unused entries are zeros
  const int n = format_.entries;
  put16(raw, format_.magic);
  for (int i = 0; i < block.count; ++i) {
    put32(raw + 4 + 4 * i, block.offsets[i]);
    put32(raw + 4 + 4 * n + 4 * i, block.lengths[i]);
  }
  put32(raw + 4 + 8 * n, block.count);
  put32(raw + 8 + 8 * n, block.next);
  // Pending writes go out first, so that the block reaches the file in one piece.
  if (!file_.flush()) return file_.fail(BlockFileError::write, "[WRITEERR] Write error");
  return file_.put_bytes(block.offset, raw, format_.block_size);
}

void FreeSpaceListManager::remove_entry(Block& block, int i) {
  for (int j = i; j + 1 < block.count; ++j) {
    block.offsets[j] = block.offsets[j + 1];
    block.lengths[j] = block.lengths[j + 1];
  }
  --block.count;
  block.offsets[block.count] = 0;
  block.lengths[block.count] = 0;
}

int32_t FreeSpaceListManager::allocate(int32_t n) {
  if (n < 0 || int64_t(n) + 7 > INT32_MAX) return -1;
  int32_t size = (n + 7) & ~3;
  const int32_t first = held_.offset;
  int32_t taken = -1;
  for (int32_t steps = 0; taken == -1; ++steps) {
    if (steps > file_.max_blocks(format_.block_size)) return file_.damaged("free-list ring", first), -1;
    for (int i = 0; i < held_.count; ++i) {
      if (held_.lengths[i] >= size) {
        if (!take_from(i, size, taken)) return -1;
        break;
      }
    }
    if (taken != -1) break;
    if (held_.next == first) {
      // Nothing fits: the block comes from the end of data. The whole block is in the file before
      // the header says so, so the end of data never lies beyond the file.
      int32_t end = file_.end_of_data();
      if (int64_t(end) + size > INT32_MAX) return file_.fail(BlockFileError::write, "[WRITEERR] Write error"), -1;
      if (!file_.put(end + size - 4, 0) || !file_.put(end, size) || !file_.set_end(end + size)) return -1;
      return end + 4;
    }
    Block next;
    if (!read_block(held_.next, next)) return -1;
    held_ = next;
  }
  if (!file_.put(taken, size)) return -1;
  return taken + 4;
}

// Takes entry i of the held block for a request of size bytes; a rest of 7 bytes or less goes with it.
bool FreeSpaceListManager::take_from(int i, int32_t& size, int32_t& taken) {
  taken = held_.offsets[i];
  int32_t rest = held_.lengths[i] - size;
  if (rest > 7) {
    held_.offsets[i] += size;
    held_.lengths[i] = rest;
  } else {
    size += rest;
    remove_entry(held_, i);
  }
  if (held_.count > 0 || (held_.offset == kFirstListBlock && held_.next == kFirstListBlock))
    return write_block(held_);
  return drop_empty_held();
}

// Takes an empty list block out of the ring and frees its bytes. The block at 12 is never removed:
// it takes over the contents of the next block instead.
bool FreeSpaceListManager::drop_empty_held() {
  int32_t freed;
  if (held_.offset == kFirstListBlock) {
    Block next;
    if (!read_block(held_.next, next)) return false;
    freed = next.offset;
    next.offset = kFirstListBlock;
    held_ = next;
    if (!write_block(held_)) return false;
  } else {
    freed = held_.offset;
    const int32_t after = held_.next;
    Block walk;
    if (!read_block(kFirstListBlock, walk)) return false;
    for (int32_t steps = 0; walk.next != freed; ++steps) {
      if (steps > file_.max_blocks(format_.block_size) || walk.next == kFirstListBlock)
        return file_.damaged("free-list ring", walk.offset);
      if (!read_block(walk.next, walk)) return false;
    }
    walk.next = after;
    held_ = walk;
    if (!write_block(held_)) return false;
  }
  return deallocate(freed, format_.block_size);
}

bool FreeSpaceListManager::deallocate(int32_t offset, int32_t length) {
  if (int64_t(offset) + length >= file_.end_of_data()) return file_.set_end(offset);
  int overlapping = overlaps_free_space(offset, length);
  if (overlapping != 0) return overlapping == 1 ? file_.damaged("block freed twice", offset) : false;
  const int32_t first = held_.offset;
  for (int32_t steps = 0;; ++steps) {
    if (steps > file_.max_blocks(format_.block_size)) return file_.damaged("free-list ring", first);
    if (place(held_, offset, length)) return write_block(held_);
    if (held_.next == first) break;
    Block next;
    if (!read_block(held_.next, next)) return false;
    held_ = next;
  }
  return add_list_block(offset, length);
}

// Merges the area into a touching entry, or inserts it in order when the block has room.
bool FreeSpaceListManager::place(Block& block, int32_t offset, int32_t length) {
  for (int i = 0; i < block.count; ++i) {
    if (offset == block.offsets[i] + block.lengths[i]) {
      block.lengths[i] += length;
      if (i + 1 < block.count && block.offsets[i] + block.lengths[i] == block.offsets[i + 1]) {
        block.lengths[i] += block.lengths[i + 1];
        remove_entry(block, i + 1);
      }
      return true;
    }
    if (offset + length == block.offsets[i]) {
      block.offsets[i] = offset;
      block.lengths[i] += length;
      return true;
    }
  }
  if (block.count >= format_.entries) return false;
  int at = 0;
  while (at < block.count && block.offsets[at] < offset) ++at;
  for (int j = block.count; j > at; --j) {
    block.offsets[j] = block.offsets[j - 1];
    block.lengths[j] = block.lengths[j - 1];
  }
  block.offsets[at] = offset;
  block.lengths[at] = length;
  ++block.count;
  return true;
}

// Every list block is full: a new one joins the ring after the held block, holding the area.
// It is written whole before it is linked, so an interrupted update leaves the ring intact.
bool FreeSpaceListManager::add_list_block(int32_t offset, int32_t length) {
  int32_t data = allocate(format_.block_size - 4);
  if (data == -1) return false;
  Block added;
  added.offset = data - 4;
  added.next = held_.next;
  place(added, offset, length);
  if (!write_block(added)) return false;
  held_.next = added.offset;
  if (!write_block(held_)) return false;
  held_ = added;
  return true;
}

// A freed area must not overlap free space or a list block: that would hand out live data again.
// Answers 1 for an overlap, 0 for none, -1 when the ring cannot be read.
int FreeSpaceListManager::overlaps_free_space(int32_t offset, int32_t length) {
  Block walk;
  int32_t at = kFirstListBlock;
  for (int32_t steps = 0;; ++steps) {
    if (steps > file_.max_blocks(format_.block_size)) return file_.damaged("free-list ring", at), -1;
    if (!read_block(at, walk)) return -1;
    if (overlap(offset, length, walk.offset, format_.block_size)) return 1;
    for (int i = 0; i < walk.count; ++i)
      if (overlap(offset, length, walk.offsets[i], walk.lengths[i])) return 1;
    at = walk.next;
    if (at == kFirstListBlock) return 0;
  }
}

bool FreeSpaceListManager::check_ring(BlockFileManager::Areas& areas) {
  Block walk;
  int32_t at = kFirstListBlock;
  for (int32_t steps = 0;; ++steps) {
    if (steps > file_.max_blocks(format_.block_size)) return file_.damaged("free-list ring", at);
    if (!read_block(at, walk)) return false;
    if (at != kFirstListBlock) areas.emplace_back(at, format_.block_size);
    for (int i = 0; i < walk.count; ++i) areas.emplace_back(walk.offsets[i], walk.lengths[i]);
    at = walk.next;
    if (at == kFirstListBlock) return true;
  }
}
