// The alias store of a session: "alias NAME VALUE" lines of the mailrc file,
// kept as a table from name to value with the names in sorted order, and the
// expansion of address lines through it.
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

}  // namespace

void MailSession::load_aliases() {
  aliases_loaded_ = true;
  alias_table_.clear();
  alias_table_.rehash(table_buckets);
  alias_names_.clear();
  alias_names_.reserve(64);
  std::ifstream in(app_directory() + "/mailrc", std::ios::binary);
  std::string line, name, value;
  while (std::getline(in, line)) {
    if (line.size() > longest_line) continue;
    // The file is a text file: lines may end in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (parse_alias_line(line, name, value)) add_alias(name.c_str(), value.c_str());
  }
}

int MailSession::add_alias(const char* name, const char* value) {
  if (!aliases_loaded_) load_aliases();
  const std::string key = name ? name : "";
  auto at = std::lower_bound(alias_names_.begin(), alias_names_.end(), key);
  if (at != alias_names_.end() && *at == key) {
    remove_alias(static_cast<int>(at - alias_names_.begin()));
    at = std::lower_bound(alias_names_.begin(), alias_names_.end(), key);
  }
  alias_table_[key] = value ? value : "";
  return static_cast<int>(alias_names_.insert(at, key) - alias_names_.begin());
}

void MailSession::remove_alias(int index) {
  if (index < 0 || static_cast<size_t>(index) >= alias_names_.size()) return;
  alias_table_.erase(alias_names_[index]);
  alias_names_.erase(alias_names_.begin() + index);
}

MailSession::AliasTable& MailSession::alias_table() {
  if (!aliases_loaded_) load_aliases();
  return alias_table_;
}

std::vector<std::string>& MailSession::alias_names() {
  if (!aliases_loaded_) load_aliases();
  return alias_names_;
}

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
  if (!aliases_loaded_) load_aliases();
  const bool any_alias = std::any_of(items.begin(), items.end(),
                                     [this](const std::string& item) { return alias_table_.count(item) != 0; });
  if (!any_alias) return text;

  std::string result;
  result.reserve(2048);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) result += ", ";
    const auto found = alias_table_.find(items[i]);
    if (found == alias_table_.end()) {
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
