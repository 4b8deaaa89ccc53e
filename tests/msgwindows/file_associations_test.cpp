// The desktop's file associations behind the attachment record: the MIME
// database (shared-mime-info) for an extension's type, the desktop's default
// application from mimeapps.list and .desktop entries in private XDG
// directories, and xdg-open when no default is set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "msgwindows/attach/file_associations.h"
#include "msgwindows/attach/record/attachment.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using mivo_test::ScopedEnv;
using mivo_test::TempDir;
using mivo_test::write_file;

// A private XDG tree is built in a temporary directory, with config, etc, data/applications, bin
// and a system directory. Under the system directory, mime links to this machine's MIME database.
// Three desktop entries are written, along with a mimeapps.list in which text/plain lists a
// missing entry, then a hidden one, then the viewer as defaults, while the editor is only an added
// association.
class FileAssociations : public ::testing::Test {
 protected:
  FileAssociations() {
    mkdir(dir_.file("config").c_str(), 0755);
    mkdir(dir_.file("etc").c_str(), 0755);
    mkdir(dir_.file("data").c_str(), 0755);
    mkdir(dir_.file("data/applications").c_str(), 0755);
    mkdir(dir_.file("bin").c_str(), 0755);
    // The system's data directory holds only the MIME database: no desktop defaults of the machine count.
    mkdir(dir_.file("system").c_str(), 0755);
    // system_mime_dir() runs before XDG_DATA_DIRS is replaced on the next line, so it still
    // searches the machine's own list.
    symlink(system_mime_dir().c_str(), dir_.file("system/mime").c_str());
    setenv("XDG_DATA_DIRS", dir_.file("system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir_.file("etc").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    // With only the private bin on PATH, xdg-open is found only after put_xdg_open().
    setenv("PATH", dir_.file("bin").c_str(), 1);  // no xdg-open unless a test puts one there
    write_file(dir_.file("data/applications/mivo-viewer.desktop"),
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=mivo-viewer --page\\s1 %U\n");
    write_file(dir_.file("data/applications/hidden.desktop"),
               "[Desktop Entry]\nType=Application\nName=Hidden\nExec=hidden %f\nHidden=true\n");
    write_file(dir_.file("data/applications/editor.desktop"),
               "[Desktop Action New]\nExec=not-this %f\n\n[Desktop Entry]\nName=Editor\nExec=mivo-editor %f\r\n");
    mimeapps("[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
             "text/plain=missing.desktop;hidden.desktop;mivo-viewer.desktop;\n");
  }
  // Resetting the lookup hook undoes install_desktop_file_associations(), so later tests start
  // without it.
  ~FileAssociations() override { install_file_association_lookup(nullptr); }

  // Where shared-mime-info keeps its database on this machine.
  static std::string system_mime_dir() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty variable falls back to the usual default list.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // Using <= lets an empty last entry be tried. For "/a::/b" the entries tried are "/a", "", and
    // "/b", and the empty one checks "/mime".
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string mime = list.substr(start, end - start) + "/mime";
      struct stat st {};
      // A directory counts if it has either the compiled cache or the source packages.
      if (stat((mime + "/mime.cache").c_str(), &st) == 0 || stat((mime + "/packages").c_str(), &st) == 0) return mime;
      // When the last entry ends at list.size(), start moves past the end and the loop stops.
      start = end + 1;
    }
    return "/usr/share/mime";
  }

  // The file name parameter lets a test write a desktop-specific list next to the general one.
  void mimeapps(const std::string& text, const std::string& name = "mimeapps.list") {
    write_file(dir_.file("config/" + name), text);
  }
  void put_xdg_open() {
    const std::string path = dir_.file("bin/xdg-open");
    write_file(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), 0755);
  }

  // These are the six variables the constructor changes, restored only after dir_ has been
  // removed.
  ScopedEnv env_{"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP",
                 "PATH"};
  TempDir dir_;
};

TEST_F(FileAssociations, AnExtensionsClassIsItsMimeTypeAndItsCommandTheDefaultApplication) {
  struct Case {
    const char* extension;
    const char* file_class;
  } cases[] = {{"txt", "text/plain"}, {"TXT", "text/plain"}, {"c", "text/x-csrc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::optional<FileAssociation> association = desktop_file_association(c.extension);
    ASSERT_TRUE(association.has_value());
    EXPECT_EQ(association->file_class, c.file_class);
    // Missing and hidden entries are passed over; a C source is a kind of plain text.
    EXPECT_EQ(association->open_command, "mivo-viewer --page 1 %1");
  }
  // An unknown extension gives no association, and so does an empty one or one containing a slash.
  EXPECT_FALSE(desktop_file_association("qqqzzz").has_value());
  EXPECT_FALSE(desktop_file_association("").has_value());
  EXPECT_FALSE(desktop_file_association("x/y").has_value());
}

TEST_F(FileAssociations, WithoutADefaultXdgOpenOpensWhenItIsThere) {
  const std::optional<FileAssociation> png = desktop_file_association("png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->file_class, "image/png");
  // The PNG type is still known even though no application is set for it.
  EXPECT_FALSE(png->open_command.has_value());
  put_xdg_open();
  EXPECT_EQ(desktop_file_association("png")->open_command, "xdg-open %1");
  // A default still comes first.
  EXPECT_EQ(desktop_file_association("txt")->open_command, "mivo-viewer --page 1 %1");
}

TEST_F(FileAssociations, TheDesktopsOwnListComesFirst) {
  // The first name in the desktop list, lower-cased, selects test-mimeapps.list. That list wins
  // over the general one, so the editor becomes the default.
  setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
  mimeapps("[Default Applications]\ntext/plain=editor.desktop\n", "test-mimeapps.list");
  EXPECT_EQ(desktop_default_command("text/plain"), "mivo-editor %1");
  // The MIME type is matched without regard to case.
  EXPECT_EQ(desktop_default_command("TEXT/PLAIN"), "mivo-editor %1");
  EXPECT_FALSE(desktop_default_command("image/png").has_value());
  EXPECT_FALSE(desktop_default_command("").has_value());
}

TEST_F(FileAssociations, DesktopEntryIdsNeverLeaveTheApplicationDirectories) {
  write_file(dir_.file("outside.desktop"), "[Desktop Entry]\nExec=outside %f\n");
  // Neither a relative id with ".." nor an absolute path is allowed to reach a desktop file.
  mimeapps("[Default Applications]\ntext/plain=../../outside.desktop;/etc/outside.desktop\n");
  EXPECT_FALSE(desktop_default_command("text/plain").has_value());
}

TEST_F(FileAssociations, ExecFieldCodesBecomeTheFilePlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"gimp-2.10 %U", "gimp-2.10 %1"},
      {"viewer %f %F", "viewer %1"},
      {"app --name %c --icon %i %k %u", "app --name  --icon   %1"},
      {"prog %%x %d", "prog %x"},
      {"plain", "plain"},
      {"trailing %", "trailing %"},
  };
  for (const auto& [exec, command] : cases) EXPECT_EQ(command_from_desktop_exec(exec), command) << exec;
}

TEST_F(FileAssociations, TheRecordLooksUpThroughTheInstalledHook) {
  const std::string path = dir_.file("notes.txt");
  write_file(path, "some notes\n");
  std::unique_ptr<Attachment> before = Attachment::from_file(path);
  ASSERT_NE(before, nullptr);
  before->lookup_open_method();
  // Without a lookup hook installed, the open command is "unknown".
  EXPECT_EQ(before->open_command, "unknown");

  // Once installed, the desktop lookup gives the record its type, its command and the file-data
  // icon.
  install_desktop_file_associations();
  std::unique_ptr<Attachment> after = Attachment::from_file(path);
  ASSERT_NE(after, nullptr);
  after->lookup_open_method();
  EXPECT_EQ(after->data_type, "text/plain");
  EXPECT_EQ(after->open_command, "mivo-viewer --page 1 %1");
  EXPECT_EQ(after->large_icon_id, file_data_icon_id);
}

}  // namespace
