/*
 * Tests the MIME table kept in the [MIME] section. NumMimeEntry gives the row count, and row i
 * comes from mimetype i, mimesubtype i, mimeext i and mimeopen i. Missing keys give the texts
 * errortype, errorsubtype, errorext and unknown. A count that is missing or below one gives no
 * rows, and a larger count is capped at mime_table_max. Fields are cut at MimeEntry::field_max
 * bytes on both read and write. Writing a shorter table leaves the higher numbered keys in the
 * section.
 */
#include "shell/app/settings_mime.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Parses the text and reads a table from it, so each case needs no file.
MimeTable read_table(const std::string& text) {
  IniFile ini;
  ini.parse(text);
  MimeTable table;
  mime_table_read(ini, &table);
  return table;
}

// The count, not the keys present, decides the rows. Row 1 has no keys at all, yet it exists with
// every default.
TEST(SettingsMime, MissingKeysGiveTheErrorDefaults) {
  MimeTable table = read_table("[MIME]\nNumMimeEntry=2\nmimetype0=application\n");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].type, "application");
  EXPECT_EQ(table[0].subtype, "errorsubtype");
  EXPECT_EQ(table[1].type, "errortype");
  EXPECT_EQ(table[1].subtype, "errorsubtype");
  EXPECT_EQ(table[1].extensions, "errorext");
  EXPECT_EQ(table[1].open_method, "unknown");
}

// Entry keys without a positive count give no rows. Section and key names match in any case, and
// the largest int count is held to mime_table_max.
TEST(SettingsMime, CountsThatGiveNoOrTooManyEntries) {
  struct Case {
    const char* text;
    size_t entries;
  } cases[] = {
      {"", 0},
      {"[MIME]\nmimetype0=text\n", 0},
      {"[MIME]\nNumMimeEntry=0\nmimetype0=text\n", 0},
      {"[MIME]\nNumMimeEntry=-3\n", 0},
      {"[mime]\nnummimeentry=1\n", 1},
      {"[MIME]\nNumMimeEntry=2147483647\n", static_cast<size_t>(mime_table_max)},
  };
  for (const Case& c : cases) EXPECT_EQ(read_table(c.text).size(), c.entries) << c.text;
}

TEST(SettingsMime, ReadingReplacesTheWholeTable) {
  IniFile ini;
  ini.parse("[MIME]\nNumMimeEntry=1\nmimetype0=image\n");
  // The three rows already in the table are discarded, not merged with the one read.
  MimeTable table(3);
  mime_table_read(ini, &table);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].type, "image");
}

// Writing 3 rows after 5 updates NumMimeEntry and rows 0 to 2 but leaves mimetype4 in place. The
// reader ignores that key because it stops at the count.
TEST(SettingsMime, ShrinkingLeavesTheHigherKeysUnused) {
  IniFile ini;
  MimeTable table;
  for (int i = 0; i < 5; ++i)
    table.push_back({"type" + std::to_string(i), "sub", "ext", "viewer"});
  mime_table_write(table, &ini);
  table.resize(3);
  table[2].open_method = "other";
  mime_table_write(table, &ini);
  EXPECT_EQ(ini.get_int("MIME", "NumMimeEntry", 0), 3);
  EXPECT_EQ(ini.get_string("MIME", "mimetype4", ""), "type4");
  EXPECT_EQ(ini.get_string("MIME", "mimeopen2", ""), "other");
  MimeTable again;
  mime_table_read(ini, &again);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[2].type, "type2");
  EXPECT_EQ(again[2].open_method, "other");
}

TEST(SettingsMime, FieldsAreCutAtTheirLimitOnBothSides) {
  const std::string long_method = std::string(MimeEntry::field_max + 10, 'x');
  // 62 letters then a two-byte character that would straddle the limit.
  const std::string straddling = std::string(MimeEntry::field_max - 1, 'e') + "\xC3\xA9";
  MimeTable table = read_table("[MIME]\nNumMimeEntry=1\nmimeopen0=" + long_method +
                               "\nmimeext0=" + straddling + "\n");
  ASSERT_EQ(table.size(), 1u);
  // The open method keeps exactly field_max letters. The straddling é is dropped whole, leaving
  // field_max - 1 letters.
  EXPECT_EQ(table[0].open_method, std::string(MimeEntry::field_max, 'x'));
  EXPECT_EQ(table[0].extensions, std::string(MimeEntry::field_max - 1, 'e'));

  IniFile out;
  // The writer cuts too. The overlong subtype is written at field_max bytes, and the empty
  // extension is written as an empty value rather than left out.
  mime_table_write({{"application", "x-" + long_method, "", "unknown"}}, &out);
  EXPECT_EQ(out.get_string("MIME", "mimesubtype0", "").size(), MimeEntry::field_max);
  EXPECT_EQ(out.get_string("MIME", "mimeext0", "<none>"), "");
}

TEST(SettingsMime, SaveAndLoadThroughTheFile) {
  mivo_test::TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  mivo_test::write_file(path, "[init]\nMailServer=host\n");
  const MimeTable table = {{"application", "postscript", "ps eps", "/usr/bin/gv"},
                           {"image", "gif", "gif", "unknown"}};
  ASSERT_TRUE(mime_table_save(path, table));
  MimeTable loaded;
  ASSERT_TRUE(mime_table_load(path, &loaded));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].extensions, "ps eps");
  EXPECT_EQ(loaded[1].subtype, "gif");
  // The save merges into the existing file, so the [init] key written beforehand survives.
  EXPECT_EQ(ini_read_profile_string(path, "init", "MailServer", ""), "host");
}

}  // namespace
