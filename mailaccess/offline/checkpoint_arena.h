// What one restore of a checkpoint keeps in bulk: the file's bytes, mapped (or read whole
// where they cannot be), which the restored elements' texts point into, and one block of
// the element records; while the restore reads, the file too. Both blocks are adopted
// ranges (os_adopt_range): freeing a text or a record frees nothing by itself, and the
// whole goes in one go when the last record is freed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CheckpointArena {
 public:
  // The file's bytes → the arena, held by the caller; null when the file cannot be read.
  static CheckpointArena* load(const std::string& path);
  CheckpointArena(const CheckpointArena&) = delete;
  CheckpointArena& operator=(const CheckpointArena&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The file open for reading while the bytes are mapped, or -1 (read whole, or closed).
  int file() const { return fd_; }
  void close_file();

  // Room for count zeroed records of size bytes → false when there is none to be had.
  bool reserve(uint32_t count, std::size_t size);
  // Record i of the block, now counted as handed out: its free counts down.
  void* hand_out(uint32_t i);
  // The empty text the restored elements share.
  char* empty_text() { return records_ + record_bytes_; }

  // Lets go of the caller's hold: the arena goes now, or with its last record.
  void release();
  // The arena a pointer into its bytes or records belongs to, or null.
  static CheckpointArena* of(const void* p);

 private:
  CheckpointArena() = default;
  ~CheckpointArena();
  static void drop(void* owner, void* pointer);
  void unhold();

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  int fd_ = -1;
  std::unique_ptr<char[]> copy_;  // where the file could not be mapped
  char* records_ = nullptr;       // calloc'd or mapped zeroed: pages come as they are used
  std::size_t records_mapped_ = 0;  // the mapping's length, when mapped
  std::size_t record_size_ = 0;
  std::size_t record_bytes_ = 0;
  std::size_t holds_ = 1;  // the caller's and one per record handed out
};
