// Feeds arbitrary bytes to the checkpoint cache file reader.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/offline/checkpoint_file.h"

namespace {
class FileCallbacks : public MailCallbacks {
 public:
  std::string path = "/tmp/mivo-checkpoint-fuzz-" + std::to_string(getpid());
  bool restorefile(const char*, std::string& destination) override {
    destination = path;
    return true;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FileCallbacks callbacks;
  mm_install_callbacks(&callbacks);
  if (FILE* f = fopen(callbacks.path.c_str(), "w")) {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  long code = 0;
  if (MAIL_STREAM* stream = checkpoint_restore("INBOX", &code)) mail_close_stream(stream, 0);
  unlink(callbacks.path.c_str());
  return 0;
}
