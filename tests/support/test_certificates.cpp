/*
 * Generates the certificate set once per process by running make-certs.sh into a temporary
 * directory kept alive in a static. It then reads a certificate's fingerprint file with trailing
 * line endings stripped.
 */
#include "tests/support/test_certificates.h"

#include <memory>

#include "tests/support/peers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace mivo_test {

const std::string& test_certificates() {
  static std::unique_ptr<TempDir> dir;
  static const std::string path = [] {
    dir = std::make_unique<TempDir>("mivo-certs");
    ProcessResult made = run_process({"bash", peers_dir() + "/make-certs.sh", dir->path()});
    // A failed script yields an empty path, and the static initializer never reruns on later
    // calls.
    return made.exit_code == 0 ? dir->path() : std::string();
  }();
  return path;
}

std::string test_fingerprint(const std::string& name) {
  std::string text = read_file(test_certificates() + "/" + name + ".sha256");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace mivo_test
