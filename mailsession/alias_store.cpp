// The alias store: "alias NAME VALUE" lines of the mailrc file, kept as a table
// from name to value with the names in sorted order, and the expansion of
// address lines through it. One store serves every session, so what one
// mailbox window's Aliases window changes, every composer expands and every
// Aliases window writes back.
#include <algorithm>
#include <fstream>

#include "mailsession/mail_session.h"
#include "mailsession/session_app.h"
#include "platform/app_directory.h"

namespace {

constexpr int alias_limit = 100;
constexpr size_t table_buckets = 64;
// A line this long is no alias line of ours; it is passed over whole.
constexpr size_t longest_line = 65536;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& item) {
  size_t from = 0, to = item.size();
  while (from < to && (is_blank(item[from]) || item[from] == '\r' || item[from] == '\n')) ++from;
  while (to > from && (is_blank(item[to - 1]) || item[to - 1] == '\r' || item[to - 1] == '\n')) --to;
  return item.substr(from, to - from);
}

std::vector<std::string> split_items(const std::string& line) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    items.push_back(trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Name and value of a mailrc line "alias NAME VALUE": the name follows the
// blanks after the word, the value is everything after the blank that ends the name.
bool parse_alias_line(const std::string& line, std::string& name, std::string& value) {
  if (line.compare(0, 6, "alias ") != 0) return false;
  size_t p = 6;
  while (p < line.size() && line[p] == ' ') ++p;
  const size_t name_end = std::min(line.find(' ', p), line.size());
  if (name_end == p) return false;
  name = line.substr(p, name_end - p);
  if (name_end + 1 >= line.size()) return false;
  value = line.substr(name_end + 1);
  return true;
}

struct SharedAliases {
  std::string path;  // the mailrc it was read from; empty before the first read
  MailSession::AliasTable table;
  std::vector<std::string> names;
};

SharedAliases& shared_aliases() {
  static SharedAliases store;
  return store;
}

std::string mailrc_path() { return app_directory() + "/mailrc"; }

// The store, read first when it was never read or was read from another file.
SharedAliases& loaded_aliases(MailSession& session) {
  SharedAliases& store = shared_aliases();
  if (store.path.empty() || store.path != mailrc_path()) session.load_aliases();
  return store;
}

}  // namespace

void MailSession::load_aliases() {
  SharedAliases& store = shared_aliases();
  store.path = mailrc_path();
  store.table.clear();
  store.table.rehash(table_buckets);
  store.names.clear();
  store.names.reserve(64);
  std::ifstream in(store.path, std::ios::binary);
  std::string line, name, value;
  while (std::getline(in, line)) {
    if (line.size() > longest_line) continue;
    // The file is a text file: lines may end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (parse_alias_line(line, name, value)) add_alias(name.c_str(), value.c_str());
  }
}

int MailSession::add_alias(const char* name, const char* value) {
  SharedAliases& store = loaded_aliases(*this);
  const std::string key = name ? name : "";
  auto at = std::lower_bound(store.names.begin(), store.names.end(), key);
  if (at != store.names.end() && *at == key) {
    remove_alias(static_cast<int>(at - store.names.begin()));
    at = std::lower_bound(store.names.begin(), store.names.end(), key);
  }
  store.table[key] = value ? value : "";
  return static_cast<int>(store.names.insert(at, key) - store.names.begin());
}

void MailSession::remove_alias(int index) {
  SharedAliases& store = shared_aliases();
  if (index < 0 || static_cast<size_t>(index) >= store.names.size()) return;
  store.table.erase(store.names[static_cast<size_t>(index)]);
  store.names.erase(store.names.begin() + index);
}

MailSession::AliasTable& MailSession::alias_table() { return loaded_aliases(*this).table; }

std::vector<std::string>& MailSession::alias_names() { return loaded_aliases(*this).names; }

std::optional<std::string> MailSession::expand_aliases(const char* line) {
  if (!line) return std::nullopt;
  const std::string text = line;
  if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;

  // The depth is back where it was on every way out.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(alias_depth_);
  if (alias_depth_ > alias_limit) {
    session_app().error_box("You probably have a recursive alias");
    return std::nullopt;
  }

  const std::vector<std::string> items = split_items(text);
  const AliasTable& table = alias_table();
  const bool any_alias = std::any_of(items.begin(), items.end(),
                                     [&table](const std::string& item) { return table.count(item) != 0; });
  if (!any_alias) return text;

  std::string result;
  result.reserve(2048);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) result += ", ";
    const auto found = table.find(items[i]);
    if (found == table.end()) {
      result += items[i];
      continue;
    }
    // Copied: the expansion below may not change the table, but the value must outlive the lookup.
    const std::string value = found->second;
    const std::optional<std::string> inner = expand_aliases(value.c_str());
    if (!inner) return std::nullopt;
    result += *inner;
  }
  return result;
}
