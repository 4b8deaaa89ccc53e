// Putting a mailbox right after a writer of this program was killed: the backup
// of a rewrite in place that never finished is put back, an append cut off
// half-way is cut back to where it began, and the temporary copies that older
// versions' rewrites left are removed. All run whenever the write lock is
// taken, since whoever made them held that lock until they were done.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "mailaccess/drivers/berkeley/berkeley_hash.h"
#include "mailaccess/os/commit.h"

namespace {

uint64_t note_hash(const char* data, std::size_t size) {
  BERKELEY_HASH hash;
  hash.add(data, size);
  return hash.value();
}

constexpr std::size_t kHeadLimit = 512;    // what of a piece's start the note holds as it is
constexpr std::size_t kBlock = 65536;      // a piece's start is checked a block at a time
constexpr std::size_t kNoteLimit = 64 << 20;  // a larger note is no note of ours

// One piece (message) of an unfinished append as its note describes it.
struct NotePiece {
  uint64_t length = 0;
  uint64_t hash = 0;
  std::string head;  // the piece's first bytes, up to and with its From line
  std::vector<uint64_t> blocks;  // hashes of its whole blocks
};

struct Note {
  uint64_t before = 0;
  bool described = false;  // false: an older note that gives only the size
  std::vector<NotePiece> pieces;
};

bool read_all(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, std::size_t(n));
    if (out->size() > kNoteLimit) return false;
  }
}

bool read_hex(const char*& at, const char* end, std::string* bytes) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  while (at + 1 < end && digit(at[0]) >= 0 && digit(at[1]) >= 0) {
    bytes->push_back(char(digit(at[0]) * 16 + digit(at[1])));
    at += 2;
  }
  return at == end || *at == '\n' || *at == ' ';
}

bool read_number(const char*& at, const char* end, uint64_t* value, int base = 10) {
  while (at < end && *at == ' ') ++at;
  char* stop = nullptr;
  if (at == end || !std::isxdigit(static_cast<unsigned char>(*at))) return false;
  errno = 0;
  *value = std::strtoull(at, &stop, base);
  if (errno || stop == at) return false;
  at = stop;
  return true;
}

// The note of an unfinished append; false when there is none or it cannot be read whole.
bool read_note(const std::string& name, Note* note) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  bool ok = read_all(fd, &text);
  ::close(fd);
  const char* at = text.data();
  const char* end = at + text.size();
  if (!ok || !read_number(at, end, &note->before)) return false;
  // An older note gives the size alone; ours says that the pieces follow.
  note->described = text.compare(std::size_t(at - text.data()), 8, " pieces\n") == 0;
  if (note->described) at += 7;
  if (at == end || *at != '\n') return false;
  ++at;
  // Then one line a piece: its length, its hash and its head in hex. A line
  // cut off by a kill describes a piece that was never written.
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
    if (!lf) break;
    NotePiece piece;
    if (!read_number(at, lf, &piece.length) || !read_number(at, lf, &piece.hash, 16) || at == lf || *at++ != ' ' ||
        !read_hex(at, lf, &piece.head) || piece.head.size() > piece.length)
      return false;
    for (uint64_t block = 0; at < lf; piece.blocks.push_back(block))
      if (!read_number(at, lf, &block, 16)) return false;
    if (piece.blocks.size() != piece.length / kBlock) return false;
    note->pieces.push_back(std::move(piece));
    at = lf + 1;
  }
  return true;
}

// The file's bytes from offset on, a piece at a time.
class FileReader {
 public:
  FileReader(int fd, uint64_t offset, uint64_t end) : fd_(fd), at_(offset), end_(end) {}
  uint64_t left() const { return end_ - at_; }
  uint64_t position() const { return at_; }
  // Reads up to size bytes → false on a read error.
  bool read(std::size_t size, std::string* out) {
    out->resize(std::size_t(std::min<uint64_t>(size, left())));
    std::size_t done = 0;
    while (done < out->size()) {
      ssize_t n = ::pread(fd_, out->data() + done, out->size() - done, off_t(at_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += std::size_t(n);
    }
    at_ += done;
    return true;
  }

 private:
  int fd_;
  uint64_t at_;
  uint64_t end_;
};

// Whether the rest of the file holds only the start of the piece: its head
// as noted, its whole blocks as their hashes say, and in what is left of it no
// "From ": another program's mail begins with one, even where it does not
// start a line of its own.
bool is_start_of(FileReader& file, const NotePiece& piece) {
  std::string bytes;
  if (!file.read(piece.head.size(), &bytes) || piece.head.compare(0, bytes.size(), bytes) != 0) return false;
  std::size_t block = 0;
  uint64_t head = piece.head.size();
  while (file.left() >= kBlock - (block == 0 ? head : 0) && block < piece.blocks.size()) {
    std::string part;
    if (!file.read(kBlock - (block == 0 ? head : 0), &part)) return false;
    std::string whole = block == 0 ? piece.head + part : part;
    if (note_hash(whole.data(), whole.size()) != piece.blocks[block]) return false;
    ++block;
  }
  // Under a block is left: nothing larger than that is read.
  if (!file.read(kBlock, &bytes)) return false;
  return file.left() == 0 && bytes.find("From ") == std::string::npos;
}

// The note's hash of length bytes of the file → false on a read error.
bool hash_of(FileReader& file, uint64_t length, uint64_t* value) {
  BERKELEY_HASH hash;
  std::string bytes;
  for (uint64_t left = length; left > 0; left -= bytes.size()) {
    if (!file.read(std::size_t(std::min<uint64_t>(left, 1 << 20)), &bytes) || bytes.empty()) return false;
    hash.add(bytes.data(), bytes.size());
  }
  *value = hash.value();
  return true;
}

// Whether what follows the size the note gives is exactly what the killed
// append was writing, or the start of it.
bool only_the_append_follows(int fd, const Note& note, uint64_t size) {
  FileReader file(fd, note.before, size);
  if (!note.described) {
    // An older note: cut back only a single message, never what follows it.
    NotePiece piece;
    std::string first;
    if (!file.read(5, &first) || first != "From ") return false;
    piece.head = "From ";
    FileReader again(fd, note.before, size);
    return is_start_of(again, piece);
  }
  for (const NotePiece& piece : note.pieces) {
    if (file.left() == 0) return true;
    if (file.left() < piece.length) return is_start_of(file, piece);
    uint64_t hash = 0;
    if (!hash_of(file, piece.length, &hash) || hash != piece.hash) return false;
  }
  return file.left() == 0;
}

constexpr uint64_t kNowhere = UINT64_MAX;
constexpr std::size_t kFromLineLimit = 1024;  // what of a From line found is looked at

// Where in the file the killed append stopped inside a piece it began at start, as far as
// the note tells: an offset in [*low, *high]. *in_head while that lies in the piece's head.
bool cut_range(int fd, uint64_t start, uint64_t size, const NotePiece& piece, uint64_t* low, uint64_t* high,
               bool* in_head) {
  FileReader file(fd, start, size);
  std::string bytes;
  if (!file.read(piece.head.size(), &bytes)) return false;
  std::size_t same = 0;
  while (same < bytes.size() && bytes[same] == piece.head[same]) ++same;
  *in_head = same < piece.head.size();
  *low = start;
  *high = start + same;
  // Another program's mail may start on a line of its own after ours.
  if (*in_head && same < bytes.size() && bytes[same] == '\n') ++*high;
  if (*in_head) return true;
  const uint64_t head = piece.head.size();
  std::size_t block = 0;
  for (; block < piece.blocks.size(); ++block) {
    FileReader at(fd, start + block * kBlock, size);
    uint64_t hash = 0;
    if (at.left() < kBlock || !hash_of(at, kBlock, &hash) || hash != piece.blocks[block]) break;
  }
  *low = start + std::max<uint64_t>(block * kBlock, head);
  *high = start + std::min<uint64_t>((block + 1) * kBlock, piece.length);
  return true;
}

// The From line in [low, high] that begins another program's mail, or kNowhere. Inside our
// From line the last one there: another program's From line may carry on where ours was cut.
// Past it the first: our own body lines never look like one, and theirs come after it.
uint64_t foreign_from_line(int fd, uint64_t low, uint64_t high, uint64_t size, bool last) {
  FileReader file(fd, low, std::min<uint64_t>(size, high + kFromLineLimit));
  std::string bytes;
  if (!file.read(std::size_t(file.left()), &bytes)) return kNowhere;
  uint64_t found = kNowhere;
  for (std::size_t at = bytes.find("From "); at != std::string::npos && low + at <= high;
       at = bytes.find("From ", at + 1)) {
    std::size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) break;
    if (!berkeley_test_from_text(bytes.data() + at, lf - at + 1)) continue;
    found = low + at;
    if (!last) break;
  }
  return found;
}

// Where the killed append's bytes stopped and another program's mail begins.
struct Cut {
  uint64_t ours = 0;           // where the piece cut off begins
  uint64_t theirs = kNowhere;  // where their From line begins
  bool in_head = false;        // ours holds no more than (part of) its From line
};

// The cut as the note tells it; theirs is kNowhere when it cannot be told.
Cut find_cut(int fd, const Note& note, uint64_t size) {
  Cut cut;
  if (!note.described) return cut;  // an older note does not tell where its bytes end
  uint64_t at = note.before;
  for (const NotePiece& piece : note.pieces) {
    if (at >= size) return cut;
    FileReader file(fd, at, size);
    uint64_t hash = 0;
    if (file.left() >= piece.length && hash_of(file, piece.length, &hash) && hash == piece.hash) {
      at += piece.length;
      continue;
    }
    uint64_t low = 0, high = 0;
    cut.ours = at;
    if (cut_range(fd, at, size, piece, &low, &high, &cut.in_head))
      cut.theirs = foreign_from_line(fd, low, high, size, cut.in_head);
    return cut;
  }
  cut.ours = cut.theirs = at < size ? at : kNowhere;
  return cut;
}

// The line ends a From line at offset needs to start a message: none after an empty line (or
// at the start of the file), one after the end of a line, two inside a line.
std::string missing_line_ends(int fd, uint64_t offset) {
  char before[2] = {'\n', '\n'};
  const std::size_t n = std::size_t(std::min<uint64_t>(offset, 2));
  if (n && ::pread(fd, before + 2 - n, n, off_t(offset - n)) != ssize_t(n)) return "";
  if (before[1] != '\n') return "\n\n";
  return before[0] != '\n' ? "\n" : "";
}

// Another program appended after a killed append of ours (Python's mailbox starts its
// From line right after the last byte, inside the cut line): the cut-off message is ended
// with a line end and an empty line where its bytes end, so that what follows starts a
// message again. Bytes of no more than our From line are no message: they are taken out.
// → false when that could not be written (the file as it was).
bool end_cut_message(int fd, const std::string& path, const Note& note, uint64_t size) {
  const Cut cut = find_cut(fd, note, size);
  if (cut.theirs == kNowhere) return true;
  const uint64_t from = cut.in_head ? cut.ours : cut.theirs;
  const std::string ends = missing_line_ends(fd, from);
  if (from == cut.theirs && ends.empty()) return true;
  return berkeley_replace_bytes(fd, path, from, cut.theirs - from, ends);
}

void cut_back_unfinished_append(int fd, const std::string& path) {
  std::string name = berkeley_append_note_name(path);
  Note note;
  if (!read_note(name, &note)) {
    ::unlink(name.c_str());  // an empty or unreadable note: the append never wrote
    return;
  }
  uint64_t size = 0;
  int64_t modified = 0;
  // Anything else after the noted size is kept: a cut-off message of ours stays a
  // message rather than another program's mail go with it.
  if (berkeley_file_status(fd, &size, &modified) && size > note.before) {
    if (only_the_append_follows(fd, note, size)) {
      if (!berkeley_truncate(fd, note.before)) return;  // keep the note for the next try
      os_commit_file(fd);
    } else if (!end_cut_message(fd, path, note, size)) {
      return;
    }
  }
  ::unlink(name.c_str());
  berkeley_commit_directory(path);
}

void remove_stale_temporaries(const std::string& path) {
  std::string prefix = "." + berkeley_base_of(path) + ".mivo-";
  std::string dir = berkeley_directory_of(path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    std::string name = dir + "/" + entry->d_name;
    if (name == berkeley_append_note_name(path) || name == berkeley_backup_name(path)) continue;
    ::unlink(name.c_str());
  }
  ::closedir(d);
}

}  // namespace

std::string berkeley_append_note_name(const std::string& path) {
  return berkeley_directory_of(path) + "/." + berkeley_base_of(path) + ".mivo-append";
}

int berkeley_recover_locked(int fd, const std::string& path) {
  berkeley_clear_stale_dotlock(path);
  // An append's note is never looked at over a rewrite half put back.
  if (berkeley_restore_backup(fd, path)) cut_back_unfinished_append(fd, path);
  remove_stale_temporaries(path);
  return fd;
}

std::string berkeley_note_piece(const char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  char number[48];
  std::snprintf(number, sizeof number, "%llu %llx ", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(note_hash(data, size)));
  std::string line = number;
  // The head: a leading line end, then the From line; then the blocks' hashes.
  std::size_t from = size && data[0] == '\n' ? 1 : 0;
  const void* lf = from < size ? std::memchr(data + from, '\n', size - from) : nullptr;
  std::size_t head = lf ? std::size_t(static_cast<const char*>(lf) - data) + 1 : size;
  head = std::min(head, kHeadLimit);
  for (std::size_t i = 0; i < head; ++i) {
    line += digits[static_cast<unsigned char>(data[i]) >> 4];
    line += digits[static_cast<unsigned char>(data[i]) & 15];
  }
  for (std::size_t at = 0; at + kBlock <= size; at += kBlock) {
    std::snprintf(number, sizeof number, " %llx", static_cast<unsigned long long>(note_hash(data + at, kBlock)));
    line += number;
  }
  return line + "\n";
}

// The note is not committed to the disk: a kill leaves it in the page cache,
// and after a crash of the machine a note that is missing or stale matches
// nothing, so the file is left as it is.
int berkeley_note_append(const std::string& path, uint64_t size, const std::string& pieces) {
  std::string note = berkeley_append_note_name(path);
  int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (!berkeley_note_more(fd, std::to_string(size) + " pieces\n" + pieces)) {
    int error = errno;
    ::close(fd);
    ::unlink(note.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

bool berkeley_note_more(int fd, const std::string& pieces) { return berkeley_write_all(fd, pieces); }

void berkeley_end_append_note(const std::string& path, int fd) {
  ::unlink(berkeley_append_note_name(path).c_str());
  if (fd >= 0) ::close(fd);
}
