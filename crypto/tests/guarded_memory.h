#pragma once
// Buffers that end at an inaccessible page, for checking that a routine reads and writes nothing
// past the end of its input and output.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cipher_test {

// A region followed by an inaccessible page; tail(n) gives n bytes that end right at that page.
class Guarded {
 public:
  explicit Guarded(size_t max) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    size_ = (max + page_ - 1) / page_ * page_ + page_;
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    if (base_) mprotect(base_ + size_ - page_, page_, PROT_NONE);
  }
  ~Guarded() {
    if (base_) munmap(base_, size_);
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  bool ok() const { return base_ != nullptr; }
  uint8_t *tail(size_t n) { return base_ + size_ - page_ - n; }
  uint8_t *put(const uint8_t *src, size_t n) {
    uint8_t *p = tail(n);
    if (n) memcpy(p, src, n);
    return p;
  }

 private:
  uint8_t *base_ = nullptr;
  size_t size_ = 0, page_ = 0;
};

}  // namespace cipher_test
