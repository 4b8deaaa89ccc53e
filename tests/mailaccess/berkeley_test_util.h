// What the tests of local mailboxes share: a program directory of their own
// with the local drivers registered, and mailbox files made up of messages.
#pragma once
#include <dirent.h>

#include <string>
#include <vector>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/drivers/berkeley/berkeley_driver.h"
#include "mailaccess/drivers/dummy/dummy_driver.h"
#include "platform/app_directory.h"
#include "tests/support/library_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

class LocalMailboxTest : public LibraryTest {
 protected:
  ScopedEnv env{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  TempDir home{"mivo-local"};

  LocalMailboxTest() {
    use_home(home.path());
    berkeley_reset();
    mail_register_driver(&berkeley_driver);
    mail_register_driver(&dummy_driver);
  }
  ~LocalMailboxTest() override { berkeley_reset(); }

  std::string path(const std::string& name) const { return app_directory() + "/" + name; }

  MAIL_STREAM* open(const std::string& name, long options = 0) {
    return mail_open(nullptr, path(name).c_str(), options, nullptr);
  }
  static void close(MAIL_STREAM*& stream) { stream = mail_close_stream(stream, 0); }

  // Names in the program directory other than the mailbox itself.
  std::vector<std::string> others(const std::string& mailbox) {
    std::vector<std::string> names;
    DIR* dir = opendir(app_directory().c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && name != mailbox) names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
  }

  long append(const std::string& name, const std::string& message, const char* flags = nullptr,
              const char* date = nullptr) {
    TEXT_SOURCE source;
    mail_text_source_init(&source, message.data(), uint32_t(message.size()));
    return mail_append_message(nullptr, path(name).c_str(), flags, date, &source);
  }
};

// One message in a file of another program: From line, header, body, separating line.
inline std::string foreign_message(int n, const std::string& body = "") {
  std::string text = "From sender" + std::to_string(n) + "@example.org Sun Dec 14 09:05:0" + std::to_string(n % 10) +
                     " 1997\nFrom: Sender <sender" + std::to_string(n) + "@example.org>\nSubject: message " +
                     std::to_string(n) + "\nTo: you@example.org\n\n";
  text += body.empty() ? "Body of message " + std::to_string(n) + ".\nSecond line.\n" : body;
  return text + "\n";
}

inline std::string foreign_mailbox(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += foreign_message(i);
  return text;
}

}  // namespace mivo_test
