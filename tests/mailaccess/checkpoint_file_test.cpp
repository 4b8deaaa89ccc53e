/*
 * Checks that a short-cache stream written as a checkpoint file comes back whole with owner-only
 * permissions, and that the file stays until it is discarded. It also checks that a newer save
 * replaces the file and that a file whose length no longer matches, or a missing file, is refused
 * with the matching code. The fixture points both the cache and restore callbacks at one temporary
 * file, so each write is what the next restore reads. It builds two messages with UIDs 11 and 12,
 * and the first has flags, a day and a header of odd bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "mailaccess/core/driver.h"
#include "mailaccess/core/extension.h"
#include "mailaccess/offline/checkpoint_file.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace {

class CheckpointFileTest : public LibraryTest {
 protected:
  TempDir dir{"mivo-checkpoint"};
  MAIL_STREAM* stream = nullptr;

  CheckpointFileTest() {
    // Both callbacks name the same file, so every restore reads back exactly what the last write
    // left there.
    callbacks.cache_path = callbacks.restore_path = dir.file("box.cache");
    stream = mail_blank_stream(nullptr);
    stream->driver = nullptr;
    stream->mailbox = text_copy("{127.0.0.1}INBOX");
    stream_set_flag(stream, STREAM_SHORT_CACHE, true);
    stream->uid_validity = 77;
    stream->uid_last = 12;
    stream->nmsgs = 2;
    stream->saved_uid_set = text_copy("11:12");
    CACHE_ELEMENT* e = mail_elt(stream, 1);
    e->uid = 11;
    elt_set(e, ELT_SEEN, 1);
    elt_set(e, ELT_DAY, 14);
    // The header holds bytes 0x80 and 0x01 and a lone CR before CRLF, so it can only round-trip if
    // it is kept byte for byte; its size is stored apart from the text.
    std::string header = "Subject: a\r\nX: \x80\x01\r\r\n\r\n";
    e->header = text_copy_n(header.data(), header.size());
    e->header_size = uint32_t(header.size());
    mail_elt(stream, 2)->uid = 12;
  }
  ~CheckpointFileTest() override { mail_close_stream(stream, 0); }
};

TEST_F(CheckpointFileTest, RoundTripsAShortCacheAndKeepsTheFileUntilDiscarded) {
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  struct stat info {};
  ASSERT_EQ(stat(callbacks.cache_path.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  MAIL_STREAM* restored = checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr);
  EXPECT_STREQ(restored->mailbox, "{127.0.0.1}INBOX");
  EXPECT_EQ(restored->nmsgs, 2u);
  EXPECT_EQ(restored->uid_validity, 77u);
  EXPECT_STREQ(restored->saved_uid_set, "11:12");
  CACHE_ELEMENT* e = mail_elt(restored, 1);
  EXPECT_EQ(e->uid, 11u);
  EXPECT_EQ(elt_get(e, ELT_SEEN), 1u);
  EXPECT_EQ(elt_get(e, ELT_DAY), 14u);
  // The size is compared before the bytes, so the memcmp below never reads past the shorter
  // header.
  ASSERT_EQ(e->header_size, mail_elt(stream, 1)->header_size);
  EXPECT_EQ(memcmp(e->header, mail_elt(stream, 1)->header, e->header_size), 0);
  EXPECT_EQ(mail_elt(restored, 2)->uid, 12u);
  // The recording made on the restored stream still needs the file.
  EXPECT_EQ(stat(callbacks.cache_path.c_str(), &info), 0);
  EXPECT_EQ(mail_checkpoint_discard(restored), 1);
  EXPECT_NE(stat(callbacks.cache_path.c_str(), &info), 0);
  // A second discard, with no file left, still answers 1.
  EXPECT_EQ(mail_checkpoint_discard(restored), 1);  // nothing left to remove
  mail_close_stream(restored, 0);
}

TEST_F(CheckpointFileTest, RestoredFileIsReplacedByANewerCheckpoint) {
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  MAIL_STREAM* restored = mail_checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr);
  // The flag is set only on the restored copy, so seeing it after the next restore proves the save
  // replaced the file.
  elt_set(mail_elt(restored, 2), ELT_FLAGGED, 1);
  ASSERT_EQ(mail_checkpoint_save(restored, &code), 1);
  mail_close_stream(restored, 0);
  restored = mail_checkpoint_restore("INBOX", &code);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(elt_get(mail_elt(restored, 2), ELT_FLAGGED), 1u);
  mail_close_stream(restored, 0);
}

TEST_F(CheckpointFileTest, DiscardThatCannotRemoveTheFileSaysSo) {
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  // With the directory made read and execute only, unlinking the file inside it fails for anyone
  // but root.
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  long answer = mail_checkpoint_discard(stream);
  // Write access is given back before any assertion, so a failing check cannot leave the directory
  // unwritable.
  chmod(dir.path().c_str(), 0700);
  // Root may remove it all the same; anyone else is refused and the file stays.
  struct stat info {};
  EXPECT_EQ(answer, stat(callbacks.cache_path.c_str(), &info) != 0 ? 1 : 0);
}

TEST_F(CheckpointFileTest, RefusesAFileWithAChangedCount) {
  long code = 0;
  ASSERT_EQ(checkpoint_write(stream, &code), 1);
  write_file(callbacks.cache_path, read_file(callbacks.cache_path) + "x");
  EXPECT_EQ(checkpoint_restore("INBOX", &code), nullptr);
  EXPECT_EQ(code, CHECKPOINT_DAMAGED);
}

TEST_F(CheckpointFileTest, MissingFileIsNotCached) {
  long code = 0;
  // Nothing has been written, so there is no file to restore from.
  EXPECT_EQ(checkpoint_restore("INBOX", &code), nullptr);
  EXPECT_EQ(code, CHECKPOINT_NOT_CACHED);
}

}  // namespace
