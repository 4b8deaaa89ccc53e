// Feeds arbitrary server output to the IMAP reply reader and response
// parser, literals included, as the answer to one command.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/imap4/imap_connection.h"
#include "mailaccess/drivers/imap4/imap_parse.h"
#include "mailaccess/rfc822/mime.h"
#include "mailaccess/tcp/tcp.h"

namespace {

// Stays quiet: the parser's complaints are expected here.
class QuietCallbacks : public MailCallbacks {
 public:
  void report(const char*, long) override {}
  void notice(MAIL_STREAM*, const char*, long) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input must fit the socket's buffer, written before reading starts.
  if (size > 65536) return 0;
  static QuietCallbacks quiet;
  mm_install_callbacks(&quiet);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fds[1], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);  // the server is done: reading ends at the input's end

  MAIL_STREAM stream;
  std::memset(&stream, 0, sizeof stream);
  IMAP_CONNECTION* local = imap_connection_create();
  stream.local = local;
  auto* tcp = new TCP_STREAM;
  tcp->socket = fds[0];
  local->connection = tcp;
  local->list_prefix = text_copy("{fuzz}");
  for (uint32_t i = 1; i <= 5; ++i) mail_elt(&stream, i);
  stream.nmsgs = 5;

  imap_wait_reply(&stream, "A00001");

  imap_connection_release(&local);
  mail_cache_release_all(&stream);
  os_free(&stream.flag_string);
  os_free(&stream.checksum_type);
  rfc822_reset_name_tables();
  return 0;
}
