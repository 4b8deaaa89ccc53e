// A private temporary directory for one test, removed with everything in it.
#pragma once
#include <string>

namespace mivo_test {

class TempDir {
 public:
  // mode 0755 keeps the directory searchable by the unprivileged user that Dovecot's mail processes run as.
  explicit TempDir(const char* prefix = "mivo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points HOME and the XDG directories at dir, so settings and app_directory stay inside it.
void use_home(const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace mivo_test
