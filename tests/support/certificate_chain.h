// A certificate chain of any length made in this process with OpenSSL, for
// the hostile case of a server that sends far more certificates than any
// authority's chain holds. Nothing secret is kept: the keys are new each run.
#pragma once
#include <string>

namespace mivo_test {

// Writes into dir: chain-ca.pem (the root, self-signed), chain.pem (a server
// certificate for 127.0.0.1 and localhost, then the length - 1 intermediate
// authorities under the root that lead to it, leaf first) and chain.key (the
// leaf's key), as the scripted server's "TLS: chain" step reads them.
// False when OpenSSL could not make or write them.
bool write_certificate_chain(const std::string& dir, int length);

}  // namespace mivo_test
