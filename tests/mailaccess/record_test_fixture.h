// A library test with a stream opened on a fake network driver, its cache
// filled, checkpointed, and then switched onto the record driver as the
// session does when the connection goes: the recording file lies in a
// private temporary directory.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/os/os.h"
#include "tests/support/fake_driver.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

class RecordTest : public LibraryTest {
 protected:
  RecordTest() {
    record_reset();
    use_home(dir.path());
    net.accept_prefix = "{";
    mail_register_driver(&record_driver);
    mail_register_driver(&net.table);
    callbacks.record_path = dir.file("mivo.rec");
  }
  ~RecordTest() override {
    close();
    record_reset();
  }

  // Online on the fake with count messages: UID 10 * n, size 100 * n, a
  // header and a text each, user flags "$Work" and "Later"; then checkpointed.
  MAIL_STREAM* online(uint32_t count, bool imap4 = true) {
    net.open_messages = count;
    stream = mail_open(nullptr, "{h}INBOX", 0, nullptr);
    for (uint32_t i = 1; i <= count; ++i) {
      CACHE_ELEMENT* elt = mail_elt(stream, i);
      elt->uid = 10 * i;
      elt->rfc822_size = 100 * i;
      std::string header = "Subject: message " + std::to_string(i) + "\r\nFrom: a@b\r\n\r\n";
      std::string text = "text of message " + std::to_string(i) + "\r\n";
      elt->header = text_copy(header.c_str());
      elt->header_size = uint32_t(header.size());
      elt->body_text = text_copy(text.c_str());
      elt->body_size = uint32_t(text.size());
    }
    static const char flags[] = "$Work\0Later";
    stream->flag_string = text_copy_n(flags, sizeof flags - 1);
    stream->user_flags[0] = stream->flag_string;
    stream->user_flags[1] = stream->flag_string + 6;
    stream->checksum_sum = 4660;
    stream->checksum_size = 12345;
    stream->uid_validity = 777;
    stream->checkpointed = 1;
    stream->checkpoint_imap4 = imap4 ? 1 : 0;
    return stream;
  }

  // Into recording as the session does it; the answer is the stream mail_open gave.
  MAIL_STREAM* record(long options = 0) {
    mail_enter_record_mode(stream, nullptr);
    return mail_open(stream, "{h}INBOX", OP_RECORD | options, nullptr);
  }

  MAIL_STREAM* recording(uint32_t count, bool imap4 = true) {
    online(count, imap4);
    MAIL_STREAM* s = record();
    EXPECT_EQ(s, stream);
    EXPECT_EQ(stream->driver, &record_driver);
    EXPECT_EQ(stream->record_stream, 1u);
    callbacks.clear();
    return s;
  }

  void close() {
    if (!stream) return;
    if (!stream->record_stream) stream->checkpointed = 0;
    mail_close_stream(stream, 0);
    stream = nullptr;
  }

  std::string file() const { return read_file(callbacks.record_path); }
  // The file after its five header lines.
  std::string records() const {
    std::string all = file();
    std::size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) {
      at = all.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : all.substr(at);
  }
  std::vector<std::string> numbered() const {
    std::vector<std::string> out;
    for (const CallbackEvent& e : callbacks.of("numbered")) out.push_back(e.text);
    return out;
  }
  bool flag(uint32_t msgno, ELT_FIELD f) const { return elt_get(mail_elt(stream, msgno), f) != 0; }

  TempDir dir{"mivo-record"};
  FakeDriver net{"fakenet"};
  MAIL_STREAM* stream = nullptr;
};

}  // namespace mivo_test
