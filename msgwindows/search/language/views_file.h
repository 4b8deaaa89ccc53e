// The views file ("mivossf" in the program directory): the user's saved views,
// one line each, in list order.
//
//   name 0x03 expression LF          a view
//   0x03 "separatorseparator" LF     a separator line (an empty name)
//
// Empty lines are skipped when reading; a line may end in LF, CR LF or, the
// last one, in nothing at all. The file is only ever replaced whole: the new
// contents go to a fresh "<path>.tmp", every write checked and flushed to
// disk, which is then renamed over the file, so a failure leaves the old one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The byte between a view's name and its expression.
inline constexpr char views_file_mark = '\x03';
// The expression of a separator line.
inline constexpr const char* views_file_separator = "separatorseparator";
// The longest view name a user may give.
inline constexpr size_t view_name_max = 20;

struct ViewsFileEntry {
  std::string name;        // empty for a separator
  std::string expression;  // views_file_separator for a separator
  bool separator = false;
};

// A separator entry.
ViewsFileEntry views_file_separator_entry();

// The line of one entry, its LF included.
std::string views_file_line(const ViewsFileEntry& entry);
// The whole file for these entries.
std::string views_file_text(const std::vector<ViewsFileEntry>& entries);

// The entries of a file's contents. progress, when given, is told the length of
// each line read (its line end included). A line without the mark byte is no
// view and is left out.
std::vector<ViewsFileEntry> views_file_parse(std::string_view text,
                                             const std::function<void(size_t)>& progress = {});

enum class ViewsFileStatus {
  ok,          // read (possibly no entries)
  missing,     // the file does not exist: no user views, no message
  unreadable,  // any other failure: "Cannot open file %s"
};

// Reads the file. size, when given, receives its size in bytes.
ViewsFileStatus views_file_read(const std::string& path, std::vector<ViewsFileEntry>* entries,
                                const std::function<void(size_t)>& progress = {},
                                uint64_t* size = nullptr);

// Replaces the file by these entries (see above). False, with a reason for the
// user in error, when anything failed; the old file is then as it was and no
// temporary file is left behind.
bool views_file_rewrite(const std::string& path, const std::vector<ViewsFileEntry>& entries,
                        std::string* error = nullptr);

// The temporary file a rewrite goes through.
std::string views_file_temp_path(const std::string& path);

// An expression made fit for one line of the file: CR, LF and every other
// control character become blanks.
std::string views_file_clean_expression(std::string_view expression);

// Whether a name holds a control character (the mark byte among them): such a
// name would break its line of the file and is refused.
bool view_name_has_control(std::string_view name);
