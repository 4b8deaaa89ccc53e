// Watches the library's commits to disk for one test: which files and
// directories were committed, what a given path looked like at each directory
// commit, and optionally fails the commits of directories.
#pragma once
#include <string>
#include <vector>

namespace mivo_test {

class CommitWatch {
 public:
  struct Commit {
    std::string path;     // what the descriptor names
    bool directory;
    bool watched_exists;  // whether the watched path existed at that moment
  };

  explicit CommitWatch(std::string watched = "");
  ~CommitWatch();
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;

  // Directory commits fail from now on (files still commit).
  void fail_directories() { fail_directories_ = true; }
  // Directory commits of the directory holding the watched path.
  std::vector<Commit> directory_commits() const;

  std::vector<Commit> commits;

 private:
  static int hook(int fd);
  std::string watched_;
  bool fail_directories_ = false;
};

}  // namespace mivo_test
