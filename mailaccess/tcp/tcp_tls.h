// TLS on a connection of the transport: the handshake, the checks of the
// server's certificate and the trust the user gave to single certificates.
// Once started, reads and writes of the connection go through it unchanged
// (tcp.h): the same waits, limits and cut.
#pragma once
#include <string>

struct TCP_STREAM;

// Why a certificate was refused, in the words the user is shown.
struct TLS_REFUSAL {
  std::string host;         // the host the user gave
  std::string reason;       // "it has expired", "it is for another host's name", ...
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
};

// Starts TLS on an open connection, for host as the user gave it (a name or a
// dotted address, with or without brackets). Whatever was buffered before is
// dropped, as it came in plain. 1 when the certificate was checked (or is the
// one the user trusts for host); 0 otherwise, the connection closed: a refused
// certificate is reported at level 2 (nothing was sent), a handshake that
// fails or is cut is given up as a lost connection.
int tcp_start_tls(TCP_STREAM* stream, const char* host);
// True while the connection runs over TLS.
bool tcp_is_tls(TCP_STREAM* stream);
// "TLS 1.3 to host (certificate checked)", or empty on a plain connection.
const char* tcp_tls_summary(TCP_STREAM* stream);
// True when the connection's peer address is a loopback one (and loopback is
// exempt: tests turn that off to see the rules of other hosts on loopback).
bool tcp_is_loopback(TCP_STREAM* stream);
void tls_set_loopback_exempt(bool exempt);

// The refusal of the last handshake that refused its certificate; its host
// is empty when none did since tls_forget_refusal.
const TLS_REFUSAL& tls_last_refusal();
void tls_forget_refusal();
// The words of the last connection given up because the rules keep a login or
// a logged-in session off a plain connection; empty when none since
// tls_forget_refusal. Like a refused certificate, trying again changes nothing.
const std::string& tls_last_plain_refusal();
void tls_note_plain_refusal(const std::string& text);

// The settings: a CA file trusted beside the system's store (empty: none),
// and the one certificate fingerprint trusted for a host whose own
// certificate fails the checks. Neither turns checking off for other hosts.
void tls_set_ca_file(const std::string& path);
void tls_trust_fingerprint(const std::string& host, const std::string& fingerprint);
void tls_forget_trust();
// The fingerprint trusted for host, or empty.
std::string tls_trusted_fingerprint(const std::string& host);

// Hosts the user allows a login over a plain connection (a host of a network
// the user trusts); loopback needs none.
void tls_allow_plain_login(const std::string& host);
void tls_forget_plain_logins();
bool tls_plain_login_allowed(const std::string& host);
// Whether the SMTP client must use TLS (by default it uses STARTTLS where offered).
void tls_set_smtp_required(bool required);
bool tls_smtp_required();

// Every TLS setting back to its start; the loopback exemption stays as it is.
void tls_forget_settings();
// Every TLS setting, the loopback exemption and the last refusals back to their start.
void tls_reset();

// The text of a refusal: host, reason, fingerprint.
std::string tls_refusal_text(const TLS_REFUSAL& refusal);
