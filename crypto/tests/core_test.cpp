// Threads, thread-local slots, reference counts, the allocator, the error queue and text helpers.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <klt_lc/bn.h>
#include <klt_lc/evp.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "internal.h"

namespace {

// The thread sets the rand slot first and the err slot second, yet the log must read err, then
// rand. Registration order therefore cannot explain a pass; only running the destructors by slot
// number can.
TEST(ThreadLocal, SlotsArePerThreadAndDestructorsRunInSlotOrder) {
  static std::vector<std::string> log;
  // The log and both markers are static because lambdas without captures can reach only statics.
  // Clearing it lets the test be repeated in one process.
  log.clear();
  // Only the addresses matter: each destructor compares its pointer with them to recognise the
  // value this test stored.
  static int a = 1, b = 2;
  std::thread t([] {
    EXPECT_EQ(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND), nullptr);
    ASSERT_TRUE(CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_RAND, &b, [](void *p) {
      if (p == &b) log.push_back("rand");
    }));
    ASSERT_TRUE(CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_ERR, &a, [](void *p) {
      // Slot 0's destructor is shared with the error queue: hand real queues back to it.
      if (p == &a) {
        log.push_back("err");
      } else {
        err_state_free(p);
      }
    }));
    EXPECT_EQ(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_ERR), &a);
  });
  // The destructors write the log while the thread exits, so the log may be read only after the
  // join.
  t.join();
  // Give slot 0 its real destructor back for the threads that follow.
  std::thread([] { ERR_clear_error(); }).join();
  // The main thread looks at its own slot, which must not show the pointer the other thread
  // stored.
  EXPECT_NE(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND), &b);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "err");
  EXPECT_EQ(log[1], "rand");
}

// A count at the maximum is pinned: raising it does not wrap, and lowering it neither changes it
// nor reports zero, so such an object is never released.
TEST(Refcount, SaturatesAndCountsDown) {
  CRYPTO_refcount_t c = CRYPTO_REFCOUNT_MAX;
  CRYPTO_refcount_inc(&c);
  EXPECT_EQ(c, CRYPTO_REFCOUNT_MAX);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&c), 0);
  EXPECT_EQ(c, CRYPTO_REFCOUNT_MAX);
  // The ordinary path goes 1, 2, 1, 0, and only the step that reaches 0 returns 1, which tells the
  // caller to free the object.
  c = 1;
  CRYPTO_refcount_inc(&c);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&c), 0);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&c), 1);
  EXPECT_EQ(c, 0u);
  // Dropping a reference that does not exist ends the process. The statement runs in a child
  // process, so the parent's count stays 0.
  EXPECT_DEATH(CRYPTO_refcount_dec_and_test_zero(&c), "");
}

TEST(Refcount, ConcurrentUpdatesAreNotLost) {
  CRYPTO_refcount_t c = 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&c] {
      for (int j = 0; j < 10000; j++) CRYPTO_refcount_inc(&c);
    });
  }
  for (auto &t : threads) t.join();
  // The starting reference plus 8 threads times 10,000 increments gives 80,001; a lost update
  // would leave less.
  EXPECT_EQ(c, 80001u);
}

TEST(Once, RunsExactlyOnceAcrossThreads) {
  // The once flag and the counter are both static, so they stay in step: if the test is repeated
  // in one process, the callback does not run again and the count still reads 1.
  static CRYPTO_once_t once = CRYPTO_ONCE_INIT;
  static std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([] { CRYPTO_once(&once, [] { runs++; }); });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(Malloc, LimitsAndBlocks) {
  ERR_clear_error();
  // A request for zero bytes yields a real block that has to be freed, so null from this function
  // means failure.
  void *empty = OPENSSL_malloc(0);
  ASSERT_NE(empty, nullptr);
  OPENSSL_free(empty);
  OPENSSL_free(nullptr);

  // The 16-byte header (alignment) leaves SIZE_MAX - 16 as the largest request passed on.
  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX - 15), nullptr);
  // Adding 16 to SIZE_MAX - 15 would wrap to 0, so the size has to be checked before the header is
  // added.
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE));
  ERR_clear_error();
  // The product is 2^64, which wraps to 0 in a 64-bit size_t. It is reported as an overflow,
  // distinct from the allocation failure above.
  EXPECT_EQ(OPENSSL_calloc(size_t(1) << 32, size_t(1) << 32), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  // SIZE_MAX times 0 is 0 and does not overflow, so a huge count alone is no reason to refuse.
  void *zero_size = OPENSSL_calloc(SIZE_MAX, 0);
  EXPECT_NE(zero_size, nullptr);
  OPENSSL_free(zero_size);

  for (size_t n : {1, 3, 16, 100, 4097}) {
    void *p = OPENSSL_malloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    OPENSSL_free(p);
  }

  uint8_t *z = static_cast<uint8_t *>(OPENSSL_zalloc(33));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 33; i++) EXPECT_EQ(z[i], 0);
  memcpy(z, "0123456789", 10);
  // After a successful resize the old pointer is dead, so each step continues with the pointer
  // just returned.
  uint8_t *grown = static_cast<uint8_t *>(OPENSSL_realloc(z, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
  uint8_t *shrunk = static_cast<uint8_t *>(OPENSSL_realloc(grown, 4));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(memcmp(shrunk, "0123", 4), 0);
  // A failed resize leaves the old block intact and owned by the caller.
  EXPECT_EQ(OPENSSL_realloc(shrunk, SIZE_MAX), nullptr);
  EXPECT_EQ(memcmp(shrunk, "0123", 4), 0);
  OPENSSL_free(shrunk);

  // Copying zero bytes returns null, unlike a zero-byte allocation, so a caller cannot take null
  // here as proof of failure.
  EXPECT_EQ(OPENSSL_memdup("x", 0), nullptr);
  char *dup = static_cast<char *>(OPENSSL_memdup("abc", 3));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(memcmp(dup, "abc", 3), 0);
  OPENSSL_free(dup);
  ERR_clear_error();
}

TEST(ErrorQueue, RingKeepsTheFifteenMostRecent) {
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_add_error_dataf("dropped %d", 1);  // nothing to attach to
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Seventeen errors with reasons 1 to 17 go in. The two oldest are pushed out, so the oldest left
  // is 3 and the newest is 17.
  for (int i = 1; i <= 17; i++) ERR_put_error(ERR_LIB_CRYPTO, 0, i, __FILE__, __LINE__);
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, 3));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, 17));
  ERR_add_error_dataf("detail %s", "x");
  ERR_put_error(ERR_LIB_HKDF, 0, 0x1064, __FILE__, __LINE__);
  // Reason 0x1064 comes back as 0x064 because bit 12 does not fit the packed reason field; the
  // library number, 31, sits in the top byte.
  EXPECT_EQ(ERR_peek_last_error(), (31u << 24) | 0x064);
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
}

TEST(ErrorQueue, SystemErrorTakesErrno) {
  ERR_clear_error();
  // The failed open sets errno to ENOENT. Nothing that could change errno may be placed between
  // this call and the queueing below.
  ASSERT_LT(open("/nonexistent/klt_lc", O_RDONLY), 0);
  ERR_put_error(ERR_LIB_SYS, 0, 0, __FILE__, __LINE__);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SYS, ENOENT));
  ERR_clear_error();
}

TEST(ErrorQueue, QueuesArePerThread) {
  ERR_clear_error();
  ERR_put_error(ERR_LIB_CRYPTO, 0, 66, __FILE__, __LINE__);
  // The new thread starts with an empty queue although its parent has 66 queued, and its own 67
  // must not show up in the parent.
  std::thread([] {
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_put_error(ERR_LIB_CRYPTO, 0, 67, __FILE__, __LINE__);
  }).join();
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, 66));
  ERR_clear_error();
}

TEST(ErrorQueue, EntriesNameTheirFileBelowTheLibraryRoot) {
  struct Case {
    const char *file;
    void (*fail)();
  };
  // Each case triggers a real failure in one source file. The expected names start at crypto/ and
  // carry no extension, so they do not depend on the build directory.
  const Case cases[] = {
      {"crypto/fipsmodule/bn/arith",
       [] {
         BIGNUM *n = BN_new();
         EXPECT_FALSE(BN_lshift(n, n, -1));
         BN_free(n);
       }},
      {"crypto/curve25519/keys",
       [] {
         // One byte short of the 32 an X25519 public key needs.
         const uint8_t short_key[31] = {};
         EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, short_key, sizeof short_key),
                   nullptr);
       }},
  };
  for (const Case &c : cases) {
    ERR_clear_error();
    c.fail();
    ASSERT_NE(ERR_peek_last_error_file_for_testing(), nullptr) << c.file;
    EXPECT_STREQ(ERR_peek_last_error_file_for_testing(), c.file);
  }
  ERR_clear_error();
}

TEST(Helpers, MemcmpAndText) {
  EXPECT_EQ(CRYPTO_memcmp("abc", "abc", 3), 0);
  // The differing byte is last here and first in the next check, so a comparison that skipped
  // either end would be caught.
  EXPECT_NE(CRYPTO_memcmp("abc", "abd", 3), 0);
  EXPECT_NE(CRYPTO_memcmp("xbc", "abc", 3), 0);
  EXPECT_EQ(CRYPTO_memcmp(nullptr, nullptr, 0), 0);

  // With limit 2 the differing third letter is not reached. The checks below expect exactly -1 and
  // 1, not just a sign.
  EXPECT_EQ(OPENSSL_strncasecmp("ABC", "abd", 2), 0);
  EXPECT_EQ(OPENSSL_strncasecmp("ABC", "abd", 3), -1);
  EXPECT_EQ(OPENSSL_strncasecmp("abd", "ABC", 3), 1);
  EXPECT_EQ(OPENSSL_strncasecmp("ab", "AB", 10), 0);
  // '[' is 0x5B and '{' is 0x7B, the same 0x20 apart as a letter and its capital, so folding by
  // setting that bit alone would wrongly make them equal.
  EXPECT_EQ(OPENSSL_strncasecmp("[", "{", 1), -1);  // only A-Z fold
  EXPECT_EQ(OPENSSL_strnlen("abc", 2), 2u);
  EXPECT_EQ(OPENSSL_strnlen("abc", 10), 3u);

  // The value 99 shows that a refused digit leaves the output untouched.
  uint8_t v = 99;
  EXPECT_FALSE(OPENSSL_fromxdigit(&v, 'g'));
  EXPECT_EQ(v, 99);
  EXPECT_TRUE(OPENSSL_fromxdigit(&v, 'F'));
  EXPECT_EQ(v, 15);
}

TEST(Helpers, HexDecoding) {
  struct Case {
    const char *text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"0a0B", true, {0x0a, 0x0b}},
      {"abc", false, {}},
      {"", true, {}},
      {"0g", false, {}},
  };
  for (const Case &c : cases) {
    size_t len = 777;
    uint8_t *buf = OPENSSL_hexstr2buf(c.text, &len);
    // Empty text is valid and gives a non-null buffer of length 0, so success is judged by the
    // pointer and not by the length.
    EXPECT_EQ(buf != nullptr, c.ok) << c.text;
    if (buf != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), c.bytes) << c.text;
    }
    OPENSSL_free(buf);
  }
  size_t len;
  EXPECT_EQ(OPENSSL_hexstr2buf(nullptr, &len), nullptr);
  // 32,766 digits decode; 32,767 or more characters never do.
  std::string big(32766, 'a');
  uint8_t *buf = OPENSSL_hexstr2buf(big.c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 16383u);
  OPENSSL_free(buf);
  // The text is now 32,768 characters, an even number, so the refusal comes from the length limit
  // and not from the rule against odd digit counts.
  big.append(2, 'a');
  EXPECT_EQ(OPENSSL_hexstr2buf(big.c_str(), &len), nullptr);
}

// The attribute lets the compiler check the arguments against the format, which is parameter 3,
// with the variable arguments starting at 4.
int format(char **out, int system_malloc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int format(char **out, int system_malloc, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int ret = OPENSSL_vasprintf_internal(out, fmt, args, system_malloc);
  va_end(args);
  return ret;
}

TEST(Helpers, FormattedText) {
  // Lengths 63 and 64 sit on either side of a 64-byte buffer: with the terminator they need 64 and
  // 65 bytes.
  for (int n : {0, 63, 64, 200}) {
    for (int sys : {0, 1}) {
      char *text = nullptr;
      ASSERT_EQ(format(&text, sys, "%s", std::string(size_t(n), 'q').c_str()), n);
      EXPECT_EQ(std::string(text), std::string(size_t(n), 'q'));
      // The flag chooses the allocator, so the release must match: an OPENSSL_malloc block starts
      // behind a header and cannot go to free().
      if (sys) {
        free(text);
      } else {
        OPENSSL_free(text);
      }
    }
  }
}

}  // namespace
