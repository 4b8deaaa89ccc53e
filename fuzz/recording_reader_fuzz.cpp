// Feeds arbitrary bytes as a recording file to playback, on a stream of eight cached messages
// whose driver accepts or refuses changes by the input's first byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/os/commit.h"

namespace {

std::string base = "/tmp/mivo-recording-fuzz-" + std::to_string(getpid());
uint8_t mode = 0;

class FileCallbacks : public MailCallbacks {
 public:
  void recordfile(MAIL_STREAM*, std::string& destination) override { destination = base; }
};

long answer(MAIL_STREAM*) { return (mode & 0x4) ? 0 : 1; }
long flags(MAIL_STREAM* s, const char*, const char*, long) { return answer(s); }
long mailbox(MAIL_STREAM* s, const char*) { return answer(s); }
long renamed(MAIL_STREAM* s, const char*, const char*) { return answer(s); }
long isimap4(MAIL_STREAM*) { return (mode & 0x1) ? 1 : 0; }
long validchecksum(MAIL_STREAM*, uint32_t, uint32_t) { return (mode & 0x2) ? 1 : 0; }
// Finds the even messages again, one place lower each.
long uidsync(MAIL_STREAM* s, const char*) {
  for (uint32_t i = 1; i <= s->checkpoint_nmsgs && i <= s->cache_size; ++i)
    if (CACHE_ELEMENT* elt = s->cache[i - 1]) elt->synced_msgno = (i % 2) ? 0 : i / 2;
  return 1;
}

MAIL_DRIVER driver() {
  MAIL_DRIVER d{};
  d.name = "imap4";
  d.setflag = flags;
  d.clearflag = flags;
  d.set1flag = flags;
  d.clear1flag = flags;
  d.copy = flags;
  d.create = mailbox;
  d.remove = mailbox;
  d.rename = renamed;
  d.isimap4 = isimap4;
  d.validchecksum = validchecksum;
  d.uidsync = uidsync;
  return d;
}

}  // namespace

// The files are written and read back within one run, never kept across a
// crash: their commits answer done without reaching the disk, which would
// otherwise take most of each run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  os_set_commit_hook([](int) { return 0; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FileCallbacks callbacks;
  static MAIL_DRIVER table = driver();
  mm_install_callbacks(&callbacks);
  if (size == 0) return 0;
  mode = data[0];
  if (FILE* f = fopen(base.c_str(), "w")) {
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
  }
  MAIL_STREAM* stream = mail_blank_stream(nullptr);
  stream->driver = &table;
  if (mode & 0x8) stream->flags |= STREAM_READ_ONLY;
  for (uint32_t i = 1; i <= 8; ++i) mail_elt(stream, i)->uid = (i == 5) ? 0 : 10 + i * (i % 3 ? 1 : 2);
  stream->nmsgs = 8;
  stream->checkpoint_nmsgs = 8;
  stream->uid_validity = 77;
  playback(stream);
  mail_close_stream(stream, 0);
  unlink(base.c_str());
  unlink((base + ".unplayed").c_str());
  return 0;
}
