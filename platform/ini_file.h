// Private-profile INI files: sections of "key=value" lines, looked up with
// section and key names compared without regard to ASCII letter case, as the
// classic profile functions do. A value is what follows the first "=", without
// the blanks around it; one written with blanks at its ends is put between
// double quotes, which reading takes off again. Every line the program does not change,
// comments and unknown sections included, is written back as read. The file is
// read whole (LF or CR LF lines) and written whole with LF lines through a
// temporary file, committed to disk and renamed over the old one, so a crash
// mid-save leaves the old file or the new one, never half of either; the
// temporaries of killed writers are removed at the next save.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a key is matched: without regard to ASCII letter case, as the profile
// functions do, or byte for byte, for sections whose keys are names that differ
// in case only (the mailbox names of "CACHE" and "RECORD").
enum class IniKeyMatch { any_case, exact };

class IniFile {
 public:
  // Larger files are refused by load: no settings file is anywhere near it.
  static constexpr size_t file_max = 8 * 1024 * 1024;

  // Parses text (LF or CR LF lines) into the document, replacing its contents.
  void parse(const std::string& text);
  // Reads path whole. A missing file gives an empty document and true; a file
  // that cannot be read (or is larger than file_max) gives false and an empty one.
  bool load(const std::string& path);
  // The document as it would be written.
  std::string text() const;
  // Writes the document to path (mode 0600, its directory made 0700 when
  // missing) through a temporary file and a rename; a path that is a symbolic
  // link is written at the link's target. Nothing is written when the document
  // is still what load read from path. False when anything failed; the old
  // file is then untouched.
  bool save(const std::string& path) const;

  bool has_section(const std::string& section) const;
  bool has_key(const std::string& section, const std::string& key,
               IniKeyMatch match = IniKeyMatch::any_case) const;
  // The first value of the key in the first section of that name, or fallback.
  std::string get_string(const std::string& section, const std::string& key,
                         const std::string& fallback, IniKeyMatch match = IniKeyMatch::any_case) const;
  // Leading blanks, an optional sign and decimal digits; a value without digits
  // reads as 0, a missing key as fallback; numbers beyond 32 bits saturate.
  int32_t get_int(const std::string& section, const std::string& key, int32_t fallback) const;

  // Replaces the value of an existing key in place, or adds the key at the end
  // of its section (made at the end of the file when missing).
  void set_string(const std::string& section, const std::string& key, const std::string& value,
                  IniKeyMatch match = IniKeyMatch::any_case);
  void set_int(const std::string& section, const std::string& key, int32_t value);
  // Removes every line of the key in that section; answers whether there was one.
  bool remove_key(const std::string& section, const std::string& key,
                  IniKeyMatch match = IniKeyMatch::any_case);

  // The keys of a section in file order (the first of duplicates), as spelt there;
  // with exact matching only repeats spelt alike count as duplicates.
  std::vector<std::string> keys(const std::string& section, IniKeyMatch match = IniKeyMatch::any_case) const;

 private:
  struct Line {
    std::string raw;      // the line as read, without its line end
    int section = -1;     // index of the section header line in force, -1 before any
    bool is_header = false;
    std::string name;     // section name (header) or key, trimmed; empty otherwise
    size_t value_at = 0;  // for a key line: where the value starts in raw
  };
  int find_section(const std::string& section) const;  // line index of the header, -1
  int find_key(int header, const std::string& key, IniKeyMatch match) const;  // line index, -1
  void classify(Line* line, int current_header) const;

  std::vector<Line> lines_;
  bool final_newline_ = true;
  std::optional<std::string> loaded_path_;  // set by a load that succeeded
  std::string loaded_text_;
};

// Test seam: the function the saver writes the temporary file with (for
// example one that fails half way, as a full disk would). Null restores write(2).
using IniWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void ini_set_write_function(IniWriteFunction fn);

// The profile functions over a file on disk: each read loads the file, each
// write loads it, changes the one key and saves it whole at once, so values
// written by other parts of the program are never lost to a stale copy.
std::string ini_read_profile_string(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& fallback);
int32_t ini_read_profile_int(const std::string& path, const std::string& section,
                             const std::string& key, int32_t fallback);
bool ini_write_profile_string(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value);
bool ini_write_profile_int(const std::string& path, const std::string& section,
                           const std::string& key, int32_t value);
bool ini_delete_profile_key(const std::string& path, const std::string& section,
                            const std::string& key);
