// Disconnected work at scale: a checkpoint of a stream of 10,000 cached messages with headers,
// texts, envelopes and bodies written and restored, each timed. Prints seconds and sizes.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"

namespace {

constexpr uint32_t MESSAGES = 10000;

class BenchCallbacks : public MailCallbacks {
 public:
  std::string path;
  void cachefile(MAIL_STREAM*, std::string& destination) override { destination = path; }
  bool restorefile(const char*, std::string& destination) override {
    destination = path;
    return true;
  }
};

// Wall-clock and processor seconds of one piece of work: a busy machine stretches the first only.
struct Timer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  double wall_seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpu_seconds() const { return double(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

char* copy(const std::string& s) {
  return text_copy_n(s.data(), s.size());
}

ADDRESS* address(uint32_t n) {
  ADDRESS* a = mail_address_create();
  a->personal = copy("Sender " + std::to_string(n));
  a->mailbox = copy("sender" + std::to_string(n));
  a->host = copy("example.org");
  return a;
}

// Each message: a 300-byte header, a 2 KB text, an envelope and a two-part body with its texts.
MAIL_STREAM* cached_stream() {
  MAIL_STREAM* s = mail_blank_stream(nullptr);
  s->driver = nullptr;
  s->mailbox = copy("{127.0.0.1}INBOX");
  s->nmsgs = MESSAGES;
  s->uid_validity = 1;
  s->uid_last = MESSAGES;
  std::string line(70, 'x');
  std::string text;
  for (int i = 0; i < 28; ++i) text += line + "\r\n";
  for (uint32_t n = 1; n <= MESSAGES; ++n) {
    LONG_CACHE_ELEMENT* l = mail_lelt(s, n);
    l->elt.uid = n;
    elt_set(&l->elt, ELT_SEEN, n % 2);
    l->elt.rfc822_size = 2400;
    std::string header = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
                         "@example.org>\r\nTo: you@example.org\r\nSubject: generated message " + std::to_string(n) +
                         "\r\nDate: Sun, 14 Dec 1997 09:05:03 +0100\r\nMessage-ID: <" + std::to_string(n) +
                         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
                         "X-Filler: " + std::string(80, 'h') + "\r\n\r\n";
    l->elt.header = copy(header);
    l->elt.header_size = uint32_t(header.size());
    l->elt.body_text = copy(text);
    l->elt.body_size = uint32_t(text.size());
    l->env = mail_envelope_create();
    l->env->from = address(n);
    l->env->to = address(0);
    l->env->subject = copy("generated message " + std::to_string(n));
    l->env->date = copy("Sun, 14 Dec 1997 09:05:03 +0100");
    l->env->message_id = copy("<" + std::to_string(n) + "@example.org>");
    BODY* b = l->body = mail_body_create();
    b->type = TYPE_MULTIPART;
    b->subtype = copy("MIXED");
    PART** tail = &b->contents.part;
    for (int p = 0; p < 2; ++p) {
      PART* part = *tail = mail_part_create();
      tail = &part->next;
      part->body.type = TYPE_TEXT;
      part->body.subtype = copy("PLAIN");
      part->body.contents.text = copy(text.substr(0, 1000));
      part->body.bytes = 1000;
      part->body.lines = 14;
    }
    l->short_info.subject = copy("generated message " + std::to_string(n));
  }
  return s;
}

}  // namespace

int main() {
  char dir[] = "/tmp/mivo-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  BenchCallbacks callbacks;
  callbacks.path = std::string(dir) + "/INBOX.cache";
  mm_install_callbacks(&callbacks);
  MAIL_STREAM* stream = cached_stream();
  long code = 0;
  Timer timer;
  long saved = mail_checkpoint_save(stream, &code);
  double write = timer.wall_seconds(), write_cpu = timer.cpu_seconds();
  struct stat info {};
  stat(callbacks.path.c_str(), &info);
  timer = Timer();
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  double read = timer.wall_seconds(), read_cpu = timer.cpu_seconds();
  if (!saved || !restored || restored->nmsgs != MESSAGES) {
    std::fprintf(stderr, "checkpoint failed: code %ld\n", code);
    return 1;
  }
  std::printf("checkpoint: %u messages, %.1f MB file\n", MESSAGES, double(info.st_size) / 1e6);
  std::printf("write (committed)          %7.3f s  (%.3f s processor)\n", write, write_cpu);
  std::printf("restore                    %7.3f s  (%.3f s processor)\n", read, read_cpu);
  mail_close_stream(restored, 0);
  mail_close_stream(stream, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
