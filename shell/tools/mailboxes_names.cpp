/*
 * Converts mailbox names between the window's internal "{host}/path" form, the displayed
 * "host:/path" form and the server's "{host}path" form with its own delimiter, and derives from
 * them what the Mailboxes window lists and where a choice leads. listing_request turns a typed
 * directory into a pattern and a directory. The sorted names the server returns, brought back by
 * from_server_form, go through listed_rows against that directory, and chosen_directory then
 * decides whether a picked row is listed next or opened. Each function here works only on its
 * arguments.
 */
#include "shell/tools/mailboxes_names.h"

#include <algorithm>

#include "mailaccess/os/utf8_text.h"

namespace {

// Position of the "}" closing a server name, or npos.
size_t server_close(const std::string& name) {
  // Only a name starting with "{" counts, and the first "}" closes it: "{}" gives 1, an unclosed
  // "{host" gives npos.
  if (name.empty() || name[0] != '{') return std::string::npos;
  return name.find('}');
}

std::string up_to_last_slash(const std::string& text) {
  // "/a/b" gives "/a/"; a text with no slash comes back whole.
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(0, slash + 1);
}

}  // namespace

bool is_server_name(const std::string& name) { return server_close(name) != std::string::npos; }

std::string to_display_name(const std::string& internal) {
  const size_t close = server_close(internal);
  if (close == std::string::npos) return internal;
  // "{host}/a" becomes "host" + ":" + "/a" = "host:/a".
  return internal.substr(1, close - 1) + ":" + internal.substr(close + 1);
}

// Where the host part of a displayed server name ends: at the last ":" before
// the first "/" (so "host:143:/a" keeps its port), else at the first "/".
static size_t host_end(const std::string& displayed) {
  // "host:143:/a": the slash is at 9 and the last colon before it at 8, so the host is "host:143".
  // With no colon the host ends at the first "/", so "a/b" has host "a".
  const size_t slash = displayed.find('/');
  const size_t colon = displayed.rfind(':', slash == std::string::npos ? std::string::npos : slash);
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return colon;
  return slash;
}

std::string to_internal_name(const std::string& displayed) {
  if (displayed.empty() || displayed[0] == '{' || displayed[0] == '/') return displayed;
  const size_t cut = host_end(displayed);
  // No colon and no slash: the whole text is a host, "mail" -> "{mail}".
  if (cut == std::string::npos) return "{" + displayed + "}";
  // The ":" is dropped and a "/" kept: "host:/a" -> "{host}/a", "a/b" -> "{a}/b".
  const std::string rest = displayed[cut] == ':' ? displayed.substr(cut + 1) : displayed.substr(cut);
  return "{" + displayed.substr(0, cut) + "}" + rest;
}

std::string to_server_form(const std::string& internal, char delimiter) {
  const size_t close = server_close(internal);
  if (close == std::string::npos) return internal;
  std::string path = internal.substr(close + 1);
  // "{h}/a/b" with '.' gives "{h}a.b"; a delimiter of 0 or '/' leaves the slashes.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (delimiter && delimiter != '/') std::replace(path.begin(), path.end(), '/', delimiter);
  return internal.substr(0, close + 1) + path;
}

std::string from_server_form(const std::string& server_name, char delimiter) {
  const size_t close = server_close(server_name);
  if (close == std::string::npos) return server_name;
  std::string path = server_name.substr(close + 1);
  if (delimiter && delimiter != '/') std::replace(path.begin(), path.end(), delimiter, '/');
  // The reverse: "{h}a.b" with '.' gives "{h}/a/b"; the leading "/" is added only when missing.
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return server_name.substr(0, close + 1) + path;
}

ListingRequest listing_request(const std::string& text) {
  ListingRequest request;
  // An empty text gives ok false with no error text.
  if (text.empty()) return request;
  if (text.find('\\') != std::string::npos) {
    request.backslash = true;
    request.error = backslash_text;
    return request;
  }
  const std::string internal = to_internal_name(text);
  request.server = is_server_name(internal);
  // Root when the text is under three characters or its second-last character is ":": both "/" and
  // "host:/" (text[4] is ':') are roots.
  request.root = text.size() < 3 || text[text.size() - 2] == ':';
  if (request.root) {
    if (request.server) {
      const size_t close = server_close(internal);
      const std::string host = internal.substr(1, close - 1);
      request.pattern = "{" + host + "}/*";
      request.directory = "{" + host + "}/";
    } else {
      request.pattern = internal + "*";
      request.directory = up_to_last_slash(internal);
    }
    request.ok = true;
    return request;
  }
  const std::string path = request.server ? internal.substr(server_close(internal) + 1) : internal;
  // "abc" becomes "{abc}" with an empty path and is refused here.
  if (path.empty() || path[0] != '/') {
    request.error = "mail file directory : full directory path must begin with a '/'";
    return request;
  }
  // "host:/mail/in" gives pattern "{host}/mail/in*" and directory "{host}/mail/".
  request.pattern = internal + "*";
  request.directory = up_to_last_slash(internal);
  request.ok = true;
  return request;
}

std::string navigation_entry(const std::string& text, bool root) {
  // "host:/a" holds one slash and gives "/"; "host:/a/b" gives "../".
  if (root || std::count(text.begin(), text.end(), '/') == 1) return "/";
  return "../";
}

std::string next_path_component(const std::string& name, const std::string& directory) {
  // The name must be strictly longer than directory and start with it: "{h}/a/b/c" under "{h}/a/"
  // gives "b/".
  if (name.size() <= directory.size() || name.compare(0, directory.size(), directory) != 0) return {};
  const std::string rest = name.substr(directory.size());
  const size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash + 1);
}

std::vector<ListedRow> listed_rows(const std::vector<std::string>& sorted_names, const std::string& directory) {
  std::vector<ListedRow> rows;
  for (const std::string& name : sorted_names) {
    ListedRow row;
    if (name == "/" || name == "../") {
      row.shown = name;
      row.full = name;
      row.directory = true;
    } else {
      row.shown = next_path_component(name, directory);
      // Names not below the directory give no row.
      if (row.shown.empty()) continue;
      row.directory = row.shown.back() == '/';
      // A directory row stands for directory plus its component, e.g. "{h}/a/b/"; a mailbox row
      // keeps the whole name.
      row.full = row.directory ? directory + row.shown : name;
    }
    // Only the previous row is compared; sorted input keeps names sharing a component together, so
    // "b/c" and "b/d" give a single "b/".
    if (!rows.empty() && rows.back().shown == row.shown) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> chosen_directory(const std::string& name, const std::string& current) {
  // "/" lists the current directory again.
  if (name == "/") return current;
  const bool below = name.size() >= current.size() && name.compare(0, current.size(), current) == 0;
  const std::string rest = below ? name.substr(current.size()) : name;
  // Going up strips the final "/" and cuts after the previous one: "{h}/a/b/" -> "{h}/a/", "/a/"
  // -> "/".
  if (rest.compare(0, 3, "../") == 0 || name == "../") {
    std::string up = current;
    if (!up.empty() && up.back() == '/') up.pop_back();
    const size_t slash = up.rfind('/');
    // The root of a server ("{host}/") or of the file system stays where it is.
    if (slash == std::string::npos) return current;
    return up.substr(0, slash + 1);
  }
  if (below) {
    const size_t slash = rest.find('/');
    // A deeper name below current leads one level down: current "{h}/a/", name "{h}/a/b/c" ->
    // "{h}/a/b/".
    if (slash != std::string::npos) return current + rest.substr(0, slash + 1);
  }
  std::string trimmed = name;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  if (!trimmed.empty() && trimmed.back() == '/') return trimmed;
  return std::nullopt;
}

CreateName check_create_name(const std::string& typed) {
  CreateName result;
  // stop_box stays true on each refusal and is cleared only on success.
  result.stop_box = true;
  if (typed.empty()) {
    result.error = "Bad mailbox name: server name?";
    return result;
  }
  const char last = typed.back();
  if (last == '/' || last == ':' || last == '}') {
    result.error = std::string("Bad mailbox name: Terminates in ") + last;
    return result;
  }
  if (typed[0] == '{') {
    const size_t close = typed.find('}');
    // "{host}/x" passes; "{}" (close 1), "{host}x" (no "/" after "}") and "{host" are refused.
    if (close == std::string::npos || close == 1 || close + 1 >= typed.size() || typed[close + 1] != '/') {
      result.error = "Bad mailbox name: server name?";
      return result;
    }
    result.name = typed;
  } else if (typed[0] == '/') {
    result.name = typed;
  } else {
    // "imap:143:/in/x" becomes "{imap:143}/in/x"; "host/x" has no ":", so host_end stops at the
    // "/" and it is refused.
    const size_t colon = host_end(typed);
    if (colon == std::string::npos || typed[colon] != ':' || colon + 1 >= typed.size() || typed[colon + 1] != '/') {
      result.error = "Bad mailbox name: Missing server?";
      return result;
    }
    result.name = "{" + typed.substr(0, colon) + "}" + typed.substr(colon + 1);
  }
  result.ok = true;
  result.stop_box = false;
  return result;
}

std::string refusal_box_text(const std::string& what, const std::string& reason) {
  return reason.empty() ? what : what + "\n" + reason;
}

std::string unreadable_names_text(const std::vector<std::string>& server_names) {
  // Singular or plural by count, then each name on its own line in display form.
  std::string text = server_names.size() == 1 ? "The server names this mailbox in a form that is not valid modified "
                                                "UTF-7, so it cannot be used and is not listed:"
                                              : "The server names these mailboxes in a form that is not valid "
                                                "modified UTF-7, so they cannot be used and are not listed:";
  for (const std::string& name : server_names) text += "\n" + utf8_repaired(to_display_name(name));
  return text;
}
