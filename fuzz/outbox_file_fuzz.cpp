// Opens arbitrary bytes as an outbox queue file and uses it every way the program does: the check,
// a walk reading every message, removing the first message and queueing a new one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "mailsession/outbox_file.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    char name[] = "/tmp/mivo-outbox-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

void use_queue(RWMailFileManager& queue) {
  queue.verify();
  queue.rewind();
  for (int steps = 0; steps < 1000; ++steps) {
    ENVELOPE* env;
    BODY* body;
    int32_t log, attach, receipt;
    OutboxRead step = queue.next_entry(&env, &body, &log, &attach, &receipt);
    mail_envelope_release(&env);
    mail_body_release(&body);
    if (step != OutboxRead::entry) break;
  }
  int32_t first = queue.head();
  if (first > 0 && queue.unlink(first) == 1) queue.deallocate_entry(first);

  ENVELOPE* env = mail_envelope_create();
  env->subject = static_cast<char*>(std::malloc(6));
  std::snprintf(env->subject, 6, "fuzz!");
  BODY* body = mail_body_create();
  body->type = TYPE_APPLICATION;
  body->contents.text = static_cast<char*>(std::calloc(1, 40));
  body->bytes = 40;
  queue.append(env, body, "note", 0, 1, 0, 1);
  mail_envelope_release(&env);
  mail_body_release(&body);
  queue.verify();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_path();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);
  {
    RWMailFileManager queue(path);
    if (queue.usable()) use_queue(queue);
  }
  std::remove(path.c_str());  // libFuzzer may end without running exit handlers
  return 0;
}
