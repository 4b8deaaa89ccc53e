/*
 * Checks the chunked and vectored writers from os.h against a fresh pipe: SetUp creates it, each
 * test writes to fds[1] and reads the bytes back from fds[0] with drain. The expected returns tell
 * the outcomes apart: the byte count on success, -1 for bad input or a failed final write, 0 when
 * a chunk wrote nothing, and -1 with errno EFBIG when fewer bytes went out than were asked for.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mailaccess/os/os.h"

namespace {

class OsWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
    os_reset();
  }
  // Reads until n bytes have arrived or read reports end of file or an error, then shrinks the
  // string to what was read, so a short pipe shows up as a shorter result rather than as NUL
  // padding.
  std::string drain(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = read(fds[0], out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  int fds[2];
};

TEST_F(OsWrite, WritesInChunksOfTheLimit) {
  os_set_write_chunk(3);
  EXPECT_EQ(os_write_chunked(fds[1], "abcdefgh", 8), 8);
  EXPECT_EQ(drain(8), "abcdefgh");
  EXPECT_EQ(os_write_chunked(fds[1], "", 0), 0);
}

TEST_F(OsWrite, FailuresAreReported) {
  EXPECT_EQ(os_write_chunked(fds[1], "abc", -1), -1);
  EXPECT_EQ(os_write_chunked(-1, "abc", 3), -1);  // the final write fails
  os_set_write_chunk(3);
  EXPECT_EQ(os_write_chunked(-1, "abcdefgh", 8), 0);  // a chunk wrote nothing
}

TEST_F(OsWrite, AShortFinalWriteIsFileTooLarge) {
  // A non-blocking write end makes the filling loop stop once the pipe is full instead of hanging,
  // and lets the later 8192-byte write come back short.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::vector<char> page(4096, 'x');
  while (write(fds[1], page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(drain(4096).size(), 4096u);  // room for one page, not for two
  std::vector<char> data(2 * 4096, 'y');
  errno = 0;
  EXPECT_EQ(os_write_chunked(fds[1], data.data(), static_cast<int32_t>(data.size())), -1);
  EXPECT_EQ(errno, EFBIG);
}

TEST_F(OsWrite, VectorWritesEveryPieceInOrder) {
  OS_WRITE_PIECE pieces[] = {{"From ", 5}, {"a@b", 3}, {"\n", 1}};
  EXPECT_EQ(os_write_vector_checked(fds[1], pieces, 3), 9);
  EXPECT_EQ(drain(9), "From a@b\n");
  EXPECT_EQ(os_write_vector(fds[1], pieces, 0), -1);
  EXPECT_EQ(os_write_vector_checked(fds[1], pieces, -2), -1);
}

TEST_F(OsWrite, VectorStopsAtTheFirstFailure) {
  OS_WRITE_PIECE pieces[] = {{"abc", 3}, {"def", -1}, {"ghi", 3}};
  EXPECT_EQ(os_write_vector(fds[1], pieces, 3), -1);
  EXPECT_EQ(drain(3), "abc");
}

TEST_F(OsWrite, CheckedVectorRefusesAShortTotal) {
  os_set_write_chunk(2);
  OS_WRITE_PIECE pieces[] = {{"abcdef", 6}};
  errno = 0;
  EXPECT_EQ(os_write_vector_checked(-1, pieces, 1), -1);  // the piece wrote nothing: total 0 of 6
  EXPECT_EQ(errno, EFBIG);
}

}  // namespace
