// The lowest layer of the mail library: memory whose exhaustion is fatal, the
// fatal-error exit, reusable text buffers, whole-buffer writes to file
// descriptors, the date of now, local mailbox paths, random numbers and the
// string helpers everything else is written on.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

struct MAIL_DRIVER;
struct MAIL_STREAM;
struct TEXT_SOURCE;

// ---- memory ----------------------------------------------------------------

// A new block of size bytes (1 when size is 0). Never null: exhaustion ends
// the program with "Out of free storage".
void* os_alloc(std::size_t size);
void* os_resize_block(void* block, std::size_t n);
void os_free_block(void* block);

// Resizes *block to n + 1 bytes and stores the new pointer; failure ends the
// program with "Can't resize free storage".
template <class T>
void os_resize(T** block, std::size_t n) {
  *block = static_cast<T*>(os_resize_block(*block, n));
}

// Frees *block (null is no error) and clears the caller's pointer.
template <class T>
void os_free(T** block) {
  os_free_block(const_cast<void*>(static_cast<const void*>(*block)));
  *block = nullptr;
}

// Memory handed out in pieces that are not freed one by one (a restored checkpoint's
// bytes and records): os_free of a pointer inside an adopted range frees nothing itself
// and calls drop(owner, pointer), which may forget the range and free it whole.
using os_range_drop = void (*)(void* owner, void* pointer);
void os_adopt_range(const void* begin, std::size_t size, os_range_drop drop, void* owner);
void os_forget_range(const void* begin);
// The owner of the adopted range p lies in, or null.
void* os_range_owner(const void* p);

// Overwrites the text's bytes with zeros in a way the compiler keeps, then
// empties it: for passwords and whatever was built from them.
void os_wipe_text(std::string& secret);

// Keeps this process's memory out of core dumps (and other processes of the
// user from reading it) from now on: called before a password is first asked
// for, since its copies cannot all be tracked down. Lasts for the run.
void os_keep_secrets_out_of_dumps();

// Hands text to the application's fatal-error callback, then aborts.
[[noreturn]] void os_fatal(const char* text);

// ---- reusable text buffers -------------------------------------------------

// Copies n bytes of source into *buffer and stores a NUL after them. A buffer
// whose recorded *size is below n is replaced by one of n + 1 bytes, and *size
// becomes n. Answers n.
uint32_t os_copy_text(char** buffer, uint32_t* size, const char* source, uint32_t n);

// Bytes of a text source not yet read.
uint32_t os_text_source_length(const TEXT_SOURCE* source);

// ---- writes to file descriptors ---------------------------------------------

// One piece of a vectored write.
struct OS_WRITE_PIECE {
  const void* data;
  int32_t length;
};

// Largest single write (a process-wide value; tests lower it).
constexpr int32_t OS_WRITE_CHUNK_DEFAULT = 2147483647;
void os_set_write_chunk(int32_t limit);

// Writes n bytes in chunks: n, 0 when a chunk wrote nothing, -1 on failure;
// a final chunk written short sets errno to EFBIG (27) and gives -1.
int32_t os_write_chunked(int fd, const void* data, int32_t n);
// Writes every piece in turn: the total, or -1 at the first failure (and for count <= 0).
int32_t os_write_vector(int fd, const OS_WRITE_PIECE* pieces, int32_t count);
// As os_write_vector; a total other than the pieces' sum sets errno EFBIG and gives -1.
int32_t os_write_vector_checked(int fd, const OS_WRITE_PIECE* pieces, int32_t count);

// ---- environment settings ---------------------------------------------------

constexpr int32_t OS_GET_DIRECTORY_DEPTH = 520;
constexpr int32_t OS_SET_DIRECTORY_DEPTH = 521;
// 520 answers the directory-scan depth, 521 sets it to value and answers it;
// any other code answers null. Reached through mail_setting.
void* os_env_setting(int32_t code, void* value);
int32_t os_directory_depth();

// ---- numbers ------------------------------------------------------------------

// printf into a string as in the C locale, whatever locale the program runs in:
// the program's own texts keep their decimal point under any language.
std::string os_format_c(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string os_vformat_c(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// ---- dates ------------------------------------------------------------------

// Now in the form "Sun, 14 Dec 1997 09:05:03 +0100 (CET)".
std::string os_rfc822_date();
// Writes it into buffer (at most size bytes, always NUL-terminated).
void os_rfc822_date(char* buffer, std::size_t size);
// The writer behind os_rfc822_date: an optional weekday in weekday_format
// ("%s, "), then day, month name, year, hh:mm:ss and the zone as a sign and
// four digits, then " (zone name)" when with_zone_name is set.
std::string os_format_date(const char* weekday_format, bool with_zone_name);
// The same for a given moment (seconds since the epoch), in the current TZ.
std::string os_format_date_at(int64_t when, const char* weekday_format, bool with_zone_name);

// ---- paths, streams, hosts ----------------------------------------------------

// The file path of a local mailbox name: a name that begins with "/" is a path
// as it is; any other lies under the program directory ("%s/%s").
std::string os_mailbox_path(const char* name);

// The prototype stream used where a name fits no driver: that of the default
// format of local mailboxes (the Berkeley-format driver's, which names itself
// through os_set_default_format when it is linked in).
MAIL_STREAM* os_default_prototype();
// Makes driver the prototype's, unless one is set already.
void os_set_default_format(MAIL_DRIVER* driver);

// A non-negative random number; the generator is seeded from the clock on first use.
int32_t os_random();

// A heap copy of the host word of the sent-mail log's "From " line.
char* os_placeholder_host();

// ---- string helpers -----------------------------------------------------------

// Change ASCII letters in place to upper (lower) case; answer text.
char* text_upper(char* text);
char* text_lower(char* text);
// A heap copy through os_alloc; null for null.
char* text_copy(const char* text);
// A heap copy of n bytes with a NUL after them.
char* text_copy_n(const char* text, std::size_t n);
int32_t value_min(int32_t a, int32_t b);
int32_t value_max(int32_t a, int32_t b);
// Whether pattern occurs in buffer without regard to case: ASCII bytes (and
// bytes that start no UTF-8 character) compare equal when they differ at most
// in bit 0x20, UTF-8 characters when they fold to the same character. A match
// starts where a character starts. Absent or empty arguments answer 0.
int text_search(const char* buffer, int32_t buffer_length, const char* pattern, int32_t pattern_length);
// Mailbox-name match: "*" matches anything, "%" anything but the delimiter.
int text_wildcard_match(const char* name, const char* pattern, char delimiter);
// Whether names below directory can match pattern.
int text_directory_match(const char* directory, const char* pattern, char delimiter);
// Decimal digits of n (1 to 10).
int text_digit_count(uint32_t n);

// ---- library state -------------------------------------------------------------

// Puts the process-wide values of this layer back to their initial state
// (directory depth 5, write-chunk limit, random seed). For tests.
void os_reset();
