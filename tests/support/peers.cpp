/*
 * Starts and drives the Dovecot and SMTP test peers by running the bash scripts in peers_dir()
 * through run_process, each run limited to 30 s. A start command must exit 0 and print "PID PORT";
 * parse_started turns that into pid_ and port_, or builds error_ from the exit code and both
 * output streams. stop ends the process group named by pid_ and resets pid_ and port_, so start
 * can run again. What the servers leave behind is read back from files under each peer's TempDir:
 * logs, tls_port, and for SMTP numbered .eml and .json pairs.
 */
#include "tests/support/peers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/process.h"

namespace mivo_test {

namespace {

namespace fs = std::filesystem;

// The peer scripts wait about 10 s for a greeting themselves.
constexpr int kScriptTimeoutMs = 30000;

ProcessResult run_peer_script(const std::string& script, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The script is passed to bash as an argument, so it needs no execute bit; args follow it
  // unchanged, and env entries replace or add variables for the script only.
  std::vector<std::string> argv = {"bash", peers_dir() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = env;
  options.timeout_ms = kScriptTimeoutMs;
  return run_process(argv, options);
}

// Reads "PID PORT" from a start command's output.
bool parse_started(const ProcessResult& r, const std::string& what, pid_t& pid, int& port,
                   std::string& error) {
  int p = 0, q = 0;
  // Both numbers must parse and be positive, so output "0 143" fails even with exit code 0.
  if (r.exit_code == 0 && std::sscanf(r.out.c_str(), "%d %d", &p, &q) == 2 && p > 0 && q > 0) {
    pid = p;
    port = q;
    return true;
  }
  std::ostringstream text;
  text << what << " did not start (exit " << r.exit_code << ")";
  if (!r.error.empty()) text << ": " << r.error;
  if (!r.err.empty()) text << "\n" << r.err;
  if (!r.out.empty()) text << "\nstdout: " << r.out;
  error = text.str();
  return false;
}

bool write_whole_file(const std::string& path, const std::string& content) {
  std::error_code ec;
  // A failure to create the parent directories is ignored here; fopen then reports it.
  fs::create_directories(fs::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Success needs a complete fwrite and a clean fclose, since buffered data may only fail to reach
  // the file at close.
  return std::fclose(f) == 0 && ok;
}

// As root, Dovecot's mail processes run as nobody:nogroup and must own what they read and change.
bool give_to_mail_user(const std::string& path, const std::string& stop_at) {
  // Without root no chown is attempted, and that counts as success.
  if (geteuid() != 0) return true;
  passwd* pw = getpwnam("nobody");
  group* gr = getgrnam("nogroup");
  if (!pw || !gr) return false;
  // Walks from path up through its parents while the path is longer than stop_at: with stop_at =
  // home(u) and path home(u)/Maildir/cur/x, it chowns x, cur and Maildir but not home(u) itself.
  for (fs::path p = path; !p.empty() && p.string().size() > stop_at.size(); p = p.parent_path()) {
    if (chown(p.c_str(), pw->pw_uid, gr->gr_gid) != 0) return false;
  }
  return true;
}

// User entries are joined as "name:password" separated by spaces, so ':', spaces and control
// characters would break that list.
bool simple_word(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == ':' || c == '/' || c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string peers_dir() { return MIVO_PEERS_DIR; }

DovecotPeer::DovecotPeer(DovecotOptions options) : options_(std::move(options)), dir_("mivo-dovecot") {
  // An empty user list gets the default user, so every front() call below has an element.
  if (options_.users.empty()) options_.users.push_back({"testuser", "testpass"});
}

DovecotPeer::~DovecotPeer() { stop(); }

const std::string& DovecotPeer::name_of(const std::string& user) const {
  // An empty name picks the first user; the reference points into options_ and lives as long as
  // the peer.
  return user.empty() ? options_.users.front().name : user;
}

const std::string& DovecotPeer::user() const { return options_.users.front().name; }
const std::string& DovecotPeer::password() const { return options_.users.front().password; }

std::string DovecotPeer::home(const std::string& user) const { return dir_.file("home/" + name_of(user)); }

std::string DovecotPeer::mail_dir(const std::string& user) const {
  return home(user) + (options_.format == MailFormat::mbox ? "/mail" : "/Maildir");
}

std::string DovecotPeer::inbox_path(const std::string& user) const {
  // For maildir the INBOX is the Maildir root itself, so inbox_path equals mail_dir.
  return options_.format == MailFormat::mbox ? mail_dir(user) + "/inbox" : mail_dir(user);
}

std::string DovecotPeer::log() const { return read_file(dir_.file("dovecot.log")); }

bool DovecotPeer::start() {
  // When the server is already running, this returns true without rewriting fixtures or clearing
  // error_.
  if (running()) return true;
  error_.clear();
  std::string users;
  // Every name and password is checked before any fixture is written; e.g. users a/pa and b/pb
  // give "a:pa b:pb".
  for (const auto& u : options_.users) {
    if (!simple_word(u.name) || !simple_word(u.password)) {
      error_ = "user names and passwords must be single words without ':' or '/': " + u.name;
      return false;
    }
    users += (users.empty() ? "" : " ") + u.name + ":" + u.password;
  }
  for (const auto& f : options_.files) {
    // Any path containing "..", even inside a name such as "a..b", is refused. Unlike put_file,
    // fixtures are not handed to the mail user.
    if (f.path.empty() || f.path[0] == '/' || f.path.find("..") != std::string::npos) {
      error_ = "fixture file path must lie inside the mail directory: " + f.path;
      return false;
    }
    if (!write_whole_file(mail_dir(f.user) + "/" + f.path, f.content)) {
      error_ = "cannot write fixture file " + mail_dir(f.user) + "/" + f.path;
      return false;
    }
  }
  std::vector<std::pair<std::string, std::string>> env = {{"DOVECOT_TEST_USERS", users}};
  if (!options_.separator.empty()) env.push_back({"DOVECOT_TEST_SEPARATOR", options_.separator});
  // The raw log flag is always passed as "0" or "1"; the separator and TLS directory only when
  // set.
  env.push_back({"DOVECOT_TEST_RAWLOG", options_.rawlog ? "1" : "0"});
  if (!options_.tls_dir.empty()) env.push_back({"DOVECOT_TEST_TLS_DIR", options_.tls_dir});
  const char* format = options_.format == MailFormat::mbox ? "mbox" : "maildir";
  ProcessResult r = run_peer_script("dovecot-test.sh", {"start", dir(), "0", format}, env);
  return parse_started(r, "Dovecot", pid_, port_, error_);
}

bool DovecotPeer::stop() {
  // With no recorded pid there is nothing to stop.
  if (pid_ <= 0) return true;
  bool gone = stop_process_group(pid_);
  if (!gone) error_ = "Dovecot (process group " + std::to_string(pid_) + ") did not end";
  // pid_ and port_ are cleared even when processes remain, so error_ is then the only trace.
  pid_ = -1;
  port_ = 0;
  return gone;
}

int DovecotPeer::tls_port() const {
  if (options_.tls_dir.empty()) return 0;
  // The port is read from a file the script writes into the peer directory; atoi gives 0 when it
  // is missing or not a number.
  return std::atoi(read_file(dir_.file("tls_port")).c_str());
}

bool DovecotPeer::running() const { return pid_ > 0 && process_alive(pid_); }

bool DovecotPeer::kick(const std::string& user) {
  ProcessResult r = run_peer_script("dovecot-test.sh", {"kick", dir(), name_of(user)});
  if (r.exit_code != 0) error_ = "kick " + name_of(user) + " failed: " + r.err + r.error;
  return r.exit_code == 0;
}

bool DovecotPeer::put_file(const std::string& user, const std::string& path, const std::string& content) {
  // The full path is built before the checks so the error message can name it; the path rules
  // match those for fixtures.
  std::string full = mail_dir(user) + "/" + path;
  if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos ||
      !write_whole_file(full, content) || !give_to_mail_user(full, home(user))) {
    error_ = "cannot put " + full;
    return false;
  }
  return true;
}

SmtpPeer::SmtpPeer() : dir_("mivo-smtp") {}

SmtpPeer::~SmtpPeer() { stop(); }

bool SmtpPeer::start() {
  if (running()) return true;
  error_.clear();
  std::vector<std::pair<std::string, std::string>> env;
  if (!tls_dir_.empty()) env.push_back({"SMTP_TEST_TLS_DIR", tls_dir_});
  ProcessResult r = run_peer_script("smtp-test.sh", {"start", dir()}, env);
  return parse_started(r, "SMTP server", pid_, port_, error_);
}

int SmtpPeer::tls_port() const {
  if (tls_dir_.empty()) return 0;
  return std::atoi(read_file(dir_.file("tls_port")).c_str());
}

bool SmtpPeer::stop() {
  if (pid_ <= 0) return true;
  bool gone = stop_process_group(pid_);
  if (!gone) error_ = "SMTP server (process group " + std::to_string(pid_) + ") did not end";
  pid_ = -1;
  port_ = 0;
  return gone;
}

bool SmtpPeer::running() const { return pid_ > 0 && process_alive(pid_); }

bool SmtpPeer::set_rules(const std::string& rules) {
  // Written aside and renamed, so the server never reads half a file.
  std::string tmp = dir_.file("rules.tmp");
  // False when either the write or the rename fails.
  return write_whole_file(tmp, rules) && std::rename(tmp.c_str(), dir_.file("rules").c_str()) == 0;
}

std::string SmtpPeer::message_base(int n) const {
  char name[32];
  // Message numbers are padded to four digits: n = 7 gives mail_dir()/0007, to which ".eml" or
  // ".json" is appended.
  std::snprintf(name, sizeof name, "/%04d", n);
  return mail_dir() + name;
}

int SmtpPeer::message_count() const {
  int count = 0;
  while (fs::exists(message_base(count + 1) + ".eml")) ++count;
  return count;
}

std::string SmtpPeer::message(int n) const { return read_file(message_base(n) + ".eml"); }

SmtpEnvelope SmtpPeer::envelope(int n) const {
  SmtpEnvelope env;
  // One field a line, list items separated by tabs: addresses hold neither.
  ProcessResult r = run_python(
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "for k in ('mail_from', 'rcpt_tos', 'mail_options', 'rcpt_options', 'helo'):\n"
      "    v = d.get(k) or ''\n"
      "    print('\\t'.join(v) if isinstance(v, list) else v)\n",
      {message_base(n) + ".json"});
  // Any failure to run or parse the record leaves ok false.
  if (r.exit_code != 0) return env;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly five fields are expected; a value holding a newline changes the count and is rejected.
  if (lines.size() != 5) return env;
  auto split = [](const std::string& s) {
    std::vector<std::string> items;
    std::istringstream parts(s);
    for (std::string item; std::getline(parts, item, '\t');) items.push_back(item);
    return items;
  };
  env.mail_from = lines[0];
  // An empty list prints an empty line, which split turns into an empty vector.
  env.rcpt_tos = split(lines[1]);
  env.mail_options = split(lines[2]);
  env.rcpt_options = split(lines[3]);
  env.helo = lines[4];
  env.ok = true;
  return env;
}

std::string SmtpPeer::events() const { return read_file(dir_.file("events.jsonl")); }

std::string SmtpPeer::log() const { return read_file(dir_.file("smtp.log")); }

}  // namespace mivo_test
