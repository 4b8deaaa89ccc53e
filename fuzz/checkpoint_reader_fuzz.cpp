// Feeds arbitrary bytes to the checkpoint cache file reader: once as they are, and once with
// line 1 made right for the rest, so that damage inside the sections reaches the item readers.
// Each is restored twice, with the parts left for later and read whole: both must take or
// refuse it alike and give the same messages, every part left for later read back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "mailaccess/offline/checkpoint_format.h"
#include "mailaccess/os/commit.h"

namespace {

class FileCallbacks : public MailCallbacks {
 public:
  std::string path = "/tmp/mivo-checkpoint-fuzz-" + std::to_string(getpid());
  bool restorefile(const char*, std::string& destination) override {
    destination = path;
    return true;
  }
};

std::string resealed(const std::string& input) {
  size_t end = input.find('\n');
  std::string rest = end == std::string::npos ? input : input.substr(end + 1);
  uint32_t count = 0;
  uint16_t sum = 0;
  if (FILE* f = fmemopen(const_cast<char*>(rest.data()), rest.size(), "r")) {
    checkpoint_sum(f, &count, &sum);
    fclose(f);
  }
  char first[32];
  snprintf(first, sizeof first, "%010u %05u\n", unsigned(count), unsigned(sum));
  return first + rest;
}

// The library's cache under another name: the restore then reads every item as it meets it.
void* cache_read_whole(MAIL_STREAM* stream, uint32_t msgno, long op) { return mm_cache(stream, msgno, op); }

// What the restored messages hold, in short; "refused" when the file was.
std::string restore(FileCallbacks& callbacks, const std::string& content, bool whole) {
  if (FILE* f = fopen(callbacks.path.c_str(), "w")) {
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  if (whole) mail_cache_hook = cache_read_whole;
  long code = 0;
  std::string summary = "refused";
  if (MAIL_STREAM* stream = checkpoint_restore("INBOX", &code)) {
    summary = std::to_string(stream->nmsgs);
    for (uint32_t n = 1; n <= stream->nmsgs; ++n) {
      LONG_CACHE_ELEMENT* l = stream_flag(stream, STREAM_SHORT_CACHE) ? nullptr : mail_lelt(stream, n);
      CACHE_ELEMENT* e = mail_elt(stream, n);
      summary += " " + std::to_string(e->uid) + "/" + std::to_string(e->time_flags) + "/" +
                 std::to_string(e->rfc822_size) + "/" + std::to_string(e->header_size) + "/" +
                 std::to_string(e->body_size) + (l && l->env ? "e" : "") + (l && l->body ? "b" : "") +
                 (l && l->short_info.subject ? "s" : "");
    }
    mail_clear_checkpointed(stream);  // a checkpointed stream is kept open by a close
    mail_close_stream(stream, 0);
  }
  mail_cache_hook = mm_cache;
  unlink(callbacks.path.c_str());
  unlink((callbacks.path + ".damaged").c_str());  // where a rejected file is kept
  return summary;
}

void restore_both_ways(FileCallbacks& callbacks, const std::string& content) {
  if (restore(callbacks, content, false) != restore(callbacks, content, true)) __builtin_trap();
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
  mm_install_callbacks(&callbacks);
  std::string input(reinterpret_cast<const char*>(data), size);
  restore_both_ways(callbacks, input);
  if (!input.empty()) restore_both_ways(callbacks, resealed(input));
  return 0;
}
