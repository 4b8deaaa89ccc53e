// A library test with one stream opened on a fake driver ("/fake/..." names), closed at the end
// whatever checkpoint state the test left it in.
#pragma once
#include <vector>

#include "mailaccess/core/driver.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"

namespace mivo_test {

class FakeStreamTest : public LibraryTest {
 protected:
  FakeStreamTest() {
    fake.accept_prefix = "/fake/";
    mail_register_driver(&fake.table);
  }
  ~FakeStreamTest() override { close(); }

  // Opens "/fake/box" with that many messages; uids (when given) go into the elements.
  MAIL_STREAM* open(uint32_t messages, const std::vector<uint32_t>& uids = {}, long options = 0) {
    close();
    fake.open_messages = messages;
    stream = mail_open(nullptr, "/fake/box", options, nullptr);
    for (size_t i = 0; stream && i < uids.size(); ++i) mail_elt(stream, uint32_t(i + 1))->uid = uids[i];
    fake.calls.clear();
    callbacks.clear();
    return stream;
  }

  void close() {
    if (!stream) return;
    stream->checkpointed = 0;
    stream->record_stream = 0;
    mail_close_stream(stream, 0);
    stream = nullptr;
  }

  // The messages whose in-sequence bit is set.
  std::vector<uint32_t> selected() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 1; i <= stream->nmsgs; ++i)
      if (elt_get(mail_elt(stream, i), ELT_SEQUENCE)) out.push_back(i);
    return out;
  }

  FakeDriver fake{"fake"};
  MAIL_STREAM* stream = nullptr;
};

}  // namespace mivo_test
