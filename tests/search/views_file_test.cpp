// The views file: its bytes, reading it back from files written here and
// elsewhere, and replacing it whole so that no failure loses the saved views.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "msgwindows/search/language/views_file.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::TempDir;
using mivo_test::write_file;

// Two views around a separator; the first expression carries groups and negation through the file.
std::vector<ViewsFileEntry> sample_views() {
  return {{"From zara", "FROM zara AND (~SEEN OR SUBJECT invoice)", false},
          views_file_separator_entry(),
          {"Unread", "UNSEEN", false}};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Each line is the name, the 0x03 mark, the expression and LF. The separator has an empty name and
// fixed text after its mark.
TEST(ViewsFileFormat, LinesAreNameMarkExpressionAndTheSeparatorHasNoName) {
  EXPECT_EQ(views_file_text(sample_views()),
            "From zara\x03" "FROM zara AND (~SEEN OR SUBJECT invoice)\n"
            "\x03" "separatorseparator\n"
            "Unread\x03" "UNSEEN\n");
}

// Writing what was read must give the same bytes again, separator included, so reading and writing
// agree.
TEST(ViewsFileFormat, ReadsBackWhatItWritesAndWritesTheSameBytesAgain) {
  TempDir dir("mivo-views");
  const std::string path = dir.file("mivossf");
  ASSERT_TRUE(views_file_rewrite(path, sample_views()));
  const std::string first = read_file(path);
  std::vector<ViewsFileEntry> read;
  ASSERT_EQ(views_file_read(path, &read), ViewsFileStatus::ok);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "From zara");
  EXPECT_EQ(read[0].expression, "FROM zara AND (~SEEN OR SUBJECT invoice)");
  EXPECT_FALSE(read[0].separator);
  EXPECT_TRUE(read[1].separator);
  EXPECT_EQ(read[1].name, "");
  EXPECT_EQ(read[2].expression, "UNSEEN");
  ASSERT_TRUE(views_file_rewrite(path, read));
  EXPECT_EQ(read_file(path), first);
}

// Each case pairs a text with the name and expression pairs its parse must yield. CR LF ends and
// empty lines are dropped, lines without the mark are skipped, and only the first mark splits a
// line.
TEST(ViewsFileFormat, LineEndsEmptyLinesAndLinesWithoutTheMark) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> views;  // name, expression
  };
  const std::vector<Case> cases = {
      {"LF", "a\x03SEEN\nb\x03NEW\n", {{"a", "SEEN"}, {"b", "NEW"}}},
      {"CR LF from another system", "a\x03SEEN\r\nb\x03NEW\r\n", {{"a", "SEEN"}, {"b", "NEW"}}},
      // The last line without its line end keeps its last character.
      {"no final LF", "a\x03SEEN\nb\x03NEW", {{"a", "SEEN"}, {"b", "NEW"}}},
      {"no final LF after CR LF", "a\x03SEEN\r\nb\x03" "FROM x", {{"a", "SEEN"}, {"b", "FROM x"}}},
      {"empty lines", "\n\na\x03SEEN\n\r\n\n", {{"a", "SEEN"}}},
      {"a line without the mark is no view", "garbage\na\x03SEEN\n", {{"a", "SEEN"}}},
      {"only the first mark splits", "a\x03x\x03y\n", {{"a", "x\x03y"}}},
      {"empty expression", "a\x03\n", {{"a", ""}}},
  };
  for (const Case& c : cases) {
    const std::vector<ViewsFileEntry> got = views_file_parse(c.text);
    ASSERT_EQ(got.size(), c.views.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.views[i].first) << c.what;
      EXPECT_EQ(got[i].expression, c.views[i].second) << c.what;
    }
  }
}

// The pieces reported are 8 bytes for the CR LF line, 1 for the empty line and 5 for the last line
// without LF, adding up to 14, the text's full size.
TEST(ViewsFileFormat, ProgressCountsEveryLineWithItsLineEnd) {
  const std::string text = "a\x03SEEN\r\n\nb\x03NEW";
  size_t total = 0;
  views_file_parse(text, [&](size_t n) { total += n; });
  EXPECT_EQ(total, text.size());
}

// read starts filled, so an empty result shows that a missing file clears the output.
TEST(ViewsFileRead, MissingIsNotAnErrorAndADirectoryIsUnreadable) {
  TempDir dir("mivo-views");
  std::vector<ViewsFileEntry> read = sample_views();
  EXPECT_EQ(views_file_read(dir.file("mivossf"), &read), ViewsFileStatus::missing);
  EXPECT_TRUE(read.empty());
  ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0700), 0);
  EXPECT_EQ(views_file_read(dir.file("adir"), &read), ViewsFileStatus::unreadable);
}

// The rewrite must start the temporary file afresh, remove it after the rename, and leave the
// views file with mode 0600.
TEST(ViewsFileRewrite, AStaleTemporaryFileIsNotAddedTo) {
  TempDir dir("mivo-views");
  const std::string path = dir.file("mivossf");
  // Left by a run that died half-way: appending to it would duplicate views.
  write_file(views_file_temp_path(path), "Old\x03SEEN\nOld\x03SEEN\n");
  ASSERT_TRUE(views_file_rewrite(path, sample_views()));
  EXPECT_EQ(read_file(path), views_file_text(sample_views()));
  EXPECT_FALSE(exists(views_file_temp_path(path)));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The message in why must name the temporary file that could not be made.
TEST(ViewsFileRewrite, ATemporaryFileThatCannotBeMadeLeavesTheOldFile) {
  TempDir dir("mivo-views");
  const std::string path = dir.file("mivossf");
  write_file(path, "Keep\x03SEEN\n");
  // A non-empty directory where the temporary file goes can be neither removed nor created.
  ASSERT_EQ(::mkdir(views_file_temp_path(path).c_str(), 0700), 0);
  write_file(views_file_temp_path(path) + "/x", "x");
  std::string why;
  EXPECT_FALSE(views_file_rewrite(path, sample_views(), &why));
  EXPECT_NE(why.find("mivossf.tmp"), std::string::npos) << why;
  EXPECT_EQ(read_file(path), "Keep\x03SEEN\n");
}

// Two hundred views of about 27 bytes each overrun the 64-byte limit. With SIGXFSZ ignored, the
// write fails with EFBIG instead of the signal ending the process. The limit and handler are
// restored before any check, so a failed check leaves the process normal.
TEST(ViewsFileRewrite, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir("mivo-views");
  const std::string path = dir.file("mivossf");
  write_file(path, "Keep\x03SEEN\n");
  std::vector<ViewsFileEntry> many;
  for (int i = 0; i < 200; ++i) many.push_back({"view " + std::to_string(i), "FROM someone", false});
  // A file size limit makes the write itself fail (EFBIG) part of the way in.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  const bool ok = views_file_rewrite(path, many, &why);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_NE(why.find("Cannot write"), std::string::npos) << why;
  EXPECT_EQ(read_file(path), "Keep\x03SEEN\n");
  EXPECT_FALSE(exists(views_file_temp_path(path)));
}

// The rename cannot replace a non-empty directory, so the file inside survives and no temporary
// file is left behind.
TEST(ViewsFileRewrite, AFailedRenameLeavesTheOldFile) {
  TempDir dir("mivo-views");
  // The views file's name is taken by a non-empty directory: the rename fails.
  const std::string path = dir.file("mivossf");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  write_file(path + "/inside", "x");
  std::string why;
  EXPECT_FALSE(views_file_rewrite(path, sample_views(), &why));
  EXPECT_NE(why.find("Cannot replace"), std::string::npos) << why;
  EXPECT_EQ(read_file(path + "/inside"), "x");
  EXPECT_FALSE(exists(views_file_temp_path(path)));
}

// CR, LF, tab and the mark each become a space, so CR LF leaves two spaces. A view name fails the
// control check for the mark, LF, tab or DEL.
TEST(ViewsFileText, ControlCharactersCannotBreakALine) {
  EXPECT_EQ(views_file_clean_expression("FROM x\r\nOR\tSEEN\x03"), "FROM x  OR SEEN ");
  EXPECT_FALSE(view_name_has_control("Unread mail"));
  EXPECT_TRUE(view_name_has_control("a\x03" "b"));
  EXPECT_TRUE(view_name_has_control("line\nbreak"));
  EXPECT_TRUE(view_name_has_control("tab\t"));
  EXPECT_TRUE(view_name_has_control("del\x7f"));
}

}  // namespace
