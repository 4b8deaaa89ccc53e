/*
 * Moves the tls and certificates settings from the settings file into the mail library's setters,
 * records the fingerprint of one certificate per host, and builds the text of the trust question.
 */
#include "shell/app/settings_tls.h"

#include <sstream>

#include "mailaccess/tcp/tcp_tls.h"
#include "platform/ini_file.h"

void tls_settings_load(const std::string& path) {
  IniFile ini;
  ini.load(path);
  // Both forget calls come before any setter, so the file's values are applied after them and are
  // not wiped by them.
  tls_forget_settings();
  tls_forget_refusal();
  tls_set_ca_file(ini.get_string(tls_section, "CaFile", ""));
  // Hosts are separated by any whitespace; an empty value allows none.
  std::istringstream hosts(ini.get_string(tls_section, "PlainLogin", ""));
  for (std::string host; hosts >> host;) tls_allow_plain_login(host);
  tls_set_smtp_required(ini.get_int(tls_section, "SmtpTls", 0) != 0);
  // Each key of the certificates section is taken as a host name and its value as that host's
  // fingerprint.
  for (const std::string& host : ini.keys(certificates_section))
    tls_trust_fingerprint(host, ini.get_string(certificates_section, host, ""));
}

bool tls_settings_trust(const std::string& path, const std::string& host, const std::string& fingerprint) {
  IniFile ini;
  if (!ini.load(path)) return false;
  ini.set_string(certificates_section, host, fingerprint);
  return ini.save(path);
}

std::string tls_trust_question(const std::string& host, const std::string& reason, const std::string& fingerprint) {
  return "The certificate of " + host + " was refused: " + reason + ".\nIts SHA-256 fingerprint:\n" + fingerprint +
         "\n\nNothing was sent. Trust exactly this certificate for " + host +
         " from now on? Answer Yes only if the fingerprint is your server's own (the setting " + host +
         "= in section [" + certificates_section + "] of the settings file then holds it).";
}
