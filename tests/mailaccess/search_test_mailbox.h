// A mailbox held in memory for the search tests: a driver table whose fetches
// answer from the messages given, on a stream built without a real open.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "mailaccess/core/dates.h"
#include "mailaccess/core/driver.h"
#include "mailaccess/core/mail.h"
#include "mailaccess/core/search.h"
#include "mailaccess/rfc822/header.h"

namespace mivo_test {

// One message as a test states it; the constructor's fill copies its flags, keywords, date and UID
// into the stream's cache element for that message number.
struct MemoryMessage {
  std::string text;           // the whole message, CR LF line ends
  std::string internal_date;  // as mail_read_date takes it, e.g. "3-Nov-2025 10:00:00 +0000"
  bool seen = false, deleted = false, flagged = false, answered = false, draft = false, recent = false;
  std::vector<std::string> keywords;
  // Zero means no UID was chosen, and fill then gives message n the UID n * 10, so message 3 gets
  // UID 30.
  uint32_t uid = 0;
};

// The driver entries are static functions, and they reach the messages through current(). Only the
// most recently constructed mailbox answers fetches, and destroying any mailbox clears that
// pointer.
class MemoryMailbox {
 public:
  explicit MemoryMailbox(std::vector<MemoryMessage> messages, std::vector<std::string> keyword_names = {})
      : messages_(std::move(messages)), names_(std::move(keyword_names)) {
    // Set before anything else so that fetchenvelope, called later through cache_short_info, finds
    // this instance's messages_.
    current() = this;
    table_.name = "memory";
    table_.fetchheader = fetchheader;
    table_.fetchtext = fetchtext;
    table_.fetchenvelope = fetchenvelope;
    table_.fetchfast = fetchfast;
    table_.uid = uid;
    // The stream is never opened through a driver; it only needs a driver pointer and nmsgs for
    // the mail_* calls to dispatch here.
    stream_.driver = &table_;
    // Keyword names past NUSERFLAGS get no slot. The slots point into names_, whose strings live
    // as long as the mailbox.
    for (std::size_t i = 0; i < names_.size() && i < NUSERFLAGS; i++)
      stream_.user_flags[i] = const_cast<char*>(names_[i].c_str());
    stream_.nmsgs = static_cast<uint32_t>(messages_.size());
    // Message numbers are 1-based, so message n is messages_[n - 1].
    for (uint32_t n = 1; n <= stream_.nmsgs; n++) fill(n, messages_[n - 1]);
  }
  ~MemoryMailbox() {
    // Frees the cache elements that fill and the fetches created, while current() still names this
    // mailbox.
    mail_cache_release(&stream_);
    current() = nullptr;
  }
  MemoryMailbox(const MemoryMailbox&) = delete;
  MemoryMailbox& operator=(const MemoryMailbox&) = delete;

  MAIL_STREAM* stream() { return &stream_; }
  MAIL_DRIVER& table() { return table_; }
  // Counts calls to fetchfast, so a test can tell whether a search needed message sizes.
  int fast_fetches = 0;
  // Gives every message the short info a list line would have (formatted from and subject).
  void cache_short_info(const std::string& from_prefix = "") {
    for (uint32_t n = 1; n <= stream_.nmsgs; n++) {
      LONG_CACHE_ELEMENT* lelt = mail_lelt(&stream_, n);
      ENVELOPE* env = fetchenvelope(&stream_, n, 0);
      lelt->short_info.date = text_copy("date");
      std::string from = from_prefix;
      if (env->from) from += std::string(env->from->mailbox ? env->from->mailbox : "") + "@" +
                             (env->from->host ? env->from->host : "");
      lelt->short_info.from = text_copy(from.c_str());
      lelt->short_info.subject = text_copy(env->subject);
    }
  }

 private:
  // A function-local static gives every static driver entry the same single pointer.
  static MemoryMailbox*& current() {
    static MemoryMailbox* box = nullptr;
    return box;
  }
  static const std::string& text_of(uint32_t n) { return current()->messages_[n - 1].text; }
  // Returns the offset just past the blank line, so the header keeps its closing empty line. For
  // "A: b\r\n\r\nx" it returns 8; with no blank line the whole text counts as header and the body
  // is empty.
  static std::size_t header_end(const std::string& t) {
    std::size_t e = t.find("\r\n\r\n");
    return e == std::string::npos ? t.size() : e + 4;
  }

  void fill(uint32_t n, const MemoryMessage& m) {
    CACHE_ELEMENT* elt = mail_elt(&stream_, n);
    elt_set(elt, ELT_SEEN, m.seen);
    elt_set(elt, ELT_DELETED, m.deleted);
    elt_set(elt, ELT_FLAGGED, m.flagged);
    elt_set(elt, ELT_ANSWERED, m.answered);
    elt_set(elt, ELT_DRAFT, m.draft);
    elt_set(elt, ELT_RECENT, m.recent);
    for (const auto& k : m.keywords)
      for (std::size_t i = 0; i < names_.size(); i++)
        if (names_[i] == k) elt->user_flags |= 1u << i;
    // An empty date leaves the element's date as the cache created it.
    if (!m.internal_date.empty()) mail_read_date(elt, m.internal_date.c_str());
    elt->uid = m.uid ? m.uid : n * 10;
  }

  static char* fetchheader(MAIL_STREAM* s, uint32_t n, STRING_LIST* lines, uint32_t* length, long) {
    CACHE_ELEMENT* elt = mail_elt(s, n);
    const std::string& t = text_of(n);
    // The previous copy is freed on each call because filtering works in place on
    // elt->filtered_header; a fresh copy of the full header is needed before each filter.
    os_free(&elt->filtered_header);
    elt->filtered_header = text_copy_n(t.data(), header_end(t));
    uint32_t size = static_cast<uint32_t>(header_end(t));
    // With a line list, the size becomes the length of the filtered header, not of the full one.
    if (lines) size = mail_filter_header_lines(elt->filtered_header, size, lines, 0);
    if (length) *length = size;
    return elt->filtered_header;
  }
  static char* fetchtext(MAIL_STREAM* s, uint32_t n, uint32_t* length, long) {
    CACHE_ELEMENT* elt = mail_elt(s, n);
    const std::string& t = text_of(n);
    // The body is copied once and then reused, so body_size is the byte count after header_end, or
    // 0 when the text has no blank line.
    if (!elt->body_text) {
      elt->body_text = text_copy(t.c_str() + header_end(t));
      elt->body_size = static_cast<uint32_t>(t.size() - header_end(t));
    }
    if (length) *length = elt->body_size;
    return elt->body_text;
  }
  static ENVELOPE* fetchenvelope(MAIL_STREAM* s, uint32_t n, long) {
    LONG_CACHE_ELEMENT* lelt = mail_lelt(s, n);
    if (!lelt->env) {
      const std::string& t = text_of(n);
      // Only the header part is parsed, with no body. Addresses without a host get "memory.host".
      rfc822_parse_message(&lelt->env, nullptr, t.data(), static_cast<uint32_t>(header_end(t)), nullptr,
                           "memory.host");
    }
    return lelt->env;
  }
  static long fetchfast(MAIL_STREAM* s, const char* sequence, long) {
    current()->fast_fetches++;
    // Only the leading number of the sequence is read, so a single message number is expected.
    uint32_t n = static_cast<uint32_t>(std::stoul(sequence));
    // The size is the whole stored text, CR LF line ends included.
    mail_elt(s, n)->rfc822_size = static_cast<uint32_t>(text_of(n).size());
    return 1;
  }
  // Answers from the cache, where fill put the UID.
  static uint32_t uid(MAIL_STREAM* s, uint32_t n) { return mail_elt(s, n)->uid; }

  std::vector<MemoryMessage> messages_;
  std::vector<std::string> names_;
  // Value-initialised, so every driver entry the constructor does not set is null.
  MAIL_DRIVER table_{};
  MAIL_STREAM stream_{};
};

}  // namespace mivo_test
