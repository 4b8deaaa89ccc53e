// Puts environment variables back as they were when the object goes away.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

namespace mivo_test {

class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<const char*> names);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
};

}  // namespace mivo_test
