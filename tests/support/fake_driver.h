// A driver for tests of the generic layer: every slot is filled, every call is
// recorded, and the answers come from fields the test sets. Several fakes can
// live at once (up to FakeDriver::max_live); each has its own table.
//
//   FakeDriver local("fakelocal", DR_LOCAL | DR_LISTABLE);
//   local.accept_prefix = "/fake/";
//   mail_register_driver(&local.table);
//   MAIL_STREAM* s = mail_open(nullptr, "/fake/box", 0, nullptr);
//   EXPECT_EQ(local.count("open"), 1u);
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mailaccess/core/driver.h"

namespace mivo_test {

struct FakeCall {
  std::string slot;  // "open", "fetchheader", ...
  MAIL_STREAM* stream = nullptr;
  uint32_t msgno = 0;
  std::string text;       // name, mailbox, sequence, section, reference
  std::string text2;      // new name, pattern, flags, mailbox of a copy
  long options = 0;       // options, items, code
  void* value = nullptr;  // setting's value
};

// The driver-local data the fake's open hangs on a stream.
struct FakeLocal {
  int opened_by = 0;  // which open made it (1, 2, ...)
};

class FakeDriver {
 public:
  static constexpr int max_live = 8;

  explicit FakeDriver(const char* name, uint32_t flags = 0);
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  // The table to register; its accepts and setting know their fake.
  MAIL_DRIVER table{};

  // Names taken by accepts: those beginning with accept_prefix (when not
  // empty), those in accept_names, and those accept_if takes.
  std::string accept_prefix;
  std::vector<std::string> accept_names;
  std::function<bool(const char*)> accept_if;

  // open: fails while open_fails is set; otherwise hangs a FakeLocal on the
  // stream, sets the message count to open_messages (directly, silently) and
  // answers the stream. With recording set it acts as a record driver: open
  // needs a checkpointed stream and marks it a record stream; close clears
  // both words, as the record driver does.
  bool open_fails = false;
  uint32_t open_messages = 0;
  bool recording = false;
  // Run by open after the above, before answering (may change the stream).
  std::function<void(MAIL_STREAM*)> on_open;

  // disconnect ends the "connection" as a network driver does: frees the
  // local data and marks the stream checkpointed.

  // setting answers from settings (code -> value), recording every call.
  std::map<int32_t, void*> settings;

  // Answers of the other slots.
  long long_answer = 1;  // every slot that answers 0/1
  std::string header = "Subject: fake\r\n\r\n";
  std::string text = "body\r\n";
  std::string body_part = "part\r\n";
  ENVELOPE* envelope = nullptr;       // fetchstructure / fetchenvelope answer (not owned)
  BODY* body = nullptr;               // fetchstructure's body out (not owned)
  std::map<uint32_t, uint32_t> uids;  // uid answers by message number (else the element's)

  // The prototype stream (driver = this table).
  MAIL_STREAM prototype{};

  std::vector<FakeCall> calls;
  std::size_t count(const std::string& slot) const;
  std::vector<FakeCall> of(const std::string& slot) const;
  // FakeLocals made by open and not yet freed by close or disconnect.
  int live_locals() const { return live_locals_; }

  // Used by the slot functions.
  static FakeDriver* of_table(const MAIL_DRIVER* table);
  static FakeDriver* of_stream(const MAIL_STREAM* stream);
  static FakeDriver* at(int index);
  FakeCall& record(const char* slot, MAIL_STREAM* stream, uint32_t msgno = 0, const char* text = nullptr,
                   const char* text2 = nullptr, long options = 0);
  bool accepts_name(const char* name) const;
  void free_local(MAIL_STREAM* stream);
  MAIL_STREAM* open(MAIL_STREAM* stream);

 private:
  std::string name_;
  int index_ = -1;
  int live_locals_ = 0;
  int opens_ = 0;
};

}  // namespace mivo_test
