// Feeds arbitrary bytes to the checkpoint cache file reader: once as they are, and once with
// line 1 made right for the rest, so that damage inside the sections reaches the item readers.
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

void restore(FileCallbacks& callbacks, const std::string& content) {
  if (FILE* f = fopen(callbacks.path.c_str(), "w")) {
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  long code = 0;
  if (MAIL_STREAM* stream = checkpoint_restore("INBOX", &code)) {
    mail_clear_checkpointed(stream);  // a checkpointed stream is kept open by a close
    mail_close_stream(stream, 0);
  }
  unlink(callbacks.path.c_str());
  unlink((callbacks.path + ".damaged").c_str());  // where a rejected file is kept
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
  restore(callbacks, input);
  if (!input.empty()) restore(callbacks, resealed(input));
  return 0;
}
