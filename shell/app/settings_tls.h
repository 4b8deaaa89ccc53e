// The TLS settings of the settings file, handed to the mail library:
//
//   [tls]
//   CaFile=/path/ca.pem        a CA trusted beside the system's store
//   PlainLogin=host1 host2     servers a password may go to over a plain connection
//   SmtpTls=1                  SMTP only over TLS
//   [certificates]
//   host=AB:CD:...             the one certificate trusted for host (SHA-256)
#pragma once
#include <string>

inline constexpr const char* tls_section = "tls";
inline constexpr const char* certificates_section = "certificates";

// Reads the file's TLS settings into the library; a file without them leaves
// the library's defaults (the system's store, TLS where offered).
void tls_settings_load(const std::string& path);
// Writes the trust of one certificate for host: false when the file could not be written.
bool tls_settings_trust(const std::string& path, const std::string& host, const std::string& fingerprint);
// The certificate box's question.
std::string tls_trust_question(const std::string& host, const std::string& reason, const std::string& fingerprint);
