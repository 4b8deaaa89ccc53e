// Reading a recording file: the header, its checks, and the records with their arguments.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/core/stored_mailbox_name.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/record_value.h"
#include "mailaccess/os/os.h"

namespace {

const char* const kFailTexts[] = {
    "137 IMAP4: Unknown playback error",
    "137 IMAP4: Could not open recording file",
    "137 IMAP4: Replay aborted: Unexpected EOF for recording",
    "137 IMAP4: Replay aborted: Illegal record file format",
    "144 IMAP4: Replay aborted: Mailbox is read only",
};

// How many arguments of which kinds each operation takes, by operation code.
struct OPERATION_SHAPE {
  long count;
  int kinds[PLAYBACK_MAX_ARGUMENTS];
  unsigned mailboxes = 0;  // bit i: argument i names a mailbox, kept in its stored form
};
const OPERATION_SHAPE kShapes[] = {
    {2, {PLAYBACK_SEQUENCE, PLAYBACK_STRING}},       // setflag
    {2, {PLAYBACK_SEQUENCE, PLAYBACK_STRING}},       // clearflag
    {2, {PLAYBACK_SEQUENCE, PLAYBACK_STRING}, 2},    // copy
    {1, {PLAYBACK_STRING, 0}, 1},                    // create
    {1, {PLAYBACK_STRING, 0}, 1},                    // delete
    {2, {PLAYBACK_SEQUENCE, PLAYBACK_STRING}},       // set1flag
    {2, {PLAYBACK_SEQUENCE, PLAYBACK_STRING}},       // clear1flag
    {2, {PLAYBACK_STRING, PLAYBACK_STRING}, 3},      // rename
    {1, {PLAYBACK_STRING, 0}},                       // the note "played"
    {2, {PLAYBACK_STRING, PLAYBACK_STRING}},         // the note "sent"
};

// A decimal number, optionally signed, and nothing else; the writer prints unsigned words with
// "%d" too, so a negative value is taken modulo 2^32.
bool read_number(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 20) return false;
  std::size_t i = (text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  uint64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + uint64_t(text[i] - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  *value = text[0] == '-' ? uint32_t(0u - uint32_t(n)) : uint32_t(n);
  return true;
}

// The number of messages a message-number sequence names, or 0 when it does not parse.
uint64_t messages_named(MAIL_STREAM* stream, const char* sequence) {
  std::vector<SEQUENCE_ITEM> items;
  SEQUENCE_STAR star = [stream](uint32_t& value) {
    value = stream->nmsgs;
    return value != 0;
  };
  if (!mail_read_sequence(sequence, stream->nmsgs ? stream->nmsgs : 1, star, mail_msgno_sequence_texts, items))
    return 0;
  uint64_t total = 0;
  for (const SEQUENCE_ITEM& item : items) total += uint64_t(item.high()) - item.low() + 1;
  return total;
}

// Reads the value of a sequence argument as a UID set from the cache as it is → true; false when
// the sequence does not parse. *unknown counts messages left out without a known UID.
bool convert_to_uids(MAIL_STREAM* stream, std::string& value, uint32_t* unknown) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint64_t named = 0, known = 0;
  if (mail_read_msgno_ranges(stream, value.c_str(), ranges)) {
    for (const auto& [low, high] : ranges) named += uint64_t(high) - low + 1;
    // Never asks the server: its numbers are not the ones the recording was made with.
    char* uids = mail_uid_set_from_msgno_ranges(stream, ranges, &known);
    value = uids ? uids : "";
    os_free(&uids);
  } else {
    named = messages_named(stream, value.c_str());  // parses, but names no message held
    value.clear();
  }
  if (named == 0) return false;
  if (named > known && unknown) *unknown += uint32_t(std::min<uint64_t>(named - known, UINT32_MAX));
  return true;
}

PLAYBACK_ARGUMENT* append_argument(PLAYBACK_RECORD* record) {
  auto* arg = static_cast<PLAYBACK_ARGUMENT*>(os_alloc(sizeof(PLAYBACK_ARGUMENT)));
  *arg = PLAYBACK_ARGUMENT{};
  PLAYBACK_ARGUMENT** tail = &record->arguments;
  while (*tail) tail = &(*tail)->next;
  *tail = arg;
  return arg;
}

}  // namespace

int playback_argument_kind(const char* word) {
  if (!word) return -1;
  if (std::strcmp(word, "string") == 0) return PLAYBACK_STRING;
  if (std::strcmp(word, "sequence") == 0) return PLAYBACK_SEQUENCE;
  if (std::strcmp(word, "uids") == 0) return PLAYBACK_UID_SET;
  return -1;
}

int playback_operation_code(const char* word) {
  static const char* const names[] = {"setflag", "clearflag", "copy", "create",
                                      "delete", "set1flag", "clear1flag", "rename"};
  if (!word) return -1;
  for (int i = 0; i < 8; ++i)
    if (std::strcmp(word, names[i]) == 0) return i;
  return -1;
}

int playback_note_code(const char* word) {
  if (!word) return -1;
  if (std::strcmp(word, "played") == 0) return PLAYBACK_NOTE_PLAYED;
  if (std::strcmp(word, "sent") == 0) return PLAYBACK_NOTE_SENT;
  return -1;
}

int playback_read_line(FILE* file, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::getc(file)) != EOF && c != '\n') {
    if (line.size() >= PLAYBACK_MAX_LINE) return -1;
    line.push_back(char(c));
  }
  if (c == EOF) {
    if (line.empty()) {
      mm_report("Replay input: Unexpected EOF", MM_ERROR);
      return 0;
    }
    return -1;  // cut short: the writer ends every line
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 1;
}

void playback_fail(MAIL_STREAM* stream, int code, FILE* file, const std::string& path) {
  if (code < 0 || code > PLAYBACK_FAIL_READ_ONLY) code = PLAYBACK_UNKNOWN_ERROR;
  std::string text = kFailTexts[code];
  if (file) std::fclose(file);
  std::string kept = code == PLAYBACK_CANNOT_OPEN ? std::string() : playback_keep_aside(path);
  if (!kept.empty()) text += " (recorded changes kept in " + kept + ")";
  mm_report(text.c_str(), MM_ERROR);
  mm_numbered(stream, text.c_str());
}

int playback_read_header(MAIL_STREAM* stream, FILE* file, const std::string& path, int* server_was_imap4,
                         std::string& line) {
  int code = PLAYBACK_BAD_FORMAT;
  int got = playback_read_line(file, line);
  if (got == 1) {
    std::size_t colon = line.find(':');
    std::string word = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (colon != std::string::npos && line.compare(0, colon, "IMAP4V-KORBAN") == 0 &&
        (word == "IMAP4RECORD" || word == "IMAP2RECORD")) {
      *server_was_imap4 = word == "IMAP4RECORD" ? 1 : 0;
      got = playback_read_line(file, line);
      if (got == 1) {
        mm_report(("Replay: " + path + " ").c_str(), MM_INFO);
        mm_numbered(stream, "138 IMAP4: Playback started");
        mm_report(("Created on " + line).c_str(), MM_INFO);
        return 6;
      }
    }
  }
  if (got == 0) code = PLAYBACK_UNEXPECTED_EOF;
  playback_fail(stream, code, file, path);
  return 2;
}

int playback_lacks_records(FILE* file, std::string& line) {
  long at = std::ftell(file);
  if (at < 0) return 1;
  int lines = 0;
  // Not through playback_read_line: the end of the file is expected here.
  while (lines < 4) {
    int c = 0;
    std::size_t n = 0;
    while ((c = std::getc(file)) != EOF && c != '\n') ++n;
    if (c == EOF && n == 0) break;
    ++lines;
    if (c == EOF) break;
  }
  line.clear();
  if (std::fseek(file, at, SEEK_SET) != 0) return 1;
  return lines < 4 ? 1 : 0;
}

int playback_check_checksum(MAIL_STREAM* stream, FILE* file, std::string& line, const std::string& path) {
  uint32_t sum = 0;
  uint32_t size = 0;
  int got = playback_read_line(file, line);
  if (got == 1 && read_number(line, &sum)) got = playback_read_line(file, line);
  else if (got == 1) got = -1;
  if (got == 1 && !read_number(line, &size)) got = -1;
  if (got != 1) {
    playback_fail(stream, got == 0 ? PLAYBACK_UNEXPECTED_EOF : PLAYBACK_BAD_FORMAT, file, path);
    return -1;
  }
  long valid = (stream->driver && stream->driver->validchecksum) ? stream->driver->validchecksum(stream, sum, size) : 0;
  if (valid) mm_report("Checksum validated", MM_INFO);
  return valid ? 1 : 0;
}

int playback_check_uid_validity(MAIL_STREAM* stream, FILE* file, std::string& line, const std::string& path) {
  uint32_t validity = 0;
  int got = playback_read_line(file, line);
  if (got == 1 && !read_number(line, &validity)) got = -1;
  if (got != 1) {
    playback_fail(stream, got == 0 ? PLAYBACK_UNEXPECTED_EOF : PLAYBACK_BAD_FORMAT, file, path);
    return -1;
  }
  return validity == stream->uid_validity ? 1 : 0;
}

namespace {

// The body of playback_read_record; unknown_uids may be null.
int read_record(MAIL_STREAM* stream, FILE* file, PLAYBACK_RECORD** out, std::string& line, long options,
                uint32_t* unknown_uids) {
  *out = nullptr;
  int c = std::getc(file);
  if (c == EOF) return 3;
  std::ungetc(c, file);
  auto* record = static_cast<PLAYBACK_RECORD*>(os_alloc(sizeof(PLAYBACK_RECORD)));
  *record = PLAYBACK_RECORD{};
  record->start = std::ftell(file);
  record->end = -1;
  *out = record;
  if (playback_read_line(file, line) != 1) return 1;
  record->name = text_copy(line.c_str());
  int code = playback_operation_code(record->name);
  if (code < 0) code = playback_note_code(record->name);
  if (code < 0) return 1;
  const OPERATION_SHAPE& shape = kShapes[code];
  uint32_t count = 0;
  if (playback_read_line(file, line) != 1 || !read_number(line, &count) || line[0] == '-' ||
      long(count) != shape.count)
    return 1;
  for (long i = 0; i < shape.count; ++i) {
    PLAYBACK_ARGUMENT* arg = append_argument(record);
    if (playback_read_line(file, line) != 1) return 1;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 1;
    arg->kind = playback_argument_kind(line.substr(0, colon).c_str());
    // Named by UID already: it holds whatever the cache's numbering is now.
    const bool by_uid = arg->kind == PLAYBACK_UID_SET && shape.kinds[i] == PLAYBACK_SEQUENCE;
    if (by_uid) arg->kind = PLAYBACK_SEQUENCE;
    if (arg->kind != shape.kinds[i]) return 1;
    std::string value = record_decode_value(std::string_view(line).substr(colon + 1));
    if (value.empty() || value.find('\0') != std::string::npos) return 1;
    // A copy's target may name a mailbox of the stream's server without the server part.
    if (shape.mailboxes & (1u << i))
      value = code == 2 ? mail_copy_target_of_stored(value) : mail_mailbox_name_of_stored(value);
    if (!by_uid && arg->kind == PLAYBACK_SEQUENCE && (options & PLAYBACK_TO_UIDS) &&
        !convert_to_uids(stream, value, unknown_uids))
      return 1;
    arg->value = text_copy(value.c_str());
    arg->options = by_uid ? options | PLAYBACK_UID : options;
  }
  // The separator: an empty line. Anything else means the count and the arguments disagree.
  if (playback_read_line(file, line) != 1 || !line.empty()) return 1;
  record->end = std::ftell(file);
  return code >= PLAYBACK_NOTE_PLAYED ? 4 : 2;
}

// "start-end" or "start" → the numbers; false for anything else.
bool read_span(const char* text, long* start, long* end) {
  std::string s = text ? text : "";
  std::size_t dash = s.find('-');
  uint32_t a = 0, b = 0;
  if (s.empty() || s[0] == '-' || !read_number(s.substr(0, dash), &a)) return false;
  if (dash == std::string::npos) b = a;
  else if (dash + 1 >= s.size() || s[dash + 1] == '-' || !read_number(s.substr(dash + 1), &b)) return false;
  if (b < a) return false;
  *start = long(a);
  *end = long(b);
  return true;
}

// Marks the records a note names → false when the note does not parse. A note naming no record
// read (a file rewritten since, or one edited by hand) changes nothing.
bool apply_note(PLAYBACK_RECORD* records, const PLAYBACK_RECORD* note) {
  const PLAYBACK_ARGUMENT* a = note->arguments;
  long start = 0, end = 0;
  if (!a || !read_span(a->value, &start, &end)) return false;
  if (playback_note_code(note->name) == PLAYBACK_NOTE_PLAYED) {
    for (PLAYBACK_RECORD* r = records; r; r = r->next)
      if (r->start >= start && r->start < end) r->state = PLAYBACK_LANDED;
    return true;
  }
  uint32_t uidnext = 0;
  if (!a->next || !a->next->value || a->next->value[0] == '-' || !read_number(a->next->value, &uidnext))
    return false;
  for (PLAYBACK_RECORD* r = records; r; r = r->next)
    if (r->start == start && r->state == PLAYBACK_FRESH) {
      r->state = PLAYBACK_IN_DOUBT;
      r->uidnext = uidnext;
    }
  return true;
}

}  // namespace

int playback_read_record(MAIL_STREAM* stream, FILE* file, PLAYBACK_RECORD** record, std::string& line,
                         long options) {
  return read_record(stream, file, record, line, options, nullptr);
}

int playback_read_records(MAIL_STREAM* stream, FILE* file, PLAYBACK_RECORD** records, std::string& line,
                          long options, uint32_t* unknown_uids) {
  *records = nullptr;
  PLAYBACK_RECORD** tail = records;
  for (;;) {
    PLAYBACK_RECORD* record = nullptr;
    int got = read_record(stream, file, &record, line, options, unknown_uids);
    if (got == 3) return 1;
    // A note always follows the records it names.
    if (got == 4 && apply_note(*records, record)) {
      playback_free_record(&record);
      continue;
    }
    if (got != 2) {
      playback_free_record(&record);
      playback_free_records(records);
      return 0;
    }
    *tail = record;
    tail = &record->next;
  }
}

namespace {

// A flag record's operation without its single-flag form, and its flags in one spelling:
// "set \SEEN"; empty for any other record.
std::string flag_change_of(const PLAYBACK_RECORD* r) {
  const std::string name = r->name ? r->name : "";
  const char* kind = name == "setflag" || name == "set1flag"       ? "set"
                     : name == "clearflag" || name == "clear1flag" ? "clear"
                                                                   : nullptr;
  if (!kind) return {};
  std::string text = kind;
  for (const PLAYBACK_ARGUMENT* a = r->arguments; a; a = a->next) {
    text += ' ';
    for (const char* c = a->value ? a->value : ""; *c; ++c)
      if (*c != '(' && *c != ')') text += char(std::toupper(static_cast<unsigned char>(*c)));
  }
  return text;
}

}  // namespace

long playback_count_waiting(FILE* file) {
  std::string line;
  for (int i = 0; i < 5; ++i)
    if (playback_read_line(file, line) != 1) return 0;
  PLAYBACK_RECORD* records = nullptr;
  PLAYBACK_RECORD** tail = &records;
  long damaged = 0;
  for (;;) {
    PLAYBACK_RECORD* record = nullptr;
    int got = read_record(nullptr, file, &record, line, 0, nullptr);
    if (got == 3) break;
    if (got == 2) {
      *tail = record;
      tail = &record->next;
      continue;
    }
    bool note = got == 4 && apply_note(records, record);
    playback_free_record(&record);
    if (note) continue;
    // Cut off or damaged: it, and each block of lines after it, may be a change.
    damaged = 1;
    bool in_block = true;
    while (playback_read_line(file, line) > 0) {
      if (!in_block && !line.empty()) ++damaged;
      in_block = !line.empty();
    }
    break;
  }
  long waiting = damaged;
  // A flag change that repeats the one just before it changes nothing more: reading a message
  // records its seen mark at every fetch of its text.
  std::string previous;
  for (const PLAYBACK_RECORD* r = records; r; r = r->next) {
    const std::string change = r->state != PLAYBACK_LANDED ? flag_change_of(r) : std::string();
    if (r->state != PLAYBACK_LANDED && (change.empty() || change != previous)) ++waiting;
    previous = change;
  }
  playback_free_records(&records);
  return waiting;
}

void playback_free_record(PLAYBACK_RECORD** record) {
  if (!record || !*record) return;
  PLAYBACK_ARGUMENT* arg = (*record)->arguments;
  while (arg) {
    PLAYBACK_ARGUMENT* next = arg->next;
    os_free(&arg->value);
    os_free(&arg);
    arg = next;
  }
  os_free(&(*record)->name);
  os_free(record);
}

void playback_free_records(PLAYBACK_RECORD** records) {
  if (!records) return;
  PLAYBACK_RECORD* record = *records;
  while (record) {
    PLAYBACK_RECORD* next = record->next;
    playback_free_record(&record);
    record = next;
  }
  *records = nullptr;
}
