// Opening attachments without a server: private copies and their names, the
// open command turned into a program and its arguments, the question before
// anything runs, and a real program (a script of the test's own) that records
// the arguments it was started with and the file it was handed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailaccess/core/mail.h"
#include "mailaccess/drivers/berkeley/berkeley_format.h"
#include "msgwindows/attach/attach_open_command.h"
#include "msgwindows/attach/attach_open_mailbox.h"
#include "msgwindows/attach/attach_temp.h"
#include "msgwindows/attach/file_associations.h"
#include "msgwindows/attach/record/attachment.h"
#include "platform/app_directory.h"
#include "platform/files.h"
#include "shell/commands/cmd_guard.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::read_file;
using mivo_test::TempDir;
using mivo_test::write_file;

// ---------------------------------------------------------------- names

TEST(AttachOpenNames, SanitizingReplacesEveryDangerousCharacter) {
  // Each of these 25 characters is replaced one for one, so the expected result is 25 underscores
  // and the length never changes.
  std::string name = "`'!@#$%^&*()|~? \"<>[]{};,";
  sanitize_file_name(name);
  EXPECT_EQ(name, std::string(25, '_'));
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the "f" would otherwise join it. Only slashes, the backslash and control characters change, so
  // "../" becomes ".._" and the name can no longer step up a directory.
  std::string path_like = "../a\\b/c\nd\te\x7f" "f.txt";
  sanitize_file_name(path_like);
  EXPECT_EQ(path_like, ".._a_b_c_d_e_f.txt");
  // Letters, digits, '-', '_' and '.' are all kept, so an ordinary name comes back unchanged.
  std::string plain = "Report-2024_v2.pdf";
  sanitize_file_name(plain);
  EXPECT_EQ(plain, "Report-2024_v2.pdf");
}

TEST(AttachOpenNames, StemAndExtension) {
  // The expected stems are the first three characters of the whole name, lowercased, with a dot
  // turned into '_' ("a.b.c" gives "a_b"), or fewer when the name is shorter ("Xy" gives "xy").
  // The extension is everything after the last dot, and "TMP" when there is no dot or nothing
  // follows it ("dot.").
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"my_report.doc", "my_", "doc"}, {"README", "rea", "TMP"}, {"a.b.c", "a_b", "c"},
      {"Xy", "xy", "TMP"},             {"archive.tar.gz", "arc", "gz"}, {".hidden", "_hi", "hidden"},
      // the last extension, whole: the program chosen for it gets the file as what it is
      {"x.pdf.exe", "x_p", "exe"},     {"letter.docx", "let", "docx"}, {"dot.", "dot", "TMP"},
      // characters, not bytes: no name is left with half a character
      {"Gr\xC3\xB6\xC3\x9F" "e.pdf", "gr\xC3\xB6", "pdf"},
      {"\xC3\x84rger.txt", "\xC3\xA4rg", "txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87\xE6\x9B\xB8.doc", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "doc"},
      {"a.\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "a_\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
  };
  for (const Case& c : cases) {
    // Streaming the name makes a failing case identify itself.
    EXPECT_EQ(temp_name_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(temp_name_extension(c.name), c.extension) << c.name;
  }
  // The path is directory, '/', stem, number, '.', extension, with nothing between stem and
  // number: "/d", "my_", 42, "doc" give "/d/my_42.doc". The flag in the second call does not
  // change that shape for the extension "Z".
  EXPECT_EQ(temp_copy_path("/d", "my_", 42, "doc", false), "/d/my_42.doc");
  EXPECT_EQ(temp_copy_path("/d", "rep", 7, "Z", true), "/d/rep7.Z");
}

TEST(AttachOpenNames, NumbersAreNotASequence) {
  // Two runs of an unseeded generator give the same numbers; these never repeat a run.
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 16; ++i) numbers.push_back(unpredictable_number());
  // Sorting puts equal numbers next to each other, so std::unique returning end() proves all 16
  // draws differ.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

TEST(AttachOpenNames, NewFilesNeverReplaceOrFollow) {
  TempDir dir("mivo-open");
  std::string why;
  // A file already at the name must make write_new_file fail at creation and keep its old bytes.
  write_file(dir.file("taken"), "old");
  EXPECT_EQ(write_new_file(dir.file("taken"), "new", 3, why), FileWriteFailure::create);
  EXPECT_EQ(read_file(dir.file("taken")), "old");
  // A dangling link to a file that does not exist yet: writing through it would create
  // "elsewhere", so the test expects failure and nothing in the target.
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(write_new_file(dir.file("link"), "new", 3, why), FileWriteFailure::create);
  EXPECT_FALSE(mivo_test::read_file(dir.file("elsewhere")).size());
  // A fresh name succeeds, and the file is made readable and writable by its owner only.
  EXPECT_EQ(write_new_file(dir.file("fresh"), "abc", 3, why), FileWriteFailure::none);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Save As replaces a link itself, never the file it points to.
  write_file(dir.file("target"), "keep");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("saved").c_str()), 0);
  // Reading "saved" afterwards gives "xyz" while "target" still holds "keep", so "saved" is no
  // longer a link to it.
  EXPECT_EQ(replace_file(dir.file("saved"), "xyz", 3, why), FileWriteFailure::none);
  EXPECT_EQ(read_file(dir.file("target")), "keep");
  EXPECT_EQ(read_file(dir.file("saved")), "xyz");
}

// ---------------------------------------------------------------- command lines

TEST(AttachOpenCommand, ProgramAndArgumentsFromTheOpenCommand) {
  // Every case substitutes this copy path, and each expected word list starts with the program.
  const std::string copy = "/data/attachments/my_123.doc";
  struct Case {
    const char* command;
    std::vector<std::string> words;  // program first
    // Expected true only where the whole command is the placeholder, so the copy itself becomes
    // the program.
    bool runs_copy;
  } cases[] = {
      {"viewer %1", {"viewer", copy}, false},
      {"\"/opt/My Office/bin/office\" -view \"%1\"", {"/opt/My Office/bin/office", "-view", copy}, false},
      {"viewer --page 1", {"viewer", "--page", "1", copy}, false},
      {"viewer --file=$file --ro", {"viewer", "--file=" + copy, "--ro"}, false},
      {"Viewer $FILE", {"Viewer", copy}, false},
      {"$FILE", {copy}, true},
      {"%1", {copy}, true},
      {"'single quoted' a\\ b", {"single quoted", "a b", copy}, false},
      {"sh -c 'cat %1; rm -rf ~'", {"sh", "-c", "cat " + copy + "; rm -rf ~"}, false},
  };
  for (const Case& c : cases) {
    // As the cases show, %1, $file and $FILE are replaced by the copy path even inside a word
    // ("--file=$file"). A command with no placeholder gets the path appended as its last argument
    // ("viewer --page 1"). Double quotes, single quotes and backslash escapes group words as in a
    // shell, and the quotes themselves are dropped.
    const std::optional<LaunchLine> line = launch_line_for(c.command, copy);
    ASSERT_TRUE(line) << c.command;
    std::vector<std::string> words = {line->program};
    words.insert(words.end(), line->arguments.begin(), line->arguments.end());
    // Program and arguments are joined into one list, so a single comparison checks both their
    // order and their count.
    EXPECT_EQ(words, c.words) << c.command;
    EXPECT_EQ(line->runs_copy, c.runs_copy) << c.command;
  }
  // An empty or blank command, or one whose only word is an empty quoted string, gives no launch
  // line at all.
  for (const char* none : {"", "   ", "\"\""}) EXPECT_FALSE(launch_line_for(none, copy)) << none;
  // Empty, blank and "unknown" in any letter case or with surrounding spaces all count as no
  // method; a real command does not.
  for (const char* unknown : {"", "  ", "unknown", "UNKNOWN", " Unknown "})
    EXPECT_TRUE(is_unknown_open_method(unknown)) << unknown;
  EXPECT_FALSE(is_unknown_open_method("xdg-open %1"));
}

TEST(AttachOpenCommand, TheQuestionShowsTheExactWords) {
  // Words with a space or a single quote are wrapped in single quotes. A quote inside becomes '\''
  // (close, escaped quote, reopen), so "it's" shows as 'it'\''s'. Plain words stay bare, as the
  // second check shows.
  LaunchLine line{"/opt/My App/app", {"-x", "/a/b c.txt", "it's"}, false};
  EXPECT_EQ(display_line(line), "'/opt/My App/app' -x '/a/b c.txt' 'it'\\''s'");
  EXPECT_EQ(display_line(LaunchLine{"xdg-open", {"/p/a1.txt"}, false}), "xdg-open /p/a1.txt");
}

// ---------------------------------------------------------------- mailboxes

TEST(AttachOpenMailbox, BodyLinesBeginningFromAreQuoted) {
  // The given "From " line is put first, unchanged.
  const std::string from_line = "From me@localhost Mon Jan  5 10:00:00 2026\n";
  // Only lines that start with "From" followed by a space get '>': "say From there" has it
  // mid-line, and the bare "From" has no space, so both stay as they are.
  EXPECT_EQ(mailbox_of_message("Subject: x\n\nFrom here on\nsay From there\nFrom\n", from_line),
            from_line + "Subject: x\n\n>From here on\nsay From there\nFrom\n");
  // CRLF lines are quoted the same way, and a last line without a newline gets "\n" appended
  // ("end" becomes "end\n").
  EXPECT_EQ(mailbox_of_message("Subject: x\r\n\r\nFrom a\r\nend", from_line),
            from_line + "Subject: x\r\n\r\n>From a\r\nend\n");
  // The length is given because the literal holds NUL bytes, which would end a string built from a
  // char pointer. It is 10 bytes in, and 12 out after the '>' and the final newline.
  const std::string binary("a\0\xff\nFrom \0", 10);
  EXPECT_EQ(mailbox_of_message(binary, from_line), from_line + std::string("a\0\xff\n>From \0\n", 12));
}

// ---------------------------------------------------------------- opening, with a program of the test's own

// A program that writes each argument on a line of its own into args, and a
// copy of the file named by its last argument into handed.
class RecordingProgram {
 public:
  // The script writes the argument list to args.part and renames it to args only after copying the
  // last argument's file to handed. Once args exists, both files are complete, because a rename
  // within one directory puts the name in place in one step.
  explicit RecordingProgram(const TempDir& dir) : dir_(dir) {
    path_ = dir.file("record-program");
    write_file(path_,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args.part") + "'\n"
               "for a in \"$@\"; do last=\"$a\"; done\n"
               "cat \"$last\" > '" + dir.file("handed") + "'\n"
               "mv '" + dir.file("args.part") + "' '" + dir.file("args") + "'\n");
    ::chmod(path_.c_str(), 0700);
  }
  const std::string& path() const { return path_; }
  // The arguments it was started with, once it ran; empty after timeout_ms.
  std::vector<std::string> arguments(int timeout_ms = 10000) const {
    // Polls every 20 ms for args and handles pending Qt events between polls, so work the
    // application has queued on its event loop can still start the program while the test waits.
    QElapsedTimer clock;
    clock.start();
    while (::access(dir_.file("args").c_str(), F_OK) != 0) {
      if (clock.elapsed() > timeout_ms) return {};
      QApplication::processEvents();
      QThread::msleep(20);
    }
    std::vector<std::string> out;
    const std::string text = read_file(dir_.file("args"));
    // Every line the script writes ends in '\n', so each find succeeds and start lands exactly on
    // text.size(). An empty file, from a start without arguments, gives an empty list, just as a
    // timeout does.
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // Read without waiting, so it is meaningful only after arguments() has seen args.
  std::string handed() const { return read_file(dir_.file("handed")); }
  // Looks once, without waiting or handling events.
  bool ran() const { return ::access(dir_.file("args").c_str(), F_OK) == 0; }

 private:
  // Held by reference: the TempDir must outlive this object, which Opening ensures by declaring
  // home before program.
  const TempDir& dir_;
  std::string path_;
};

// Members are built in declaration order before the constructor body runs, so each test gets its
// own environment guard, home directory, recording program, MIME table and queued answers before
// HOME and the XDG variables change.
class Opening : public ::testing::Test {
 protected:
  Opening() {
    // Later tests write desktop files and mimeapps.list under this home and expect them to be
    // used.
    mivo_test::use_home(home.path());
    setenv("XDG_DATA_DIRS", system_data_dirs().c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    install_desktop_file_associations();
    install_mime_table(&table);
  }
  ~Opening() override {
    // Installing nullptr for both the table and the lookup keeps any later test from reaching this
    // fixture's table after it is destroyed.
    install_mime_table(nullptr);
    install_file_association_lookup(nullptr);
  }

  // Only the machine's MIME database: its desktop defaults must not count.
  std::string system_data_dirs() {
    // The returned directory becomes XDG_DATA_DIRS and holds only a link named mime to the first
    // MIME database found. The machine's applications directories are left out, so their defaults
    // cannot decide a test. If neither database exists, the directory stays empty.
    mkdir(home.file("system").c_str(), 0755);
    for (const char* dir : {"/usr/share/mime", "/usr/local/share/mime"}) {
      struct stat st {};
      if (::stat(dir, &st) == 0) {
        symlink(dir, home.file("system/mime").c_str());
        break;
      }
    }
    return home.file("system");
  }

  // An attachment read from a file of the test's, as a composer or viewer holds one.
  std::unique_ptr<Attachment> attachment(const std::string& name, const std::string& data) {
    // The file is written into home so from_file reads real bytes. lookup_open_method runs only
    // when an attachment was made, and a null result is passed back for the test's ASSERT.
    write_file(home.file(name), data);
    std::unique_ptr<Attachment> a = Attachment::from_file(home.file(name));
    if (a) a->lookup_open_method();
    return a;
  }

  // The private copies made so far.
  std::vector<std::string> copies() {
    std::vector<std::string> out;
    // A missing directory gives an empty list. Entries starting with '.' are skipped, which drops
    // "." and ".." and any hidden file.
    const std::string dir = app_directory() + "/attachments";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
      closedir(d);
    }
    return out;
  }

  // Declared first, so it is constructed before, and destroyed after, every member and the
  // constructor body that change these variables.
  mivo_test::ScopedEnv env{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"};
  TempDir home{"mivo-open"};
  // Built after home, which it refers to.
  RecordingProgram program{home};
  MimeTable table;
  mivo_test::DialogAnswers answers;
};

// The table entry for text/plain with extension txt supplies the command, and its "%1" stands for
// the copy's path.
TEST_F(Opening, TheMimeTableEntryRunsAfterYes) {
  table.push_back({"text", "plain", "txt", program.path() + " --from-table %1"});
  std::unique_ptr<Attachment> a = attachment("my report.txt", "line one\nline two\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->open_command, program.path() + " --from-table %1");
  // The answer is queued before the call because the question is asked inside executeOpenMethod.
  answers.answer(BoxAnswer::yes);
  a->executeOpenMethod();
  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--from-table");
  // With "--from-table" first, the remaining argument is the copy's path, which the question text
  // must contain word for word.
  const std::string copy = args[1];
  EXPECT_EQ(program.handed(), "line one\nline two\n");
  // The question named the exact program and arguments.
  ASSERT_EQ(answers.box_texts().size(), 1u);
  EXPECT_EQ(answers.box_texts()[0], "Execute: " + program.path() + " --from-table " + copy + " ?");
  EXPECT_EQ(answers.asked()[0].kind, BoxKind::question_yes_no);
  // The copy: in the private directory, named after the sanitised display name, kept.
  EXPECT_EQ(a->display_name, "my_report.txt");
  const std::string dir = app_directory() + "/attachments";
  ASSERT_EQ(copy.rfind(dir + "/my_", 0), 0u) << copy;
  EXPECT_EQ(copy.substr(copy.size() - 4), ".txt");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The directory is open to its owner only, and the copy is readable and writable by its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The open command itself is left as it was.
  EXPECT_EQ(a->open_command, program.path() + " --from-table %1");
}

TEST_F(Opening, TheDesktopDefaultRunsWhenTheTableHasNone) {
  // With no table entry, the desktop file and mimeapps.list under home make the test viewer the
  // default for text/plain. Its "%f" receives the copy's path, which gives two arguments.
  fs_mkdir_all(home.file(".local/share/applications"), 0755);
  fs_mkdir_all(home.file(".config"), 0755);
  write_file(home.file(".local/share/applications/mivo-test-viewer.desktop"),
             "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + program.path() + " --from-desktop %f\n");
  write_file(home.file(".config/mimeapps.list"), "[Default Applications]\ntext/plain=mivo-test-viewer.desktop;\n");
  std::unique_ptr<Attachment> a = attachment("notes.txt", "desktop\n");
  ASSERT_TRUE(a);
  answers.answer(BoxAnswer::yes);
  a->executeOpenMethod();
  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--from-desktop");
  EXPECT_EQ(program.handed(), "desktop\n");
}

// An HTML-only mail's part has no name the desktop knows ("HTML"); it opens
// with the desktop's application for text/html, after the question.
TEST_F(Opening, APartWithoutANameOpensWithTheDesktopDefaultForItsType) {
  fs_mkdir_all(home.file(".local/share/applications"), 0755);
  fs_mkdir_all(home.file(".config"), 0755);
  write_file(home.file(".local/share/applications/mivo-test-browser.desktop"),
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + program.path() + " --html %f\n");
  write_file(home.file(".config/mimeapps.list"), "[Default Applications]\ntext/html=mivo-test-browser.desktop;\n");
  // Built directly with no file behind it. Contents and ATTACH_HERE are set by hand so the open
  // needs no fetch, and lookup_open_method has to find a method from the type rather than the
  // name.
  auto a = std::make_unique<Attachment>("HTML", TYPE_TEXT, "HTML", true, 13, "1", false, false, nullptr, nullptr);
  a->contents = std::string("<p>hello</p>\n");
  a->state = ATTACH_HERE;
  a->lookup_open_method();
  EXPECT_NE(a->open_command, "unknown");
  answers.answer(BoxAnswer::yes);
  a->executeOpenMethod();
  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--html");
  EXPECT_EQ(program.handed(), "<p>hello</p>\n");
}

TEST_F(Opening, NoOpenMethodSaysSoAndLeavesNoCopy) {
  // An extension that no table or desktop entry maps leaves the method "unknown".
  std::unique_ptr<Attachment> a = attachment("data.qqzzunknown", "x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->open_command, "unknown");
  // The message box is acknowledged. Exactly that one box is expected, with no copy left in the
  // attachments directory.
  answers.answer_ok_boxes(true);
  a->executeOpenMethod();
  EXPECT_EQ(answers.box_texts(),
            (std::vector<std::string>{"Unknown OpenMethod: no program is known to open data.qqzzunknown"}));
  EXPECT_TRUE(copies().empty());
}

TEST_F(Opening, NoRunsNothingAndRemovesTheCopy) {
  table.push_back({"text", "plain", "txt", program.path() + " %1"});
  std::unique_ptr<Attachment> a = attachment("a.txt", "x");
  // Answering "no" must delete the copy already made for the question.
  answers.answer(BoxAnswer::no);
  a->executeOpenMethod();
  EXPECT_TRUE(copies().empty());
  // Waits 300 ms so that a launch that happened anyway would have had time to write args before
  // ran() looks.
  QThread::msleep(300);
  EXPECT_FALSE(program.ran());
}

TEST_F(Opening, AProgramThatCannotStartIsReportedAndTheCopyKept) {
  table.push_back({"text", "plain", "txt", home.file("no-such-program") + " %1"});
  std::unique_ptr<Attachment> a = attachment("a.txt", "x");
  // Two answers, in the order the boxes appear: yes to the question, then ok to the failure
  // message.
  answers.answer(BoxAnswer::yes);
  answers.answer(BoxAnswer::ok);
  a->executeOpenMethod();
  ASSERT_EQ(answers.box_texts().size(), 2u);
  EXPECT_EQ(answers.box_texts()[1], "FAILED TO LAUNCH OPEN APP");
  // After a failed start, the copy stays in the attachments directory.
  EXPECT_EQ(copies().size(), 1u);
}

TEST_F(Opening, AnAttachmentRunsItselfOnlyAfterYes) {
  // "$FILE" alone makes the copy itself the program, and the script only writes a marker file.
  table.push_back({"application", "x-shellscript", "sh", "$FILE"});
  const std::string script = "#!/bin/sh\necho ran > '" + home.file("ran") + "'\n";
  std::unique_ptr<Attachment> a = attachment("run.sh", script);
  ASSERT_TRUE(a);
  answers.answer(BoxAnswer::no);
  a->executeOpenMethod();
  ASSERT_EQ(answers.box_texts().size(), 1u);
  // The question names the copy, whose path begins with the attachments directory and the stem
  // "run".
  EXPECT_EQ(answers.box_texts()[0].rfind("Execute: " + app_directory() + "/attachments/run", 0), 0u);
  EXPECT_TRUE(copies().empty());

  // The same attachment is opened again, now answered yes, and the test waits up to 10 s for the
  // marker.
  answers.answer(BoxAnswer::yes);
  a->executeOpenMethod();
  QElapsedTimer clock;
  clock.start();
  while (::access(home.file("ran").c_str(), F_OK) != 0 && clock.elapsed() < 10000) QThread::msleep(20);
  EXPECT_EQ(read_file(home.file("ran")), "ran\n");
}

TEST_F(Opening, ContentsNotHereAreNotOpened) {
  table.push_back({"text", "plain", "txt", program.path() + " %1"});
  // A part the session knows to be on a server that is out of reach.
  Attachment away("away.txt", TYPE_TEXT, "PLAIN", false, 10, "2", true, false, "", nullptr);
  // After lookup, a part not present locally must be ATTACH_NOT_HERE, and opening it shows the
  // reconnect message instead of asking or copying.
  away.lookup_open_method();
  ASSERT_EQ(away.state, ATTACH_NOT_HERE);
  answers.answer(BoxAnswer::ok);
  away.executeOpenMethod();
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Attachment: away.txt Not Here\n\n   Please Reconnect"}));
  EXPECT_TRUE(copies().empty());
}

TEST_F(Opening, NothingHappensWhileTheApplicationIsBusy) {
  table.push_back({"text", "plain", "txt", program.path() + " %1"});
  std::unique_ptr<Attachment> a = attachment("a.txt", "x");
  // While the guard reports busy, executeOpenMethod returns before any box or copy.
  busy_guard_host()->set_busy(true);
  a->executeOpenMethod();
  busy_guard_host()->set_busy(false);
  EXPECT_TRUE(answers.box_texts().empty());
  EXPECT_TRUE(copies().empty());
  // And the guard is free again after an open.
  answers.answer(BoxAnswer::no);
  // An open that ends in "no" must still release the guard, so check_busy finds it free.
  a->executeOpenMethod();
  EXPECT_FALSE(busy_guard_host()->check_busy("test"));
}

TEST_F(Opening, ViewAsTextHandsACopyNamedAsTextToTheTextViewer) {
  fs_mkdir_all(home.file(".local/share/applications"), 0755);
  fs_mkdir_all(home.file(".config"), 0755);
  write_file(home.file(".local/share/applications/mivo-test-text.desktop"),
             "[Desktop Entry]\nType=Application\nName=Text\nExec=" + program.path() + " --text %f\n");
  write_file(home.file(".config/mimeapps.list"), "[Default Applications]\ntext/plain=mivo-test-text.desktop;\n");
  std::unique_ptr<Attachment> a = attachment("page.html", "<p>hello</p>\n");
  ASSERT_TRUE(a);
  // view_as_text uses the text/plain default even for an HTML file, and the copy it hands on ends
  // in ".txt".
  a->view_as_text();
  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--text");
  EXPECT_EQ(args[1].substr(args[1].size() - 4), ".txt");
  EXPECT_EQ(program.handed(), "<p>hello</p>\n");
  // Viewing runs nothing of the attachment's: no question.
  EXPECT_TRUE(answers.box_texts().empty());
}

TEST_F(Opening, ViewAsTextRefusesMultipartsAndExternalBodies) {
  // Neither part is copied; each gets its own refusal box, in call order.
  Attachment multipart("Multipart", TYPE_MULTIPART, "MIXED", false, 10, "2", false, false, "", nullptr);
  Attachment external("x", TYPE_MESSAGE, "EXTERNAL-BODY", false, 10, "3", false, false, "", nullptr);
  answers.answer_ok_boxes(true);
  multipart.view_as_text();
  external.view_as_text();
  EXPECT_EQ(answers.box_texts(), (std::vector<std::string>{"Cannot view MULTIPART Attachment as text. ",
                                                           "Cannot view EXTERNAL-BODY attachment as text. "}));
  EXPECT_TRUE(copies().empty());
}

TEST_F(Opening, AMailboxFileIsUsedAsItIs) {
  // Text that already starts with a "From " line is used as a mailbox as it is: the path stays the
  // same and the file is untouched.
  const std::string mbox = "From a@example.org Mon Jan  5 10:00:00 2026\nSubject: one\n\nFrom inside\n";
  std::unique_ptr<Attachment> a = attachment("saved.mbx", mbox);
  ASSERT_TRUE(a);
  const std::string copy = home.file("copy.mbx");
  write_file(copy, mbox);
  std::string path = copy;
  EXPECT_TRUE(a->write_mailbox_file(path));
  EXPECT_EQ(path, copy);
  EXPECT_EQ(read_file(copy), mbox);

  // Any other text gets a first line of its own; the copy it came from goes.
  write_file(copy, "Subject: two\n\nFrom inside\n");
  // Other text gets a new file with a "From " line first and its body "From " lines quoted. path
  // is changed to that file, and the old file at copy is deleted.
  EXPECT_TRUE(a->write_mailbox_file(path));
  EXPECT_NE(path, copy);
  EXPECT_NE(::access(copy.c_str(), F_OK), 0);
  const std::string made = read_file(path);
  EXPECT_EQ(made.rfind("From myusername@localhost ", 0), 0u) << made;
  EXPECT_NE(made.find("\nSubject: two\n\n>From inside\n"), std::string::npos) << made;
}

// A forwarded message opened under a German locale: its "From " line keeps
// English names, so our driver and Python's mailbox both read it as one.
TEST_F(Opening, AMailboxMadeUnderAGermanLocaleOpensEverywhere) {
  std::unique_ptr<Attachment> a = attachment("forwarded.msg", "Subject: two\n\nbody\n");
  ASSERT_TRUE(a);
  const std::string copy = home.file("copy.msg");
  write_file(copy, "Subject: two\n\nbody\n");
  std::string path = copy;
  {
    // The mailbox is written while the German locale is in force, inside this block only.
    MIVO_UNDER_GERMAN_LOCALE(german);
    ASSERT_TRUE(a->write_mailbox_file(path));
  }
  const std::string made = read_file(path);
  // The script takes the last five words of each "From " line and parses them with %a and %b. A
  // parse error raises, so r.out equals "two\n" only if every line parsed.
  const mivo_test::ProcessResult r = mivo_test::run_python(
      "import mailbox, sys, time\n"
      "for m in mailbox.mbox(sys.argv[1]):\n"
      "    time.strptime(' '.join(m.get_from().split()[-5:]), '%a %b %d %H:%M:%S %Y')\n"
      "    print(m['Subject'])\n",
      {path});
  EXPECT_EQ(r.out, "two\n") << made << r.err;
  // made.find('\n') + 1 is the length of the first line including its newline, which is what the
  // driver's check is given.
  EXPECT_TRUE(berkeley_test_from_text(made.data(), made.find('\n') + 1)) << made;
}

// The ".Z" format of compress(1): LZW with 9-bit codes, enough for a short text.
std::string lzw_compress(const std::string& text) {
  // Codes 0 to 255 stand for single bytes.
  std::map<std::string, int> codes;
  for (int i = 0; i < 256; ++i) codes[std::string(1, static_cast<char>(i))] = i;
  int next = 257;  // 256 is the clear code in block mode
  std::vector<int> out;
  std::string w;
  // w grows while w plus the next byte already has a code. Otherwise w's code is emitted, the
  // longer string gets the next code and w restarts at the byte. w is never empty at the emit,
  // since every single byte already has a code.
  for (char c : text) {
    const std::string wc = w + c;
    if (codes.count(wc)) {
      w = wc;
      continue;
    }
    out.push_back(codes[w]);
    codes[wc] = next++;
    w = std::string(1, c);
  }
  if (!w.empty()) out.push_back(codes[w]);
  // The three header bytes of the format come first.
  std::string z("\x1f\x9d\x90", 3);
  uint32_t bits = 0;
  int count = 0;
  // Codes are packed 9 bits each, least significant bit first. Fewer than 8 bits remain after each
  // inner loop, so at most 16 are held and uint32_t is enough. For "aa", codes 97 and 97 take 18
  // bits: two bytes leave in the loop, and the last 2 bits go out padded at the end.
  for (int code : out) {
    bits |= static_cast<uint32_t>(code) << count;
    count += 9;
    while (count >= 8) {
      z += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) z += static_cast<char>(bits & 0xFF);
  return z;
}

TEST_F(Opening, ACompressedCopyIsHandedOnDecompressed) {
  const std::string text = "compressed text, compressed twice: compressed text\n";
  const std::string z = lzw_compress(text);
  // With fewer than 200 bytes, at most 198 new codes are added after 257, so every code stays
  // below 512 and fits in 9 bits.
  ASSERT_LT(text.size(), 200u);
  // The command has only %1, so exactly one argument is expected.
  table.push_back({"application", "x-compress", "z", program.path() + " %1"});
  std::unique_ptr<Attachment> a = attachment("report.Z", z);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->compressed);
  answers.answer(BoxAnswer::yes);
  a->executeOpenMethod();
  const std::vector<std::string> args = program.arguments();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(program.handed(), text);
  // The name handed on is the copy's without ".Z"; the compressed copy is gone.
  EXPECT_EQ(args[0].find(".Z"), std::string::npos) << args[0];
  // Only the decompressed copy remains in the attachments directory, and it is the file the
  // program was given.
  EXPECT_EQ(copies(), (std::vector<std::string>{args[0]}));
}

}  // namespace
