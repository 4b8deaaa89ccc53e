// Python's imaplib as the second, independent client of a test's private server.
#pragma once
#include <string>

#include "tests/support/process.h"

namespace mivo_test {

// Appends a short message with the given subject to INBOX as another client would;
// out is "OK\n" when the server took it.
ProcessResult append_by_second_client(int port, const std::string& user, const std::string& password,
                                      const std::string& subject);

}  // namespace mivo_test
