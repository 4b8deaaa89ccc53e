// Mailboxes created, deleted and renamed, and messages copied or moved while
// disconnected: only recorded, carried out when the recording is played back.
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/stored_mailbox_name.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/os/os.h"
#include "mailaccess/os/utf8_text.h"

namespace {

void log_info(const std::string& text) { mm_report(text.c_str(), MM_INFO); }

// The name as the recording keeps it (a server's mailbox as the server knows it) → false
// after telling why when a server name is not UTF-8: no record is made of a change the
// server could never be sent.
bool stored_name(const char* name, std::string* stored, bool copy_target = false) {
  if (copy_target ? mail_stored_copy_target(name, stored) : mail_stored_mailbox_name(name, stored)) return true;
  mm_report((std::string("record: Mailbox name is not valid UTF-8: ") + utf8_repaired(name)).c_str(), MM_ERROR);
  return false;
}

long record_one_mailbox(MAIL_STREAM* stream, const char* op, const char* mailbox) {
  if (!record_guard(stream)) return 0;
  std::string name = std::string("record_") + op;
  if (!mailbox) {
    mm_report((name + ": mailbox required").c_str(), MM_ERROR);
    return 0;
  }
  std::string stored;
  if (!stored_name(mailbox, &stored)) return 0;
  record_write_op(stream, op, 1);
  record_write_string_arg(stream, stored.c_str());
  if (!record_end_op(stream)) return 0;
  log_info(name + ": mailbox = " + mailbox);
  return 1;
}

}  // namespace

long record_create(MAIL_STREAM* stream, const char* mailbox) {
  return record_one_mailbox(stream, "create", mailbox);
}

long record_delete(MAIL_STREAM* stream, const char* mailbox) {
  return record_one_mailbox(stream, "delete", mailbox);
}

long record_rename(MAIL_STREAM* stream, const char* old_name, const char* new_name) {
  if (!record_guard(stream)) return 0;
  if (!old_name || !*old_name || !new_name || !*new_name) {
    mm_report("record_rename: Illegal file name", MM_ERROR);
    return 0;
  }
  std::string stored_old, stored_new;
  if (!stored_name(old_name, &stored_old) || !stored_name(new_name, &stored_new)) return 0;
  record_write_op(stream, "rename", 2);
  record_write_string_arg(stream, stored_old.c_str());
  record_write_string_arg(stream, stored_new.c_str());
  if (!record_end_op(stream)) return 0;
  log_info(std::string("record_rename: ") + old_name + " to " + new_name);
  return 1;
}

long record_copy(MAIL_STREAM* stream, const char* sequence, const char* mailbox, long options) {
  if (!record_guard(stream)) return 0;
  if (!sequence) {
    mm_report("record_copy: Illegal sequence", MM_ERROR);
    return 0;
  }
  std::string stored;
  if (!stored_name(mailbox ? mailbox : "", &stored, true)) return 0;
  char* converted = nullptr;
  if (!record_msgno_sequence(stream, &sequence, options, &converted)) return 0;
  // A move is its copy and its deletion mark: both records or neither.
  int64_t mark = record_file_mark(stream);
  record_write_op(stream, "copy", 2);
  record_write_sequence_arg(stream, sequence);
  record_write_string_arg(stream, stored.c_str());
  bool ok = record_end_op(stream);
  if (ok && (options & CP_MOVE) && !record_set1flag(stream, sequence, "\\Deleted", 0)) {
    record_file_cut_back(stream, mark);
    ok = false;
  }
  if (ok) log_info(std::string("record_copy: sequence ") + sequence + ", mailbox = " + (mailbox ? mailbox : ""));
  os_free(&converted);
  return ok ? 1 : 0;
}
