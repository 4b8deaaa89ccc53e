// Mailboxes created, deleted and renamed, and messages copied or moved while
// disconnected: only recorded, carried out when the recording is played back.
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/os/os.h"

namespace {

void log_info(const std::string& text) { mm_report(text.c_str(), MM_INFO); }

long record_one_mailbox(MAIL_STREAM* stream, const char* op, const char* mailbox) {
  if (!record_guard(stream)) return 0;
  std::string name = std::string("record_") + op;
  if (!mailbox) {
    mm_report((name + ": mailbox required").c_str(), MM_ERROR);
    return 0;
  }
  record_write_op(stream, op, 1);
  record_write_string_arg(stream, mailbox);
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
  record_write_op(stream, "rename", 2);
  record_write_string_arg(stream, old_name);
  record_write_string_arg(stream, new_name);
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
  char* converted = nullptr;
  if (!record_msgno_sequence(stream, &sequence, options, &converted)) return 0;
  // A move is its copy and its deletion mark: both records or neither.
  int64_t mark = record_file_mark(stream);
  record_write_op(stream, "copy", 2);
  record_write_sequence_arg(stream, sequence);
  record_write_string_arg(stream, mailbox);
  bool ok = record_end_op(stream);
  if (ok && (options & CP_MOVE) && !record_set1flag(stream, sequence, "\\Deleted", 0)) {
    record_file_cut_back(stream, mark);
    ok = false;
  }
  if (ok) log_info(std::string("record_copy: sequence ") + sequence + ", mailbox = " + (mailbox ? mailbox : ""));
  os_free(&converted);
  return ok ? 1 : 0;
}
