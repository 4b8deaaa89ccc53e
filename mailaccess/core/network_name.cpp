// Remote mailbox names: "{" host [":" port] ["/" option]... "}" mailbox.
#include <cctype>
#include <cstring>
#include <string_view>

#include "mailaccess/core/driver.h"

namespace {

// The largest port; read_port gives up as soon as the running value passes it, so value * 10 + 9
// never comes near the uint32_t limit (655359 at most).
constexpr uint32_t max_port = 65535;

// The cast to unsigned char keeps std::tolower defined for bytes above 127. Only the options part
// is lowered, so the host keeps its case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sets the service once; a second one spoils the name.
bool set_service(NETWORK_NAME& parsed, std::string service) {
  // The service can be set only once, so "/imap/pop3" or "/nntp/service=pop3" spoils the whole
  // name.
  if (!parsed.service.empty() || service.size() > NETMAXSRV) return false;
  parsed.service = std::move(service);
  return true;
}

// Any word not matched here returns false, and that false spoils the whole name. Repeating a flag
// such as "/ssl/ssl" is accepted because flags are only set.
bool read_option(NETWORK_NAME& parsed, std::string_view option) {
  if (auto eq = option.find('='); eq != std::string_view::npos) {
    if (option.substr(0, eq) != "service") return false;
    std::string_view word = option.substr(eq + 1);
    // "service=" with nothing after it is refused. Any other word is taken as it stands, up to
    // NETMAXSRV characters.
    return !word.empty() && set_service(parsed, std::string(word));
  }
  if (option == "anonymous") return parsed.anonymous = true;
  if (option == "debug") return parsed.debug = true;
  if (option == "ssl") return parsed.ssl = true;
  if (option == "imap" || option == "imap2" || option == "imap4") return set_service(parsed, "imap");
  if (option == "pop3" || option == "nntp") return set_service(parsed, std::string(option));
  return false;
}

// A decimal port that fits, at the start of text; answers the digits read (0: none or bad).
std::size_t read_port(std::string_view text, uint32_t& port) {
  std::size_t i = 0;
  uint32_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > max_port) return 0;
    ++i;
  }
  port = value;
  return i;
}

// The options after the host: ":" port and "/" option words, already lower case.
bool read_options(NETWORK_NAME& parsed, std::string_view rest) {
  // A second ":" is refused, even with the same number.
  bool have_port = false;
  while (!rest.empty()) {
    // The loop always starts at ':' or '/'. The caller starts rest at the first '/' or ':', and
    // each pass leaves rest empty or at a '/'.
    char c = rest.front();
    rest.remove_prefix(1);
    if (c == ':') {
      uint32_t port = 0;
      std::size_t digits = read_port(rest, port);
      // Rejects ":" with no digits, ":/ssl", ":0" and a second port.
      if (have_port || digits == 0 || port == 0) return false;
      rest.remove_prefix(digits);
      // The port must end the name or be followed by "/", so ":143x" fails.
      if (!rest.empty() && rest.front() != '/') return false;
      parsed.port = port;
      have_port = true;
    } else {  // '/'
      // With no further '/', the option runs to the end. An empty option, as in "//", fails in
      // read_option.
      std::size_t end = rest.find('/');
      std::string_view option = rest.substr(0, end);
      if (!read_option(parsed, option)) return false;
      rest.remove_prefix(option.size());
    }
  }
  return true;
}

}  // namespace

// Example: "{host:993/ssl}Drafts" gives host "host", port 993, ssl set, service "imap" and mailbox
// "Drafts". *parsed is cleared first, so every failure leaves it at defaults.
long mail_parse_network_name(const char* name, NETWORK_NAME* parsed) {
  if (!parsed) return 0;
  *parsed = NETWORK_NAME{};
  if (!name || name[0] != '{') return 0;
  std::string_view text(name);
  std::size_t close = text.find('}', 1);
  // close < 2 means "{}", an empty host. Only the first '}' ends the host part, so the mailbox may
  // itself contain '}'.
  if (close == std::string_view::npos || close < 2) return 0;
  std::string_view inside = text.substr(1, close - 1);
  std::string_view mailbox = text.substr(close + 1);

  std::size_t host_end = inside.find_first_of("/:");
  std::string_view host = inside.substr(0, host_end);
  // Over-long parts are refused rather than cut: a cut name could act on another mailbox.
  if (host.size() > NETMAXHOST || mailbox.size() > NETMAXMBX) return 0;
  // The name is built here and moved into *parsed only at the end, so a failure part way leaves
  // *parsed cleared.
  NETWORK_NAME result;
  result.host = std::string(host);
  // Only the part from the first '/' or ':' is lowered, so "/SSL" works.
  if (host_end != std::string_view::npos && !read_options(result, lower(inside.substr(host_end)))) return 0;
  result.mailbox = mailbox.empty() ? "INBOX" : std::string(mailbox);
  if (result.service.empty()) result.service = "imap";
  *parsed = std::move(result);
  return 1;
}

// A parsed "imap" service fits any driver whose name starts with "imap". Other services must equal
// the driver name exactly. host and mailbox are optional and are written only on a fit.
MAIL_DRIVER* mail_accepts_network_name(const char* name, MAIL_DRIVER* driver, std::string* host,
                                       std::string* mailbox) {
  NETWORK_NAME parsed;
  if (!driver || !driver->name || !mail_parse_network_name(name, &parsed)) return nullptr;
  bool fits =
      parsed.service == "imap" ? std::strncmp(driver->name, "imap", 4) == 0 : parsed.service == driver->name;
  if (!fits) return nullptr;
  if (host) *host = parsed.host;
  if (mailbox) *mailbox = parsed.mailbox;
  return driver;
}
