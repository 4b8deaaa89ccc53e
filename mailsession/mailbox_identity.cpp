/*
 * Decides whether two mailbox names lead to one mailbox, or two server names to one server. A
 * server name is parsed into a ServerMailbox with its host lowered, a missing IMAP port filled in
 * and its mailbox part normalized, and two are compared field by field. Names that fail to parse
 * match nothing. Local names go to the file system: they are compared by device and inode when
 * both files exist, and by resolved path when neither does. same_mailbox splits on the leading "{"
 * and rejects mixed pairs first.
 */
#include "mailsession/mailbox_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "mailaccess/core/driver.h"
#include "mailaccess/os/os.h"

namespace {

constexpr uint32_t imap_port = 143;
// The program's own hierarchy delimiter, which its names of server folders use.
constexpr char delimiter = '/';

// A leading "{" is all that marks a server name; an empty name is never one.
bool is_server_name(const std::string& name) { return !name.empty() && name[0] == '{'; }

std::string lower(std::string text) {
  // text is a by-value copy, so lowering its buffer in place leaves the caller's string untouched.
  text_lower(text.data());
  return text;
}

// The mailbox part as the server resolves it: no leading delimiter, no empty
// level between two delimiters, INBOX in one spelling.
std::string server_mailbox(const std::string& mailbox) {
  std::string out;
  for (char c : mailbox) {
    // A delimiter is dropped when it would lead or follow another: "//a//b" becomes "a/b", while a
    // trailing one stays, so "a/" keeps it.
    if (c == delimiter && (out.empty() || out.back() == delimiter)) continue;
    out += c;
  }
  // Only the whole name is folded: "inbox" becomes "INBOX", but "Inbox/Sub" keeps its case.
  return lower(out) == "inbox" ? std::string("INBOX") : out;
}

struct Server {
  std::string host;
  uint32_t port = 0;
  std::string service;
  bool anonymous = false;

  bool operator==(const Server&) const = default;
};

struct ServerMailbox {
  Server server;
  std::string mailbox;

  bool operator==(const ServerMailbox&) const = default;
};

// Gives nothing for a local name or one the parser rejects, which makes both callers answer false
// for it.
std::optional<ServerMailbox> server_identity(const std::string& name) {
  if (!is_server_name(name)) return std::nullopt;
  NETWORK_NAME parsed;
  if (!mail_parse_network_name(name.c_str(), &parsed)) return std::nullopt;
  ServerMailbox id;
  id.server.host = lower(parsed.host);
  id.server.service = parsed.service;
  // A port of 0 with service "imap" becomes 143, so "{h}x" and "{h:143}x" match; other services
  // keep 0.
  id.server.port = parsed.port == 0 && parsed.service == "imap" ? imap_port : parsed.port;
  id.server.anonymous = parsed.anonymous;
  id.mailbox = server_mailbox(parsed.mailbox);
  return id;
}

bool same_local_file(const std::string& a, const std::string& b) {
  const std::string pa = os_mailbox_path(a.c_str());
  const std::string pb = os_mailbox_path(b.c_str());
  struct stat sa {}, sb {};
  const bool a_exists = ::stat(pa.c_str(), &sa) == 0;
  const bool b_exists = ::stat(pb.c_str(), &sb) == 0;
  // stat follows links, so two paths reaching one file share device and inode and match.
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists || b_exists) return false;
  std::error_code ea, eb;
  // On any error from weakly_canonical the two names count as different.
  const std::filesystem::path ca = std::filesystem::weakly_canonical(pa, ea);
  const std::filesystem::path cb = std::filesystem::weakly_canonical(pb, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

bool same_mailbox(const std::string& a, const std::string& b) {
  // Tested before equality, so two empty names are still not one mailbox.
  if (a.empty() || b.empty()) return false;
  // Exact equality wins even for a server name that would not parse.
  if (a == b) return true;
  if (is_server_name(a) != is_server_name(b)) return false;
  if (!is_server_name(a)) return same_local_file(a, b);
  const std::optional<ServerMailbox> ia = server_identity(a);
  const std::optional<ServerMailbox> ib = server_identity(b);
  return ia && ib && *ia == *ib;
}

// Mailbox parts are ignored here, and local names never match.
bool same_server(const std::string& a, const std::string& b) {
  const std::optional<ServerMailbox> ia = server_identity(a);
  const std::optional<ServerMailbox> ib = server_identity(b);
  return ia && ib && ia->server == ib->server;
}
