// A thin binary layer over a stdio file: integers, shorts, byte blocks and strings at file offsets.
// Every multi-byte value is little-endian and of a fixed width, whatever the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class BinaryFile {
 public:
  // Without a mode the file is opened for update and created (0600) when it does not exist;
  // an existing file is never truncated on open.
  explicit BinaryFile(const std::string& name, const char* mode = nullptr);
  virtual ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  const std::string& name() const { return name_; }
  bool is_open() const { return file_ != nullptr; }
  bool exists() const;
  bool is_empty();
  // Size on disk after pending writes have gone out; -1 when unknown.
  int64_t size();

  bool read(int32_t& value);
  bool read(uint32_t& value);
  bool read(int16_t& value);
  bool read(uint16_t& value);
  bool read(void* buffer, size_t count);
  // Characters up to and including a NUL; stops at end of file or when capacity is reached.
  // True only when the NUL was read within capacity (the buffer then holds a whole string).
  bool read_string(char* buffer, size_t capacity);

  bool write(int32_t value);
  bool write(int16_t value);
  bool write(uint16_t value);
  bool write(const void* data, size_t count);
  bool write(const char* text);  // with its NUL

  bool seek_to(int32_t offset);
  int32_t position();
  bool flush();
  // Flushes and commits the file's data to the disk, so that it survives a crash
  // of the machine: the queue's commit points.
  bool commit();
  // Whether descriptor fd is open on this same file (by device and inode).
  bool is_file_of(int fd) const;
  // The last seek failed because the data written before it could not be
  // written out (a full disk), not because of the seek itself.
  bool seek_failed_writing() const { return seek_failed_writing_; }
  bool truncate_to_empty();

  // Takes an exclusive advisory lock without waiting; false when another open file holds it.
  bool lock_exclusive();

  // Called before every write with the position and byte count; a false answer makes the write fail.
  // Lets a caller stop writing at a chosen point (tests of interrupted updates use it).
  using WriteFilter = std::function<bool(int32_t position, size_t count)>;
  void set_write_filter(WriteFilter filter) { filter_ = std::move(filter); }

 private:
  bool pass_filter(size_t count);
  bool turn_to(int direction);
  void moved(bool ok, size_t count);

  std::string name_;
  FILE* file_ = nullptr;
  // The stdio position is kept here so that a seek to where the file already is costs nothing;
  // stdio still gets one whenever reading turns to writing or back, as it requires.
  int32_t position_ = 0;  // -1: unknown
  int direction_ = 0;     // 0 none, 1 reading, 2 writing
  bool seek_failed_writing_ = false;
  WriteFilter filter_;
};
