// Restoring changed checkpoint files to compare what comes back: line 1 made right for the
// change, and the restored cache as text.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "mailaccess/os/commit.h"
#include "tests/support/cache_dump.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

// Line 1 made right again for the text after it, so that a change reaches the item readers.
inline std::string resealed(const std::string& file) {
  const std::string rest = file.substr(file.find('\n') + 1);
  char first[32];
  snprintf(first, sizeof first, "%010zu %05u\n", rest.size(), unsigned(checkpoint_sum_bytes(rest.data(), rest.size())));
  return first + rest;
}

// The library's cache under another name: the restore then reads every item as it meets it,
// through the item readers, and leaves nothing for later.
inline void* cache_read_whole(MAIL_STREAM* stream, uint32_t msgno, long op) { return mm_cache(stream, msgno, op); }

// file written to path (the restore callback's file) and restored → "refused", or the whole
// cache with every part left for later read; read whole when asked. *waiting: the messages
// whose parts were still left for later until then. The file and any set aside go after.
inline std::string restored_dump(const std::string& path, const std::string& file, bool whole,
                                 uint32_t* waiting = nullptr) {
  write_file(path, file);
  if (whole) mail_cache_hook = cache_read_whole;
  long code = 0;
  MAIL_STREAM* s = checkpoint_restore("INBOX", &code);
  std::string result = "refused";
  if (s) {
    for (uint32_t n = 1; waiting && n <= s->nmsgs; ++n) {
      const auto* raw = reinterpret_cast<LONG_CACHE_ELEMENT*>(s->cache[n - 1]);
      *waiting += raw->deferred && !raw->env && !raw->body && !raw->short_info.subject ? 1 : 0;
    }
    for (uint32_t n = 1; n <= s->nmsgs; ++n) mail_lelt(s, n);
    result = dump_cache(s);
    mail_clear_checkpointed(s);  // a checkpointed stream is kept open by a close
    mail_close_stream(s, 0);
  }
  mail_cache_hook = mm_cache;
  unlink(path.c_str());
  unlink((path + ".damaged").c_str());
  return result;
}

// A checkpoint file at path, written and restored as the tests change it. Files set aside are
// removed at once, so no commit need reach the disk.
class CheckpointRestoreTest : public LibraryTest {
 protected:
  explicit CheckpointRestoreTest(const char* name) : dir(name) {
    callbacks.cache_path = callbacks.restore_path = path;
  }
  ~CheckpointRestoreTest() override { os_set_commit_hook(previous_commit); }

  TempDir dir;
  std::string path = dir.file("box.cache");
  os_commit_hook previous_commit = os_set_commit_hook([](int) { return 0; });
};

}  // namespace mivo_test
