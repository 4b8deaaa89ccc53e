// Flag changes while disconnected: recorded first, then applied to the cache,
// so a change the recording could not keep is not shown as done either.
#include <cstdio>
#include <cstring>
#include <string>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/fetch.h"
#include "mailaccess/core/flags.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/offline/record_driver.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_file.h"
#include "mailaccess/os/os.h"

namespace {

struct FlagOp {
  const char* name;  // the record's name
  bool set;
  const char* illegal_flags;
  const char* illegal_sequence;
  const char* done;
};

const FlagOp op_setflag{"setflag", true, "setflag: Rejected - Illegal Flags, ",
                        "setflag: Rejected - Illegal sequence ", "setflag: sequence "};
const FlagOp op_set1flag{"set1flag", true, "setflag: Rejected - Illegal Flags, ",
                         "set1flag: Rejected - Illegal sequence ", "set1flag: sequence "};
const FlagOp op_clearflag{"clearflag", false, "clearflag: Rejected - Illegal FLAGS, ",
                          "clearflag: Rejected - Illegal sequence ", "clearflag: sequence "};
const FlagOp op_clear1flag{"clear1flag", false, "clear1flag: Rejected - Illegal Flags, ",
                           "clear1flag: Rejected - Illegal sequence ", "clear1flag: sequence "};

std::string upper(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

struct SystemFlag {
  const char* name;
  uint32_t bit;
};
constexpr SystemFlag system_flags[] = {
    {"\\SEEN", MAIL_FLAG_SEEN},       {"\\DELETED", MAIL_FLAG_DELETED}, {"\\FLAGGED", MAIL_FLAG_FLAGGED},
    {"\\ANSWERED", MAIL_FLAG_ANSWERED}, {"\\DRAFT", MAIL_FLAG_DRAFT},
};

// The bits of one word → true when it is a system flag's word (counted or not).
bool system_word(const std::string& word, uint32_t* bits) {
  for (const SystemFlag& f : system_flags) {
    if (word.compare(0, std::strlen(f.name), f.name) != 0) continue;
    if (word.size() == std::strlen(f.name)) *bits |= f.bit;
    return true;  // a longer word beginning with a flag's name is passed over
  }
  return false;
}

bool user_word(MAIL_STREAM* stream, const std::string& word, uint32_t* mask) {
  for (int i = 0; i < NUSERFLAGS && stream && stream->user_flags[i] && *stream->user_flags[i]; ++i) {
    if (upper(stream->user_flags[i]) == word) {
      *mask |= 1u << i;
      return true;
    }
  }
  return false;
}

void apply(MAIL_STREAM* stream, uint32_t bits, bool set) {
  struct Field {
    uint32_t bit;
    ELT_FIELD field;
  };
  static const Field fields[] = {{MAIL_FLAG_SEEN, ELT_SEEN},
                                 {MAIL_FLAG_DELETED, ELT_DELETED},
                                 {MAIL_FLAG_FLAGGED, ELT_FLAGGED},
                                 {MAIL_FLAG_ANSWERED, ELT_ANSWERED}};
  for (uint32_t i = 1; i <= stream->nmsgs; ++i) {
    CACHE_ELEMENT* elt = mail_elt(stream, i);
    if (!elt_get(elt, ELT_SEQUENCE)) continue;
    for (const Field& f : fields)
      if (bits & f.bit) elt_set(elt, f.field, set ? 1 : 0);
  }
}

long change_flags(const FlagOp& op, MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  if (!record_guard(stream)) return 0;
  uint32_t user = 0;
  uint32_t bits = record_read_flag_list(stream, flags, &user) & 0xffff;
  if (!bits) {
    mm_report((std::string(op.illegal_flags) + (flags ? flags : "")).c_str(), MM_INFO);
    return 0;
  }
  char* converted = nullptr;
  if (!record_msgno_sequence(stream, &sequence, options, &converted)) return 0;
  long result = 0;
  if (!sequence || !mail_select_sequence(stream, sequence)) {
    mm_report((std::string(op.illegal_sequence) + (sequence ? sequence : "")).c_str(), MM_INFO);
  } else {
    record_write_op(stream, op.name, 2);
    record_write_sequence_arg(stream, sequence);
    record_write_string_arg(stream, flags);
    if (record_end_op(stream)) {
      apply(stream, bits, op.set);
      mm_report((std::string(op.done) + sequence + ", flag = " + flags).c_str(), MM_INFO);
      result = 1;
    }
  }
  os_free(&converted);
  return result;
}

}  // namespace

uint32_t record_read_flag_list(MAIL_STREAM* stream, const char* flags, uint32_t* user_flags, bool quiet) {
  uint32_t ignored = 0;
  uint32_t* mask = user_flags ? user_flags : &ignored;
  *mask = 0;
  if (!flags || !*flags) return 0;
  std::string text = flags;
  bool opens = text.front() == '(';
  bool closes = text.back() == ')';
  if (opens != closes) {
    if (!quiet) mm_report("Bad flag list", MM_ERROR);
    return 0;
  }
  if (opens) text = text.substr(1, text.size() - 2);
  text = upper(text.c_str());
  uint32_t bits = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (system_word(word, &bits) || user_word(stream, word, mask)) continue;
    if (!quiet) mm_report(("Unknown flag: " + word.substr(0, 80)).c_str(), MM_ERROR);
  }
  return bits;
}

long record_setflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(op_setflag, stream, sequence, flags, options);
}

long record_clearflag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(op_clearflag, stream, sequence, flags, options);
}

long record_set1flag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(op_set1flag, stream, sequence, flags, options);
}

long record_clear1flag(MAIL_STREAM* stream, const char* sequence, const char* flags, long options) {
  return change_flags(op_clear1flag, stream, sequence, flags, options);
}

void record_show_recorded_flags(MAIL_STREAM* stream) {
  RECORD_LOCAL* local = record_local(stream);
  FILE* file = local && !local->path.empty() ? std::fopen(local->path.c_str(), "r") : nullptr;
  if (!file) return;
  std::string line;
  // The record word, the date, the checksum sum and size and the UID validity come first.
  bool header = true;
  for (int i = 0; i < 5 && header; ++i) header = playback_read_line(file, line) == 1;
  PLAYBACK_RECORD* records = nullptr;
  if (header && playback_read_records(stream, file, &records, line, 0, nullptr)) {
    for (const PLAYBACK_RECORD* r = records; r; r = r->next) {
      const FlagOp* op = nullptr;
      for (const FlagOp* candidate : {&op_setflag, &op_set1flag, &op_clearflag, &op_clear1flag})
        if (std::strcmp(r->name, candidate->name) == 0) op = candidate;
      const PLAYBACK_ARGUMENT* sequence = r->arguments;
      if (!op || !sequence || !sequence->next) continue;
      uint32_t user = 0;
      // Whatever was wrong with the list was reported when it was recorded.
      uint32_t bits = record_read_flag_list(stream, sequence->next->value, &user, true) & 0xffff;
      // The numbers are the cache's own: nothing is expunged while recording. A record that a
      // cache's match to a smaller mailbox named by UID names its messages by UID alone.
      if (!bits) continue;
      const bool by_uid = (sequence->options & PLAYBACK_UID) != 0;
      const int selected =
          by_uid ? mail_select_uid_sequence(stream, sequence->value) : mail_select_sequence(stream, sequence->value);
      if (selected) apply(stream, bits, op->set);
    }
  }
  playback_free_records(&records);
  std::fclose(file);
}
