#include "tests/support/second_client.h"

namespace mivo_test {

ProcessResult append_by_second_client(int port, const std::string& user, const std::string& password,
                                      const std::string& subject) {
  const std::string code = R"(
import imaplib, sys
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login(sys.argv[2], sys.argv[3])
msg = ('From: Other <other@example.org>\r\nTo: testuser@example.org\r\nSubject: ' + sys.argv[4] +
       '\r\nDate: Tue, 6 Jan 2026 09:00:00 +0000\r\n\r\nHello.\r\n').encode()
typ, data = c.append('INBOX', None, None, msg)
print(typ)
c.logout()
)";
  return run_python(code, {std::to_string(port), user, password, subject});
}

}  // namespace mivo_test
