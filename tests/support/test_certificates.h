// The test certificates (tests/peers/make-certs.sh), made once per test
// program in a directory of their own: a CA, and server certificates named
// good, expired, other and self, each with its key and SHA-256 fingerprint.
#pragma once
#include <string>

namespace mivo_test {

// The directory, or empty when openssl could not make them.
const std::string& test_certificates();
// The fingerprint of one certificate ("good", "expired", "other", "self").
std::string test_fingerprint(const std::string& name);

}  // namespace mivo_test
