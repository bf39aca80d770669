/*
 * Fills buffers with random bytes from the kernel's getrandom and builds integers and version 4
 * UUIDs from them.
 */
#include "base/rand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.h"

namespace base::rand {

void fill(std::span<uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // A call may return fewer bytes than asked for, so each pass requests only the rest.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      base::fatal(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
}

uint64_t u64() {
  uint8_t b[8];
  fill(b);
  uint64_t v = 0;
  std::memcpy(&v, b, sizeof v);
  return v;
}

UuidBytes uuid_v4() {
  UuidBytes b{};
  fill(b);
  return shape_v4(b);
}

std::string uuid_v4_string() { return uuid_to_string(uuid_v4()); }

}  // namespace base::rand
