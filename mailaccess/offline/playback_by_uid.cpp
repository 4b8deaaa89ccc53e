// Rewriting a recording so that its records name their messages by UID: once the cache is
// matched to a mailbox that lost messages, the numbers it was recorded with name other messages.

#include <cstdio>
#include <string>
#include <vector>

#include "mailaccess/offline/playback.h"
#include "mailaccess/os/commit.h"
#include "mailaccess/offline/record_value.h"

namespace {

// The bytes [start, end) of file → false when they cannot all be read.
bool read_span(FILE* file, long start, long end, std::string& bytes) {
  if (start < 0 || end < start || std::fseek(file, start, SEEK_SET) != 0) return false;
  bytes.assign(std::size_t(end - start), '\0');
  return bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The record's text with its first argument line, a message sequence, named by the UIDs it holds.
bool record_by_uid(const std::string& bytes, const PLAYBACK_ARGUMENT* first, std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) return false;
    lines.push_back(bytes.substr(at, lf - at));
    at = lf + 1;
  }
  // name, count, the arguments, the empty line
  if (lines.size() < 4 || !first || !first->value || !*first->value) return false;
  lines[2] = "uids:" + record_encode_value(first->value);
  text.clear();
  for (const std::string& line : lines) text += line + "\n";
  return true;
}

}  // namespace

bool playback_name_by_uids(FILE** reading, PLAYBACK_RECORD* list, PLAYBACK_TALLY* tally) {
  FILE* file = reading ? *reading : nullptr;
  if (!file || tally->path.empty() || tally->records_start < 0) return false;
  const std::string temporary = tally->path + ".uids";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) return false;
  std::string header;
  bool ok = read_span(file, 0, tally->records_start, header) &&
            std::fwrite(header.data(), 1, header.size(), out) == header.size();
  struct PLACE {
    PLAYBACK_RECORD* record;
    long start, end;
  };
  std::vector<PLACE> places;
  long offset = tally->records_start;
  std::string bytes, text;
  for (PLAYBACK_RECORD* r = list; ok && r; r = r->next) {
    if (r->state == PLAYBACK_LANDED) continue;  // never sent again: it need not be kept
    const PLAYBACK_ARGUMENT* first = r->arguments;
    ok = read_span(file, r->start, r->end, bytes);
    if (ok && first && first->kind == PLAYBACK_SEQUENCE) ok = record_by_uid(bytes, first, text);
    else text = bytes;
    if (!ok) break;
    const long start = offset;
    const long end = start + long(text.size());
    // A record in doubt ends before its note.
    if (r->state == PLAYBACK_IN_DOUBT) text += playback_sent_note_text(start, r->uidnext);
    ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    places.push_back({r, start, end});
    offset += long(text.size());
  }
  ok = std::fflush(out) == 0 && os_commit_file(fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  FILE* again = ok ? std::fopen(temporary.c_str(), "r") : nullptr;
  if (again) ok = std::rename(temporary.c_str(), tally->path.c_str()) == 0;
  if (!again || !ok) {
    if (again) std::fclose(again);
    std::remove(temporary.c_str());
    return false;
  }
  std::fclose(file);
  *reading = again;
  for (const PLACE& place : places) {
    place.record->start = place.start;
    place.record->end = place.end;
  }
  // The notes and any later reading go to the new file.
  if (tally->progress) {
    playback_progress_close(tally->progress);
    playback_progress_open(tally->progress, tally->path);
  }
  return true;
}
