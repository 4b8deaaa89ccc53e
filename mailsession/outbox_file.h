// The outbox queue file: mail waiting to be sent, kept in a BlockFileManager heap. Each queued
// message is an OutBoxEntry in a chain from the root block, with its ENVELOPE and BODY trees stored
// as records that refer to each other by file offsets (-1 for none).
//
// Records (all fields 32-bit little-endian unless marked u16):
//   root 4: first entry            entry 32: envelope, body, text, value, log-outgoing,
//   string 8: length with NUL, data           attachment-format, return-receipt, next entry
//   binary 8: byte count, data     envelope 52: thirteen refs in the order of the ENVELOPE fields
//   address 24: personal, route, mailbox, host, error, next
//   body 36: u16 type, u16 encoding, subtype, parameters, id, description, contents (types 0-7
//            only: text string, first part, nested message text string, or binary), lines, bytes,
//            stored size
//   part 12: body, offset, next    parameter 12: attribute, value, next
//
// An entry is linked into the chain only after all its records are written, and taking it out is
// one write, so an interrupted append or unlink leaves every other message readable.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "mailaccess/core/mail.h"
#include "mailsession/block_file_manager.h"

// The eight fields of a queue entry as they lie in the file.
struct OutBoxEntry {
  int32_t envelope = -1;
  int32_t body = -1;
  int32_t text = -1;  // a string kept with the entry
  int32_t value = 0;  // a value kept with the entry
  int32_t log_outgoing = 0;
  int32_t attachment_format = 0;
  int32_t return_receipt = 0;
  int32_t next = -1;
};

// What an iterator step found.
enum class OutboxRead { end, entry, error };

class RWMailFileManager : public BlockFileManager {
 public:
  // Opens the queue file, creating an empty queue in a new or empty file. When usable() is false,
  // error() and error_text() say why; a damaged file is left untouched for the caller to set aside.
  explicit RWMailFileManager(const std::string& path);

  // Adds an entry at the end of the chain and flushes. On failure the chain is as it was.
  bool append(const ENVELOPE* env, const BODY* body, const char* text, int32_t value,
              int32_t log_outgoing, int32_t attachment_format, int32_t return_receipt);

  // First entry ref, -1 for none, 0 when the root cannot be read.
  int32_t head();
  // 1 when the queue holds an entry, 0 when it is empty, -1 when the root cannot be read.
  int has_entries();

  // Starts a walk; answers the first entry ref. One walk must end before another begins.
  int32_t rewind();
  // Each step reads the next entry: entry (the outputs hold what was read), end (nothing was read,
  // the outputs are null or -1), or error (the file is damaged; the walk is over, nothing is kept).
  OutboxRead next_envelope(ENVELOPE** env);
  OutboxRead next_entry(ENVELOPE** env, BODY** body, int32_t* log_outgoing,
                        int32_t* attachment_format, int32_t* return_receipt);
  OutboxRead next_entry_header(OutBoxEntry& entry);
  // The entry the walk read last (-1 after a rewind) and the one it reads next (-1 at the end).
  int32_t current() const { return current_; }
  int32_t following() const { return next_; }

  int unlink_current();
  // Whether the queue takes a write now: the link of the entry read last written over with
  // itself and handed to the system, so nothing changes. False on a full disk.
  bool takes_writes();
  int32_t deallocate_current();
  // 1 when the entry was taken out of the chain, 0 when it is not in it or on an error, -1 for -1.
  int unlink(int32_t entry);
  // Frees an (unlinked) entry and all its records: the ref, -1 for -1, 0 on a failure.
  int32_t deallocate_entry(int32_t entry);
  // Frees a string or binary record and its data block: the ref, 0 on a failure.
  int32_t deallocate_array(int32_t ref);
  // The slot that a new entry's ref goes into: the root or the last entry's next field; -1 on failure.
  int32_t last_next_slot();

  // Empties the file and sets up an empty queue.
  bool reset();
  // Reads every queued message and walks the free space: false (with the error) when anything is
  // damaged. Start-up uses it to decide whether the file must be set aside.
  bool verify();

  // Record writers: each stores the record and writes its ref into the 4-byte slot at the current
  // position, leaving the position after the slot.
  bool Write(const ENVELOPE* env);
  bool Write(const BODY* body);
  bool Write(const PARAMETER* param);
  bool Write(const PART* part);
  bool Write(const ADDRESS* adr);
  bool Write(const char* text);
  bool Write(const void* data, uint32_t count);

  // Record readers: each follows the ref in the slot at the current position and leaves the position
  // after the slot. Records come from the library's allocator; the caller releases them.
  bool Read(ENVELOPE** env);
  bool Read(BODY** body);
  bool Read(BODY* body);
  bool Read(PARAMETER** param);
  bool Read(PART** part);
  bool Read(ADDRESS** adr);
  bool Read(char** text);
  bool Read(char** data, uint32_t* count);

 private:
  bool set_up_root();
  int32_t take_block(int32_t n);
  void begin_walk();
  bool spend(int32_t ref);

  bool store_entry(const ENVELOPE* env, const BODY* body, const char* text, int32_t value,
                   int32_t log_outgoing, int32_t attachment_format, int32_t return_receipt,
                   int32_t& ref);
  bool store_envelope(const ENVELOPE* env, int32_t& ref);
  bool store_addresses(const ADDRESS* adr, int32_t& ref);
  bool store_parameters(const PARAMETER* param, int32_t& ref);
  bool store_parts(const PART* part, int32_t& ref, int depth);
  bool store_body(const BODY* body, int32_t& ref, int depth);
  bool store_string(const char* text, int32_t& ref);
  bool store_binary(const void* data, uint32_t count, int32_t& ref);
  bool store_bytes(const void* data, int32_t count, int32_t& ref);

  bool load_entry(int32_t ref, OutBoxEntry& entry);
  bool load_envelope(int32_t ref, ENVELOPE** env);
  bool load_addresses(int32_t ref, ADDRESS** adr);
  bool load_parameters(int32_t ref, PARAMETER** param);
  bool load_parts(int32_t ref, PART** part, int depth);
  bool load_body(int32_t ref, BODY* body, int depth);
  bool load_string(int32_t ref, char** text);
  bool load_binary(int32_t ref, char** data, uint32_t* count);
  bool load_bytes_checked(int32_t data, int32_t count, char** out);

  bool free_envelope(int32_t ref);
  bool free_addresses(int32_t ref);
  bool free_parameters(int32_t ref);
  bool free_parts(int32_t ref, int depth);
  bool free_body(int32_t ref, int depth);
  bool free_array(int32_t ref);

  template <typename Fn>
  bool through_slot(Fn store);
  template <typename Fn>
  bool from_slot(Fn load);

  int32_t next_ = 0;
  int32_t current_ = 0;
  int64_t steps_left_ = 0;  // bounds every walk over the records of a damaged file
  std::unordered_set<int32_t> walked_;  // entries of the current walk: a damaged chain may cycle
};

// The queue file's path: "mivopend.usr" in the program directory.
std::string outbox_queue_path();
// Moves a damaged queue file aside under a free name ("<path>.bad", "<path>.bad.1", ...), so that
// an empty queue can start in its place. Answers the new name, or "" when it could not be moved.
std::string outbox_set_aside(const std::string& path);
