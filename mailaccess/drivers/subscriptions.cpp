// The subscription list file. Lines of any length are read whole, so a long
// name is never taken for several; a removal writes the remaining lines into
// a temporary file and renames it over the list, so the list is always whole.
// Server names are kept as the server knows them (stored_mailbox_name.h).
#include "mailaccess/drivers/subscriptions.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/stored_mailbox_name.h"
#include "platform/app_directory.h"
#include "platform/files.h"

namespace {

// The list lives in the program directory; the temporary file of a removal is made beside it, so
// the final rename stays within one directory.
std::string list_path() {
  return app_directory() + "/MAILBOX.LST";
}

// The next line without its line end (LF, or CR LF) → false at the end.
bool read_line(std::FILE* file, std::string& line) {
  // Reads byte by byte, so a line of any length comes back whole. A last line without LF is still
  // returned, and an empty line returns true with an empty string: "INBOX\r\n" gives "INBOX", and
  // end of file with nothing read gives false.
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += char(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Only the first "%s" is replaced. The name is inserted as plain text, so a '%' in it is never
// taken as a format.
void report_name(const char* format, const char* name) {
  std::string text = format;
  text.replace(text.find("%s"), 2, name);
  mm_report(text.c_str(), MM_ERROR);
}

// A CR or LF inside a name would split it into several lines of the list.
bool has_line_end(const char* name) {
  return std::strpbrk(name, "\r\n") != nullptr;
}

}  // namespace

long subscription_add(const char* name) {
  std::string stored;
  if (has_line_end(name) || !mail_stored_mailbox_name(name, &stored)) {
    report_name("Invalid subscription name %s", name);
    return 0;
  }
  std::string path = list_path();
  if (std::FILE* in = std::fopen(path.c_str(), "r")) {
    std::string line;
    while (read_line(in, line)) {
      // Stored lines are converted back before comparing, so the duplicate check works on the
      // program's form of the name. A missing list is not an error here; the append below creates
      // it.
      if (mail_mailbox_name_of_stored(line) == name) {
        report_name("Already subscribed to mailbox %s", name);
        std::fclose(in);
        return 0;
      }
    }
    std::fclose(in);
  }
  int fd = fs_open_private(path, true);
  std::FILE* out = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!out) {
    if (fd >= 0) ::close(fd);
    mm_report("Can't create subscription database", MM_ERROR);
    return 0;
  }
  // Each step runs even after an earlier one failed, so the file is always closed. The result is 1
  // only when the write, flush, commit and close all succeeded.
  bool ok = std::fprintf(out, "%s\n", stored.c_str()) >= 0;
  ok = std::fflush(out) == 0 && ok;
  ok = fs_commit(fileno(out)) && ok;
  return std::fclose(out) == 0 && ok ? 1 : 0;
}

long subscription_remove(const char* name) {
  std::string path = list_path();
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (!in) {
    mm_report("No subscriptions", MM_ERROR);
    return 0;
  }
  std::string temporary = app_directory() + "/MAILBOX.TMP";
  int fd = fs_open_private(temporary, false);
  std::FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    if (fd >= 0) ::close(fd);
    mm_report("Can't create subscription temporary file", MM_ERROR);
    std::fclose(in);
    return 0;
  }
  bool found = false;
  bool ok = true;
  std::string line;
  while (read_line(in, line)) {
    // Every matching line is dropped, duplicates included; the other lines are copied still in
    // stored form.
    if (mail_mailbox_name_of_stored(line) == name) {
      found = true;
      continue;
    }
    ok = std::fprintf(out, "%s\n", line.c_str()) >= 0 && ok;
  }
  std::fclose(in);
  ok = std::fflush(out) == 0 && ok;
  ok = fs_commit(fileno(out)) && ok;
  if (std::fclose(out) != 0 || !ok) {
    fs_remove(temporary);
    mm_report("Can't write subscription temporary file", MM_ERROR);
    return 0;
  }
  // Checked only after the temporary file is complete. Either way the list stays untouched until
  // the rename replaces it in one step.
  if (!found) {
    fs_remove(temporary);
    report_name("Not subscribed to mailbox %s", name);
    return 0;
  }
  if (!fs_rename(temporary, path)) {
    fs_remove(temporary);
    mm_report("Can't write subscription temporary file", MM_ERROR);
    return 0;
  }
  return 1;
}

const char* subscription_next(std::FILE** file) {
  // Shared by every listing, so it is overwritten by the next call.
  static std::string name;
  if (!*file) {
    *file = std::fopen(list_path().c_str(), "r");
    if (!*file) return nullptr;
  }
  // At the end the file is closed and *file reset to null, so the next call starts a new listing.
  if (!read_line(*file, name)) {
    std::fclose(*file);
    *file = nullptr;
    return nullptr;
  }
  name = mail_mailbox_name_of_stored(name);
  return name.c_str();
}
