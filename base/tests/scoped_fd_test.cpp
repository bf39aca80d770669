/*
 * Checks that a descriptor is closed when its ScopedFd owner lets go of it, and stays open once
 * released.
 */
#include "base/scoped_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// F_GETFD only reads the descriptor flags, so asking does not disturb the descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFd, ClosesOnceWhateverPathOwnershipTakes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    base::ScopedFd r(fds[0]);
    base::ScopedFd moved = std::move(r);
    EXPECT_FALSE(r);
    EXPECT_EQ(moved.get(), fds[0]);
    base::ScopedFd w(fds[1]);
    EXPECT_EQ(w.close(), 0);
    EXPECT_FALSE(is_open(fds[1]));
    EXPECT_EQ(w.close(), 0);  // a second close is a no-op, not a close of a reused number
  }
  EXPECT_FALSE(is_open(fds[0]));

  ASSERT_EQ(::pipe(fds), 0);
  base::ScopedFd kept(fds[0]);
  // Ownership passes to raw here, so neither the reset nor the assignment below may close it.
  const int raw = kept.release();
  kept.reset(fds[1]);
  kept = base::ScopedFd();
  EXPECT_TRUE(is_open(raw));
  EXPECT_FALSE(is_open(fds[1]));
  ::close(raw);
}

}  // namespace
