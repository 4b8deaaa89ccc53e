// Runs every input of a fuzz target's kept corpus once through the target, as
// a regression test: the inputs fuzzing found must keep passing. With
// --no-commits it also fails when a run reached the disk's commit, which
// would make the target fuzz the disk instead of the parsers.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {
int commits = 0;
}

// Counted here, then done as usual.
extern "C" int fsync(int fd) {
  ++commits;
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  ++commits;
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--no-commits]\n", argv[0]);
    return 2;
  }
  const bool no_commits = argc > 2 && std::strcmp(argv[2], "--no-commits") == 0;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> names;
  if (DIR* dir = opendir(argv[1])) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  if (names.empty()) {
    std::fprintf(stderr, "no inputs in %s\n", argv[1]);
    return 1;
  }
  for (const std::string& name : names) {
    std::ifstream in(std::string(argv[1]) + "/" + name, std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int before = commits;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::printf("%s: %zu bytes, %d commits\n", name.c_str(), input.size(), commits - before);
  }
  if (no_commits && commits) {
    std::fprintf(stderr, "%d commits reached the disk\n", commits);
    return 1;
  }
  return 0;
}
