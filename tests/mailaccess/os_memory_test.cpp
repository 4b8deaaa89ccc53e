/*
 * Checks the allocation wrappers: os_free takes the pointer's address and sets it to null, and
 * os_resize and os_copy_text update the caller's pointer in place. Running out of storage ends the
 * process with a message, which the death tests match against stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mailaccess/os/os.h"

#if defined(__SANITIZE_ADDRESS__)
// Let an impossible allocation come back as null, so the library's own
// exhaustion path runs under the sanitizers too.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

TEST(OsMemory, ZeroBytesGiveAUsableBlock) {
  char* block = static_cast<char*>(os_alloc(0));
  ASSERT_NE(block, nullptr);
  block[0] = 'x';
  os_free(&block);
  EXPECT_EQ(block, nullptr);
}

TEST(OsMemory, ResizeKeepsContentsAndRoomForOneMore) {
  char* block = static_cast<char*>(os_alloc(3));
  std::memcpy(block, "abc", 3);
  os_resize(&block, 10);
  block[10] = '\0';  // n + 1 bytes
  EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
  os_free(&block);
}

TEST(OsMemory, FreeOfNullIsNoError) {
  char* none = nullptr;
  os_free(&none);
  EXPECT_EQ(none, nullptr);
}

// size is the capacity without the terminator: 11 bytes hold 10. A 4-byte copy fits and keeps the
// buffer; 20 bytes do not, so the buffer grows and size becomes 20. The return value is the length
// copied.
TEST(OsMemory, CopyTextReusesABufferThatIsLargeEnough) {
  char* buffer = static_cast<char*>(os_alloc(11));
  uint32_t size = 10;
  char* before = buffer;
  EXPECT_EQ(os_copy_text(&buffer, &size, "abcd", 4), 4u);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(size, 10u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(os_copy_text(&buffer, &size, "01234567890123456789", 20), 20u);
  EXPECT_EQ(size, 20u);
  EXPECT_STREQ(buffer, "01234567890123456789");
  os_free(&buffer);
}

TEST(OsMemory, CopyTextStartsABufferAndKeepsLineEnds) {
  // A null buffer with size 0 is started at the length of the text.
  char* buffer = nullptr;
  uint32_t size = 0;
  os_copy_text(&buffer, &size, "a\r\nb", 4);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "a\r\nb");
  os_free(&buffer);
}

using OsFatalDeathTest = ::testing::Test;

TEST_F(OsFatalDeathTest, FatalReachesTheCallbackAndAborts) {
  EXPECT_DEATH(os_fatal("Bad thing"), "Bad thing");
}

TEST_F(OsFatalDeathTest, ExhaustionIsFatal) {
  // SIZE_MAX minus 64 cannot be allocated; read through volatile, it reaches os_alloc at run time.
  volatile std::size_t huge = SIZE_MAX - 64;
  EXPECT_DEATH(os_alloc(huge), "Out of free storage");
}

TEST_F(OsFatalDeathTest, FailedResizeIsFatal) {
  volatile std::size_t huge = SIZE_MAX - 64;
  EXPECT_DEATH(
      {
        char* block = static_cast<char*>(os_alloc(4));
        os_resize(&block, huge);
      },
      "Can't resize free storage");
}

}  // namespace
