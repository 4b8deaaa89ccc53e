// TLS over the transport's socket with OpenSSL: the handshake in the
// transport's slices, the certificate's checks and their verdict.
#include "mailaccess/tcp/tcp_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>
#include <algorithm>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/tcp/tcp.h"
#include "mailaccess/tcp/tcp_hooks.h"
#include "mailaccess/tcp/tcp_sockets.h"

namespace {

// Longest host name a certificate can be checked against.
constexpr std::size_t host_limit = 253;
// Deeper chains are refused; no public authority comes near this.
constexpr int chain_depth_limit = 16;
// What one read from the socket may take into the TLS state.
constexpr std::size_t read_buffer_size = 64 * 1024;

std::string ca_file;
std::map<std::string, std::string> trusted;  // lower-case host → fingerprint
std::vector<std::string> plain_logins;       // lower-case hosts
bool smtp_required = false;
bool loopback_exempt = true;
TLS_REFUSAL last_refusal;
std::string last_plain_refusal;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A fingerprint as its hex digits alone, upper case: "ab:cd" and "ABCD" are one.
std::string digits_of(const std::string& fingerprint) {
  std::string out;
  for (unsigned char c : fingerprint)
    if (std::isxdigit(c)) out += static_cast<char>(std::toupper(c));
  return out;
}

// ---- the socket under OpenSSL, through the transport's hooks -----------------------

int fd_of(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int bio_write(BIO* bio, const char* data, int n) {
  BIO_clear_retry_flags(bio);
  long sent = tcp_hooks().send(fd_of(bio), data, static_cast<std::size_t>(n));
  if (sent > 0) return static_cast<int>(sent);
  if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
  return -1;
}

int bio_read(BIO* bio, char* buffer, int n) {
  BIO_clear_retry_flags(bio);
  long got = tcp_hooks().recv(fd_of(bio), buffer, static_cast<std::size_t>(n));
  if (got >= 0) return static_cast<int>(got);
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
  return -1;
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mivo transport");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

// ---- the checks ------------------------------------------------------------------------

// The first failure the chain's check met, kept so that the handshake goes on
// to its end and the verdict, with the certificate in hand, is ours.
int first_error_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int note_failure(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* first = ssl ? static_cast<int*>(SSL_get_ex_data(ssl, first_error_index())) : nullptr;
  if (first && *first == X509_V_OK) *first = X509_STORE_CTX_get_error(store);
  return 1;
}

std::string reason_of(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "it has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "it is not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "it is for another host's name";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "it is self-signed";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "it is not trusted (no authority this machine trusts signed it)";
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return "its chain of certificates is too long";
    default:
      return std::string("it failed its check (") + X509_verify_cert_error_string(error) + ")";
  }
}

std::string fingerprint_of(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(certificate, EVP_sha256(), digest, &length)) return {};
  std::string text;
  char byte[4];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, i ? ":%02X" : "%02X", digest[i]);
    text += byte;
  }
  return text;
}

// The host without the brackets of an address literal.
std::string bare_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool is_address(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// "TLSv1.3" → "TLS 1.3".
std::string version_words(const char* version) {
  std::string v = version ? version : "";
  if (v.rfind("TLSv", 0) == 0) return "TLS " + v.substr(4);
  return v;
}

struct SslContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A context: the system's store, the CA file, TLS 1.2 or newer.
SSL_CTX* new_context() {
  std::unique_ptr<SSL_CTX, SslContextFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) {
    mm_report(("Can't read the CA file " + ca_file.substr(0, 200)).c_str(), MM_WARNING);
    ERR_clear_error();
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, note_failure);
  SSL_CTX_set_verify_depth(ctx.get(), chain_depth_limit);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A long answer comes in many records: read what the socket holds at once
  // instead of each record's header and body apart.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), read_buffer_size);
  return ctx.release();
}

// One context serves every connection: the trust store is read once, not at
// every connect. A change of the CA file makes it anew.
SSL_CTX* shared_context = nullptr;

SSL_CTX* context() {
  if (!shared_context) shared_context = new_context();
  return shared_context;
}

void forget_context() {
  if (shared_context) SSL_CTX_free(shared_context);
  shared_context = nullptr;
}

// Drops the TLS state and closes the socket without a word to the peer.
int refuse(TCP_STREAM* stream, const std::string& text) {
  mm_report(text.c_str(), MM_ERROR);
  tcp_tls_free(stream, false);
  tcp_close_socket(&stream->socket);
  stream->bytes_left = 0;
  return 0;
}

}  // namespace

// ---- the transport's calls -------------------------------------------------------------

long tcp_tls_recv(TCP_STREAM* stream, char* buffer, std::size_t n, bool* wait_write) {
  *wait_write = false;
  ERR_clear_error();
  int got = SSL_read(stream->tls, buffer, static_cast<int>(n));
  if (got > 0) return got;
  switch (SSL_get_error(stream->tls, got)) {
    case SSL_ERROR_WANT_READ:
      return 0;  // a record still in pieces
    case SSL_ERROR_WANT_WRITE:
      *wait_write = true;  // a renegotiation or a key update to answer
      return 0;
    default:
      return -1;  // close_notify, a cut, or a record that does not decrypt
  }
}

long tcp_tls_send(TCP_STREAM* stream, const char* data, std::size_t n, bool* wait_read) {
  *wait_read = false;
  ERR_clear_error();
  int sent = SSL_write(stream->tls, data, static_cast<int>(n));
  if (sent > 0) return sent;
  switch (SSL_get_error(stream->tls, sent)) {
    case SSL_ERROR_WANT_WRITE:
      return 0;
    case SSL_ERROR_WANT_READ:
      *wait_read = true;
      return 0;
    default:
      return -1;
  }
}

bool tcp_tls_pending(TCP_STREAM* stream) { return stream->tls && SSL_has_pending(stream->tls); }

void tcp_tls_free(TCP_STREAM* stream, bool notify) {
  if (!stream->tls) return;
  // One try at close_notify; a peer that does not take it at once is not waited for.
  if (notify && stream->socket >= 0) {
    ERR_clear_error();
    SSL_shutdown(stream->tls);
  }
  SSL_free(stream->tls);
  stream->tls = nullptr;
  ERR_clear_error();
}

int tcp_start_tls(TCP_STREAM* stream, const char* host_text) {
  if (!stream || stream->socket < 0) return 0;
  // Bytes that came before the handshake came in plain: none of them may be read as the server's.
  stream->bytes_left = 0;
  stream->read_position = stream->input;
  const std::string host = bare_host(host_text ? host_text : "");
  if (host.empty() || host.size() > host_limit) return refuse(stream, "TLS: no host name to check the certificate against");

  SSL_CTX* ctx = context();
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  if (!ssl) return refuse(stream, "TLS could not be set up");
  stream->tls = ssl;
  BIO* bio = BIO_new(socket_method());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(stream->socket)));
  SSL_set_bio(ssl, bio, bio);
  int first_error = X509_V_OK;
  SSL_set_ex_data(ssl, first_error_index(), &first_error);
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool address = is_address(host);
  if (address) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }

  tcp_begin_wait();
  const uint64_t start = tcp_hooks().now_ms();
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int error = SSL_get_error(ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      unsigned long detail = ERR_peek_last_error();
      char text[256];
      std::snprintf(text, sizeof text, "TLS handshake with %.80s failed: %s", host.c_str(),
                    detail ? ERR_reason_error_string(detail) ? ERR_reason_error_string(detail) : "error"
                           : "connection closed");
      mm_report(text, MM_ERROR);
      tcp_tls_free(stream, false);
      return tcp_give_up(stream, "tcp_start_tls handshake error abort");
    }
    if (!tcp_wait_slice(stream, error == SSL_ERROR_WANT_WRITE, start)) {
      tcp_tls_free(stream, false);
      return 0;
    }
  }
  SSL_set_ex_data(ssl, first_error_index(), nullptr);

  X509* certificate = SSL_get0_peer_certificate(ssl);
  const std::string fingerprint = certificate ? fingerprint_of(certificate) : std::string();
  std::string verdict = "certificate checked";
  if (!certificate || first_error != X509_V_OK || SSL_get_verify_result(ssl) != X509_V_OK) {
    TLS_REFUSAL refusal;
    refusal.host = host;
    refusal.fingerprint = fingerprint;
    refusal.reason = certificate ? reason_of(first_error != X509_V_OK ? first_error
                                                                      : static_cast<int>(SSL_get_verify_result(ssl)))
                                 : "the server sent none";
    const std::string own = tls_trusted_fingerprint(host);
    if (!certificate || fingerprint.empty()) {
      last_refusal = refusal;
      return refuse(stream, tls_refusal_text(refusal));
    }
    if (own.empty() || digits_of(own) != digits_of(fingerprint)) {
      last_refusal = refusal;
      // Asked only with the verdict in words; the answer trusts this one certificate for this one host.
      if (!mm_untrusted_certificate(host.c_str(), refusal.reason.c_str(), fingerprint.c_str()))
        return refuse(stream, tls_refusal_text(refusal));
      tls_trust_fingerprint(host, fingerprint);
    }
    verdict = "certificate trusted by its fingerprint";
  }
  stream->tls_summary = version_words(SSL_get_version(ssl)) + " to " + host + " (" + verdict + ")";
  mm_trace(nullptr, stream->tls_summary.c_str());
  return 1;
}

bool tcp_is_tls(TCP_STREAM* stream) { return stream && stream->tls; }
const char* tcp_tls_summary(TCP_STREAM* stream) { return stream && stream->tls ? stream->tls_summary.c_str() : ""; }
bool tcp_is_loopback(TCP_STREAM* stream) {
  return loopback_exempt && stream && (ntohl(stream->address) >> 24) == 127;
}
void tls_set_loopback_exempt(bool exempt) { loopback_exempt = exempt; }

const TLS_REFUSAL& tls_last_refusal() { return last_refusal; }
void tls_forget_refusal() {
  last_refusal = TLS_REFUSAL{};
  last_plain_refusal.clear();
}
const std::string& tls_last_plain_refusal() { return last_plain_refusal; }
void tls_note_plain_refusal(const std::string& text) { last_plain_refusal = text; }

void tls_set_ca_file(const std::string& path) {
  ca_file = path;
  forget_context();
}

void tls_trust_fingerprint(const std::string& host, const std::string& fingerprint) {
  if (host.empty()) return;
  if (fingerprint.empty())
    trusted.erase(lower(bare_host(host)));
  else
    trusted[lower(bare_host(host))] = fingerprint;
}

void tls_forget_trust() { trusted.clear(); }

std::string tls_trusted_fingerprint(const std::string& host) {
  auto it = trusted.find(lower(bare_host(host)));
  return it == trusted.end() ? std::string() : it->second;
}

void tls_allow_plain_login(const std::string& host) {
  if (!host.empty()) plain_logins.push_back(lower(bare_host(host)));
}
void tls_forget_plain_logins() { plain_logins.clear(); }
bool tls_plain_login_allowed(const std::string& host) {
  return std::find(plain_logins.begin(), plain_logins.end(), lower(bare_host(host))) != plain_logins.end();
}
void tls_set_smtp_required(bool required) { smtp_required = required; }
bool tls_smtp_required() { return smtp_required; }

void tls_forget_settings() {
  ca_file.clear();
  forget_context();
  trusted.clear();
  plain_logins.clear();
  smtp_required = false;
}

void tls_reset() {
  tls_forget_settings();
  loopback_exempt = true;
  tls_forget_refusal();
}

std::string tls_refusal_text(const TLS_REFUSAL& refusal) {
  return "The certificate of " + refusal.host + " was refused: " + refusal.reason +
         ". Nothing was sent. Its SHA-256 fingerprint: " + refusal.fingerprint;
}
