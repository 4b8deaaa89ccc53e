// Replaying records through the stream's driver, on the message-number and the UID path.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mailaccess/core/callbacks.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/sequence.h"
#include "mailaccess/offline/playback.h"
#include "mailaccess/offline/playback_set_union.h"
#include "mailaccess/os/os.h"

namespace {

enum : int { OP_SETFLAG, OP_CLEARFLAG, OP_COPY, OP_CREATE, OP_DELETE, OP_SET1FLAG, OP_CLEAR1FLAG, OP_RENAME };

// A joined set is sent on one command line; servers bound their lines (Dovecot at 64 KB).
constexpr std::size_t kMaxJoinedSet = 8000;

const char* value_of(const PLAYBACK_ARGUMENT* arg) {
  return arg && arg->value ? arg->value : "";
}

std::string format_replay(const char* what, const char* sequence, const char* text) {
  std::string seq(sequence);
  if (seq.size() > 950) seq.resize(950);
  return std::string("Replay ") + what + " " + seq + "..., " + text;
}

bool joins_flags(int code) {
  return code == OP_SETFLAG || code == OP_CLEARFLAG || code == OP_SET1FLAG || code == OP_CLEAR1FLAG;
}

// Whether next changes the same flags of other messages in the same way as record.
bool same_change(const PLAYBACK_RECORD* record, const PLAYBACK_RECORD* next) {
  if (!next || std::string(record->name) != next->name) return false;
  const PLAYBACK_ARGUMENT* a = record->arguments;
  const PLAYBACK_ARGUMENT* b = next->arguments;
  if (!a || !b || !a->next || !b->next) return false;
  return (a->options & PLAYBACK_UID) == (b->options & PLAYBACK_UID) &&
         std::string(value_of(a->next)) == value_of(b->next);
}

// A record as the reports name it: its operation and its arguments, a long set cut short.
std::string record_text(const PLAYBACK_RECORD* record) {
  const PLAYBACK_ARGUMENT* a = record->arguments;
  std::string first = value_of(a);
  if (first.size() > 200) first = first.substr(0, 200) + "...";
  std::string text = std::string(record->name) + " " + first;
  if (a && a->next) text += std::string(", ") + value_of(a->next);
  return text;
}

void report_refused(const PLAYBACK_RECORD* record, uint32_t records) {
  std::string text = "Replay: the server refused " + record_text(record);
  if (records > 1) text += " (" + std::to_string(records) + " recorded changes)";
  mm_report(text.c_str(), MM_ERROR);
}

// Parts a flag text into its standard flags ("\\Seen") and its keywords → true when it has both.
bool mixed_flags(const char* text, std::string& standard, std::string& keywords) {
  standard.clear();
  keywords.clear();
  std::string word;
  auto take = [&]() {
    if (word.empty()) return;
    std::string& to = word[0] == '\\' ? standard : keywords;
    if (!to.empty()) to += ' ';
    to += word;
    word.clear();
  };
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' || *p == '(' || *p == ')') take();
    else word += *p;
  }
  take();
  return !standard.empty() && !keywords.empty();
}

// A flag change the server refused whole is tried again as its standard flags and its keywords
// apart: a keyword the server cannot store must not take the standard flags down with it.
long replay_flags_apart(MAIL_STREAM* stream, long (*change)(MAIL_STREAM*, const char*, const char*, long),
                        const char* sequence, const char* flags, long options) {
  std::string standard, keywords;
  if (!change || !mixed_flags(flags, standard, keywords)) return 0;
  long standard_done = change(stream, sequence, standard.c_str(), options);
  long keywords_done = change(stream, sequence, keywords.c_str(), options);
  if (standard_done && !keywords_done) {
    std::string seq = sequence;
    if (seq.size() > 200) seq = seq.substr(0, 200) + "...";
    mm_report(("Replay: the server would not store the keywords " + keywords + " of " + seq + "; its flags " +
               standard + " were stored without them")
                  .c_str(),
              MM_WARNING);
  }
  return standard_done && keywords_done;
}

}  // namespace

bool playback_link_alive(MAIL_STREAM* stream) {
  MAIL_DRIVER* d = stream ? stream->driver : nullptr;
  return d && d->ping && d->ping(stream);
}

int playback_block(MAIL_STREAM* stream, PLAYBACK_RECORD* record, std::string& buffer) {
  int code = playback_operation_code(record->name);
  const PLAYBACK_ARGUMENT* a = record->arguments;
  const char* first = value_of(a);
  const char* second = a ? value_of(a->next) : "";
  long options = a ? (a->options & PLAYBACK_UID) : 0;
  MAIL_DRIVER* d = stream->driver;
  long done = 0;
  switch (code) {
    case OP_SETFLAG:
    case OP_SET1FLAG:
      buffer = format_replay("setflag", first, second);
      mm_report(buffer.c_str(), MM_INFO);
      if (code == OP_SETFLAG && d && d->setflag) done = d->setflag(stream, first, second, options);
      if (code == OP_SETFLAG && d && !done) done = replay_flags_apart(stream, d->setflag, first, second, options);
      if (code == OP_SET1FLAG && d && d->set1flag) done = d->set1flag(stream, first, second, options);
      break;
    case OP_CLEARFLAG:
    case OP_CLEAR1FLAG:
      buffer = format_replay("clearflag", first, second);
      mm_report(buffer.c_str(), MM_INFO);
      if (code == OP_CLEARFLAG && d && d->clearflag) done = d->clearflag(stream, first, second, options);
      if (code == OP_CLEARFLAG && d && !done) done = replay_flags_apart(stream, d->clearflag, first, second, options);
      if (code == OP_CLEAR1FLAG && d && d->clear1flag) done = d->clear1flag(stream, first, second, options);
      break;
    case OP_COPY:
      buffer = format_replay("copy", first, second);
      mm_report(buffer.c_str(), MM_INFO);
      if (d && d->copy) done = d->copy(stream, first, second, options);
      break;
    case OP_CREATE:
      buffer = std::string("Replay create ") + first + " ";
      mm_report(buffer.c_str(), MM_INFO);
      if (d && d->create) done = d->create(stream, first);
      break;
    case OP_DELETE:
      buffer = std::string("Replay delete ") + first + " ";
      mm_report(buffer.c_str(), MM_INFO);
      if (d && d->remove) done = d->remove(stream, first);
      break;
    case OP_RENAME:
      buffer = std::string("Replay rename ") + first + " to " + second + " ";
      mm_report(buffer.c_str(), MM_INFO);
      if (d && d->rename) done = d->rename(stream, first, second);
      break;
    default:
      buffer = std::string("playback_block: illegal function: ") + (record->name ? record->name : "");
      mm_report(buffer.c_str(), MM_INFO);
      return -1;
  }
  return done ? 1 : 0;
}

std::string playback_merge_sets(const std::string& a, const std::string& b) {
  PlaybackSetUnion sets;
  return sets.add(a) && sets.add(b) ? sets.text() : std::string();
}

namespace {

// Keeps a record that did not land for another replay: what landed would happen twice.
void keep_records(PLAYBACK_RECORD* from, PLAYBACK_RECORD* to, PLAYBACK_TALLY* tally) {
  tally->keep = true;
  for (PLAYBACK_RECORD* r = from; r != to; r = r->next) {
    if (r->start < 0 || r->end < r->start) tally->whole = true;
    else tally->refused_spans.emplace_back(r->start, r->end);
  }
}

void note_link_lost(PLAYBACK_TALLY* tally) {
  tally->link_lost = true;
  mm_report("Replay: the connection to the server was lost; the rest is played back at the next Connect", MM_ERROR);
}

// A command that failed on a dead connection was not refused: it and the rest wait in place.
bool lost_link(MAIL_STREAM* stream, PLAYBACK_TALLY* tally) {
  if (playback_link_alive(stream)) return false;
  note_link_lost(tally);
  return true;
}

void stop_replay(PLAYBACK_TALLY* tally) {
  tally->stopped = true;
  mm_report(("Replay: could not note the replay's progress in " +
             (tally->progress ? tally->progress->path : std::string()) + "; the rest is not sent")
                .c_str(),
            MM_ERROR);
}

// A record whose command went out in a replay cut off before its answer → true when it is done
// with: it had landed (noted so now), or it is kept because the server cannot tell.
bool settle_in_doubt(MAIL_STREAM* stream, PLAYBACK_RECORD* record, PLAYBACK_TALLY* tally) {
  int landed = playback_landed(stream, record);
  if (landed == 0) return false;
  if (landed < 0 && lost_link(stream, tally)) return true;  // asked again at the next replay
  if (landed > 0) {
    mm_report(("Replay: " + record_text(record) + " had landed before the last replay was cut off").c_str(),
              MM_INFO);
    ++tally->resumed;
    if (!playback_note_played(tally->progress, record->start, record->end)) stop_replay(tally);
    return true;
  }
  mm_report(("Replay: the server cannot tell whether " + record_text(record) +
             " landed before the last replay was cut off; it is kept, not sent again")
                .c_str(),
            MM_ERROR);
  ++tally->doubtful;
  keep_records(record, record->next, tally);
  return true;
}

}  // namespace

void playback_replay_list(MAIL_STREAM* stream, PLAYBACK_RECORD* records, PLAYBACK_TALLY* tally) {
  std::string buffer;
  for (PLAYBACK_RECORD* record = records; record && !tally->stopped && !tally->link_lost;) {
    PLAYBACK_RECORD* next = record->next;
    const PLAYBACK_ARGUMENT* first = record->arguments;
    if (record->state == PLAYBACK_LANDED) {
      ++tally->resumed;
      record = next;
      continue;
    }
    if (first && first->kind == PLAYBACK_SEQUENCE && !*value_of(first)) {
      record = next;  // none of its messages has a known UID: counted when it was read
      continue;
    }
    int code = playback_operation_code(record->name);
    if (!joins_flags(code)) {
      if (record->state == PLAYBACK_IN_DOUBT && settle_in_doubt(stream, record, tally)) {
        record = next;
        continue;
      }
      if (tally->link_lost) break;
      // Noted before it goes out: after a crash the next replay asks before sending it again.
      uint32_t uidnext = code == OP_COPY && tally->progress
                             ? playback_target_uidnext(stream, value_of(first ? first->next : nullptr))
                             : 0;
      // Unknown because the link is gone, it would leave the copy in doubt for good.
      if (code == OP_COPY && tally->progress && !uidnext && lost_link(stream, tally)) break;
      if (!playback_note_sent(tally->progress, record->start, uidnext)) {
        stop_replay(tally);
        break;
      }
    }
    uint32_t joined = 1;
    PLAYBACK_RECORD* last = record;
    int answer = 0;
    PlaybackSetUnion sets;
    if (joins_flags(code) && same_change(record, next) && next->state != PLAYBACK_LANDED &&
        sets.add(value_of(record->arguments))) {
      std::string set = value_of(record->arguments);
      while (same_change(record, next) && next->state != PLAYBACK_LANDED &&
             (joined == 1 ? set.size() : sets.text_size()) < kMaxJoinedSet && sets.add(value_of(next->arguments))) {
        ++joined;
        last = next;
        next = next->next;
      }
      if (joined > 1) set = sets.text();
      // A record of the same shape carrying the union; the values stay owned by the list.
      PLAYBACK_ARGUMENT flag = *record->arguments->next;
      flag.next = nullptr;
      PLAYBACK_ARGUMENT seq = *record->arguments;
      seq.value = const_cast<char*>(set.c_str());
      seq.next = &flag;
      PLAYBACK_RECORD batch{record->name, &seq, nullptr, -1, -1, PLAYBACK_FRESH, 0};
      answer = playback_block(stream, &batch, buffer);
    } else {
      answer = playback_block(stream, record, buffer);
    }
    ++tally->commands;
    if (answer == 0 && lost_link(stream, tally)) break;
    tally->records += joined;
    if (answer == 0) {
      tally->refused += joined;
      report_refused(record, joined);
      keep_records(record, next, tally);
    } else if (!playback_note_played(tally->progress, record->start, last->end)) {
      stop_replay(tally);
    }
    record = next;
  }
}

long playback_replay_msgnos(MAIL_STREAM* stream, FILE* file, int checksum_valid, int header_good,
                            std::string& line, PLAYBACK_TALLY* tally) {
  bool nothing = playback_lacks_records(file, line) || !header_good;
  if (!checksum_valid) {
    if (nothing) return PLAYBACK_CACHE_SYNC;
    tally->keep = tally->whole = true;  // the recorded numbers no longer apply
    return PLAYBACK_MAILBOX_CHANGED;
  }
  if (nothing) return PLAYBACK_EMPTY;
  PLAYBACK_RECORD* records = nullptr;
  tally->records_start = std::ftell(file);
  if (!playback_read_records(stream, file, &records, line, 0, nullptr)) {
    mm_report("Replay: Bad file format encounterd", MM_ERROR);
    tally->keep = tally->whole = true;
    return PLAYBACK_LOCAL_ERROR;
  }
  playback_replay_list(stream, records, tally);
  playback_free_records(&records);
  return PLAYBACK_REPLAYED;
}

long playback_replay_uids(MAIL_STREAM* stream, FILE** reading, int checksum_valid, int uid_validity_equal,
                          int header_good, std::string& line, PLAYBACK_TALLY* tally) {
  FILE* file = *reading;
  bool records = !playback_lacks_records(file, line) && header_good;
  if (!uid_validity_equal) {
    if (!records) return PLAYBACK_CACHE_SYNC;
    tally->keep = tally->whole = true;
    return PLAYBACK_MAILBOX_CHANGED;
  }
  PLAYBACK_RECORD* list = nullptr;
  if (records) {
    uint32_t unknown = 0;
    tally->records_start = std::ftell(file);
    // The recorded numbers are those of the cache at disconnection, before any resynchronisation.
    auto read = [&] {
      uint32_t count = stream->nmsgs;
      stream->nmsgs = stream->checkpoint_nmsgs;
      unknown = 0;
      int got = playback_read_records(stream, file, &list, line, PLAYBACK_UID | PLAYBACK_TO_UIDS, &unknown);
      stream->nmsgs = count;
      return got;
    };
    int good = read();
    // Messages never listed before the connection was lost have no UID: the server may tell them.
    if (good && unknown && playback_learn_missing_uids(stream, checksum_valid)) {
      playback_free_records(&list);
      good = std::fseek(file, tally->records_start, SEEK_SET) == 0 && read();
    }
    if (!good) {
      mm_report("Replay: Local record file broken", MM_ERROR);
      tally->keep = tally->whole = true;
      return PLAYBACK_LOCAL_ERROR;
    }
    if (unknown) {
      std::string text = "Replay: " + std::to_string(unknown) +
                         " recorded messages have no known UID; their changes are left out";
      mm_report(text.c_str(), MM_ERROR);
      tally->unknown += unknown;
      tally->keep = tally->whole = true;
    }
  }
  long result = PLAYBACK_REPLAYED;
  // Room for the notes is proved before the cache is matched or anything sent: on a full disk
  // the replay stops here, with the cache numbered as the records are. The note names no record.
  if (list && tally->progress && !playback_note_played(tally->progress, 0, 0)) {
    stop_replay(tally);
    playback_free_records(&list);
    return PLAYBACK_REPLAYED;
  }
  if (!checksum_valid) {
    mm_report("Replay: Synchronizing the cache ...", MM_WARNING);
    mm_numbered(stream, "140 IMAP4: Synchronizing the cache");
    uint32_t gone = 0;
    const int synced = playback_sync_cache(stream, &gone);
    if (synced < 0) {
      // Nothing was sent: the whole recording waits in place for the next Connect.
      note_link_lost(tally);
      playback_free_records(&list);
      return PLAYBACK_REPLAYED;
    }
    result = synced ? PLAYBACK_REPLAYED : PLAYBACK_CACHE_SYNC;
    // The cache is numbered as the server's mailbox now, the records as it was: a replay cut
    // off from here leaves them for a recording that goes on in the new numbering.
    if (gone && list && !tally->unknown && !playback_name_by_uids(reading, list, tally))
      mm_report(("Replay: could not name the recorded messages in " + tally->path + " by UID").c_str(), MM_WARNING);
  }
  if (list) {
    bool silent = stream_flag(stream, STREAM_SILENT);
    if (result == PLAYBACK_CACHE_SYNC) stream_set_flag(stream, STREAM_SILENT, true);
    playback_replay_list(stream, list, tally);
    playback_free_records(&list);
    stream_set_flag(stream, STREAM_SILENT, silent);
  }
  return result;
}
