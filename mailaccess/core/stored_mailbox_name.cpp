// Server mailbox names between the program's UTF-8 and the form its files keep.
#include "mailaccess/core/stored_mailbox_name.h"

#include "mailaccess/os/modified_utf7.h"

namespace {

// Where the mailbox of a server name starts (after its "}"), or npos for a local name.
size_t mailbox_start(const std::string& name) {
  if (name.empty() || name[0] != '{') return std::string::npos;
  const size_t close = name.find('}');
  return close == std::string::npos ? close : close + 1;
}

}  // namespace

bool mail_stored_mailbox_name(const std::string& name, std::string* stored) {
  const size_t start = mailbox_start(name);
  std::string wire;
  if (start != std::string::npos && !mutf7_encode(std::string_view(name).substr(start), &wire)) return false;
  *stored = start == std::string::npos ? name : name.substr(0, start) + wire;
  return true;
}

std::string mail_mailbox_name_of_stored(const std::string& stored) {
  const size_t start = mailbox_start(stored);
  std::string name;
  if (start == std::string::npos || !mutf7_decode(std::string_view(stored).substr(start), &name)) return stored;
  return stored.substr(0, start) + name;
}

bool mail_stored_copy_target(const std::string& target, std::string* stored) {
  if (!target.empty() && target[0] == '{') return mail_stored_mailbox_name(target, stored);
  return mutf7_encode(target, stored);
}

std::string mail_copy_target_of_stored(const std::string& stored) {
  if (!stored.empty() && stored[0] == '{') return mail_mailbox_name_of_stored(stored);
  std::string name;
  return mutf7_decode(stored, &name) ? name : stored;
}
