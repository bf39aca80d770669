// Entropy collector stand-in backed by getrandom.

#include "jitterentropy.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

// Serves entropy reads from the kernel, or from a process-wide test hook when one is set; the
// collector handle merely stores its two settings, which no read consults.
struct rand_data {
  unsigned int osr;
  unsigned int flags;
};

namespace {
std::atomic<jent_read_hook_t> g_read_hook{nullptr};
}

extern "C" struct rand_data *jent_entropy_collector_alloc(unsigned int osr, unsigned int flags) noexcept {
  rand_data *ec = static_cast<rand_data *>(OPENSSL_zalloc(sizeof(rand_data)));
  if (ec == nullptr) return nullptr;
  ec->osr = osr;
  ec->flags = flags;
  return ec;
}

extern "C" void jent_entropy_collector_free(struct rand_data *ec) noexcept { OPENSSL_free(ec); }

extern "C" ssize_t jent_read_entropy(struct rand_data *ec, char *data, size_t len) noexcept {
  if (ec == nullptr || data == nullptr) return -1;
  // One load serves both the test and the call, so clearing the hook concurrently cannot yield a
  // null call.
  if (jent_read_hook_t hook = g_read_hook.load()) return hook(data, len);
  size_t done = 0;
  while (done < len) {
    const ssize_t r = getrandom(data + done, len - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after partial progress returns the short count, so callers must compare it with
      // len.
      return done > 0 ? ssize_t(done) : -1;
    }
    done += size_t(r);
  }
  return ssize_t(done);
}

extern "C" void jent_set_read_hook_for_testing(jent_read_hook_t hook) noexcept { g_read_hook.store(hook); }
