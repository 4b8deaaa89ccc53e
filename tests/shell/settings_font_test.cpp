/*
 * Checks how a list font is read from and written to an INI section. Reading stops at a zero
 * height, cuts each field to its limit and falls back to a stock face. Writing touches only the
 * keys whose value differs from the last-saved copy, yet still adds keys the file lacks. Saving
 * updates that copy only when the file write succeeds. Each test except the last builds its
 * IniFile from text with parse, so only list_font_save and list_font_load touch the disk.
 */
#include "shell/app/settings_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

namespace {

// The baseline font. It serves both as the font being changed and as the last-saved copy, so a
// case's change is the only difference between the two.
ListFont courier() {
  ListFont f;
  f.height = -13;
  f.weight = 400;
  f.pitch_and_family = 49;
  f.face_name = "Courier";
  return f;
}

// Once Height reads as zero, no later key is taken. Weight=700 and FaceName=Arial are ignored, and
// only the height moves from -13 to 0.
TEST(SettingsFont, HeightZeroEndsTheReading) {
  IniFile ini;
  ini.parse("[MSLFont]\nHeight=0\nWeight=700\nFaceName=Arial\n");
  ListFont font = courier();
  list_font_read(ini, list_font_section, &font);
  ListFont expected = courier();
  expected.height = 0;
  EXPECT_EQ(font, expected);
}

// Italic=257 keeps its low byte, 257 - 256 = 1. The 40-letter face name is cut to
// ListFont::face_max letters.
TEST(SettingsFont, ReadsEveryFieldWithItsLimits) {
  IniFile ini;
  ini.parse("[MSLFont]\nHeight=-16\nWeight=700\nItalic=257\nUnderline=0\nPitchAndFamily=49\n"
            "FaceName=" + std::string(40, 'F') + "\n");
  ListFont font;
  list_font_read(ini, list_font_section, &font);
  EXPECT_EQ(font.height, -16);
  EXPECT_EQ(font.weight, 700);
  EXPECT_EQ(font.italic, 1);  // stored as a byte
  EXPECT_EQ(font.pitch_and_family, 49);
  EXPECT_EQ(font.face_name, std::string(ListFont::face_max, 'F'));

  // The section has no FaceName, so the face becomes "System". The face left by the previous read
  // is not kept.
  IniFile no_face;
  no_face.parse("[MSLFont]\nHeight=12\n");
  list_font_read(no_face, list_font_section, &font);
  EXPECT_EQ(font.face_name, "System");
}

// The keys list_font_write wrote into a section whose every value is a marker
// that neither the copy nor the new font holds.
std::vector<std::string> written_keys(const ListFont& font, const ListFont& last) {
  IniFile ini;
  ini.parse("[MSLFont]\nHeight=111\nWeight=111\nItalic=99\nUnderline=99\nPitchAndFamily=99\n"
            "FaceName=marker\n");
  list_font_write(font, last, list_font_section, &ini);
  std::vector<std::string> keys;
  for (const std::string& key : ini.keys(list_font_section)) {
    const std::string v = ini.get_string(list_font_section, key, "");
    // A key counts as written only when its value no longer matches a marker. None of the values
    // the cases write is 111, 99 or "marker".
    if (v != "111" && v != "99" && v != "marker") keys.push_back(key);
  }
  return keys;
}

TEST(SettingsFont, WriterWritesOnlyWhatChanged) {
  // Each case lists the keys it expects, in file order. In the last case the zero height is
  // written alone, so Weight=700 is not written even though it differs from the copy.
  struct Case {
    const char* what;
    void (*change)(ListFont*);
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing", [](ListFont*) {}, {}},
      {"weight", [](ListFont* f) { f->weight = 700; }, {"Weight"}},
      {"face", [](ListFont* f) { f->face_name = "Lucida Console"; }, {"FaceName"}},
      {"height and italic", [](ListFont* f) { f->height = -20; f->italic = 1; },
       {"Height", "Italic"}},
      {"back to the stock font", [](ListFont* f) { f->height = 0; f->weight = 700; }, {"Height"}},
  };
  for (const Case& c : cases) {
    ListFont font = courier();
    c.change(&font);
    EXPECT_EQ(written_keys(font, courier()), c.keys) << c.what;
  }
}

TEST(SettingsFont, WriterFillsInKeysTheFileLacks) {
  // The copy already holds the new font, but this file has never seen it.
  IniFile ini;
  // The font equals the copy, yet every key is added to the empty file, so reading it back gives
  // Courier in full.
  list_font_write(courier(), courier(), list_font_section, &ini);
  ListFont read;
  list_font_read(ini, list_font_section, &read);
  EXPECT_EQ(read, courier());
}

TEST(SettingsFont, TheCopyFollowsOnlyASuccessfulSave) {
  mivo_test::TempDir dir;
  const std::string path = dir.file("MIVO4.INI");
  ListFont last;
  ASSERT_TRUE(list_font_save(path, list_font_section, courier(), &last));
  EXPECT_EQ(last, courier());
  ListFont read;
  ASSERT_TRUE(list_font_load(path, list_font_section, &read));
  EXPECT_EQ(read, courier());

  const std::string blocked = dir.file("blocked");
  // A directory at the target path makes the save fail. last then keeps the previously saved
  // Courier instead of taking the -30 height.
  ASSERT_TRUE(fs_mkdir(blocked, 0700));
  ListFont bigger = courier();
  bigger.height = -30;
  EXPECT_FALSE(list_font_save(blocked, list_font_section, bigger, &last));
  EXPECT_EQ(last, courier());
}

}  // namespace
