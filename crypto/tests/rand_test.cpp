// The CTR-DRBG against SP 800-90A and an independent reference, the request path's reseeding and
// piece sizes, per-thread states, and the entropy collector's retry rule.

#include <gtest/gtest.h>
#include <klt_lc/err.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fipsmodule/rand/internal.h"
#include "jitter/jitterentropy.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// CAVP CTR_DRBG, AES-256 without derivation function, no reseed, count 0: instantiate, generate
// 512 bits twice, the second output is the answer.
TEST(CtrDrbg, Sp80090aVector) {
  const Bytes entropy = from_hex(
      "df5d73faa468649edda33b5cca79b0b05600419ccb7a879ddfec9db32ee494e5531b51de16a30f769262474c73bec010");
  CTR_DRBG_STATE drbg;
  ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), nullptr, 0));
  uint8_t out[64];
  ASSERT_TRUE(CTR_DRBG_generate(&drbg, out, sizeof(out), nullptr, 0));
  ASSERT_TRUE(CTR_DRBG_generate(&drbg, out, sizeof(out), nullptr, 0));
  EXPECT_EQ(to_hex(out, sizeof(out)),
            "d1c07cd95af8a7f11012c84ce48bb8cb87189e99d40fccb1771c619bdf82ab2280b1dc2f2581f39164f7ac0c510494b3"
            "a43c41b7db17514c87b107ae793e01c5");
}

struct DrbgStep {
  enum Kind { kReseed, kGenerate } kind;
  Bytes entropy, additional, output;
  size_t length = 0;
};

struct DrbgCase {
  std::string name;
  Bytes entropy, personalization;
  std::vector<DrbgStep> steps;
};

// The known answers in testdata/drbg_ctr_aes256.txt (made by the generator script beside them).
std::vector<DrbgCase> load_drbg_cases() {
  std::ifstream in(std::string(KLT_LC_TESTDATA) + "/drbg_ctr_aes256.txt");
  std::vector<DrbgCase> cases;
  std::string line;
  auto hex_or_none = [](const std::string &s) { return s == "-" ? Bytes() : from_hex(s); };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::istringstream rest(line.substr(eq + 3));
    if (key == "Case") {
      cases.push_back({line.substr(eq + 3), {}, {}, {}});
      continue;
    }
    if (cases.empty()) continue;
    DrbgCase &c = cases.back();
    std::string a, b, out;
    if (key == "Entropy") {
      rest >> a;
      c.entropy = from_hex(a);
    } else if (key == "Personalization") {
      rest >> a;
      c.personalization = hex_or_none(a);
    } else if (key == "Reseed") {
      rest >> a >> b;
      c.steps.push_back({DrbgStep::kReseed, from_hex(a), hex_or_none(b), {}, 0});
    } else if (key == "Generate") {
      size_t len = 0;
      rest >> len >> b >> out;
      c.steps.push_back({DrbgStep::kGenerate, {}, hex_or_none(b), from_hex(out), len});
    }
  }
  return cases;
}

// Every output of each case: instantiation with and without personalisation, additional input on
// generate and reseed, several calls, a long output and a wrapping 32-bit counter.
TEST(CtrDrbg, KnownAnswers) {
  const auto cases = load_drbg_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CTR_DRBG_STATE drbg;
    ASSERT_TRUE(CTR_DRBG_init(&drbg, c.entropy.data(), c.personalization.data(), c.personalization.size()));
    for (size_t i = 0; i < c.steps.size(); i++) {
      const DrbgStep &s = c.steps[i];
      const uint8_t *add = s.additional.empty() ? nullptr : s.additional.data();
      if (s.kind == DrbgStep::kReseed) {
        ASSERT_TRUE(CTR_DRBG_reseed(&drbg, s.entropy.data(), add, s.additional.size()));
        EXPECT_EQ(drbg.reseed_counter, 1u);
        continue;
      }
      Bytes out(s.length);
      ASSERT_TRUE(CTR_DRBG_generate(&drbg, out.data(), out.size(), add, s.additional.size()));
      EXPECT_EQ(to_hex(out), to_hex(s.output)) << "step " << i;
    }
  }
}

}  // namespace

namespace {

// Random entropy, personalisation and additional inputs of every length up to 48, with reseeds,
// against the reference; long outputs cross the 8,192-byte chunks and the counter's byte carries.
TEST(CtrDrbg, MatchesReference) {
  lc_test::Rng rng(31);
  for (int iter = 0; iter < 60; iter++) {
    const Bytes entropy = rng.bytes(48), pers = rng.bytes(rng.below(49));
    CTR_DRBG_STATE drbg;
    ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), pers.data(), pers.size()));
    lc_oracle::RefCtrDrbg ref(entropy, pers);
    for (int step = 0; step < 4; step++) {
      if (rng.below(3) == 0) {
        const Bytes e = rng.bytes(48), add = rng.bytes(rng.below(49));
        ASSERT_TRUE(CTR_DRBG_reseed(&drbg, e.data(), add.data(), add.size()));
        ref.reseed(e, add);
      }
      const Bytes add = rng.below(2) ? rng.bytes(rng.below(49)) : Bytes();
      const size_t len = iter % 10 == 0 ? 20000 + rng.below(5000) : rng.below(300);
      Bytes out(len);
      ASSERT_TRUE(CTR_DRBG_generate(&drbg, out.data(), len, add.empty() ? nullptr : add.data(), add.size()));
      ASSERT_EQ(to_hex(out), to_hex(ref.generate(len, add))) << iter << "/" << step;
    }
  }
}

TEST(CtrDrbg, Limits) {
  const Bytes entropy(48, 1), pers(49, 2);
  CTR_DRBG_STATE drbg;
  EXPECT_FALSE(CTR_DRBG_init(&drbg, entropy.data(), pers.data(), 49));
  // The personalisation may not overlap the entropy.
  EXPECT_FALSE(CTR_DRBG_init(&drbg, entropy.data(), entropy.data() + 8, 16));
  ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), pers.data(), 48));
  std::vector<uint8_t> out(65537);
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, out.data(), 65537, nullptr, 0));
  EXPECT_TRUE(CTR_DRBG_generate(&drbg, out.data(), 65536, nullptr, 0));
  EXPECT_FALSE(ctr_drbg_update(&drbg, out.data(), 49));
  drbg.reseed_counter = (uint64_t(1) << 48) + 1;
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, out.data(), 16, nullptr, 0));
}

struct GenerateLog {
  std::mutex mu;
  std::vector<std::pair<size_t, size_t>> calls;  // (length, additional length)
  std::thread::id thread;
};
GenerateLog g_log;

void record_generate(size_t len, const uint8_t *, size_t additional_len) {
  std::lock_guard<std::mutex> lock(g_log.mu);
  if (std::this_thread::get_id() == g_log.thread) g_log.calls.emplace_back(len, additional_len);
}

// Runs fn on a new thread (a new generator) with the generate calls of that thread recorded.
std::vector<std::pair<size_t, size_t>> observe(const std::function<void()> &fn) {
  {
    std::lock_guard<std::mutex> lock(g_log.mu);
    g_log.calls.clear();
  }
  rand_set_generate_observer_for_testing(record_generate);
  std::thread t([&] {
    {
      std::lock_guard<std::mutex> lock(g_log.mu);
      g_log.thread = std::this_thread::get_id();
    }
    fn();
  });
  t.join();
  rand_set_generate_observer_for_testing(nullptr);
  std::lock_guard<std::mutex> lock(g_log.mu);
  return g_log.calls;
}

TEST(RandBytes, PiecesAndPredictionResistance) {
  uint32_t caps[4];
  memcpy(caps, OPENSSL_ia32cap_P, sizeof(caps));
  const size_t pr_len = CRYPTO_is_RDRAND_capable(caps) ? 32 : 0;
  const auto calls = observe([] {
    std::vector<uint8_t> buf(200000);
    RAND_bytes(buf.data(), buf.size());
  });
  const std::vector<std::pair<size_t, size_t>> want = {{65536, pr_len}, {65536, 0}, {65536, 0}, {3392, 0}};
  EXPECT_EQ(calls, want);

  // Caller data alone forms the additional input when there is no RDRAND, or is mixed into it.
  const auto with_user = observe([] {
    uint8_t buf[16];
    const uint8_t user[32] = {1, 2, 3};
    rand_bytes_private(buf, sizeof(buf), user, 1);
  });
  ASSERT_EQ(with_user.size(), 1u);
  EXPECT_EQ(with_user[0].second, 32u);
}

TEST(RandBytes, FirstRequestSeedsLaterOnesReseed) {
  std::thread([] {
    uint64_t calls = 0, reseeds = 0;
    uint8_t buf[32];
    EXPECT_EQ(RAND_bytes(buf, 0), 1);
    EXPECT_FALSE(rand_thread_state_counters_for_testing(&calls, &reseeds));  // no state for 0 bytes
    RAND_bytes(buf, sizeof(buf));
    ASSERT_TRUE(rand_thread_state_counters_for_testing(&calls, &reseeds));
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(reseeds, 0u);
    RAND_bytes(buf, sizeof(buf));
    ASSERT_TRUE(rand_thread_state_counters_for_testing(&calls, &reseeds));
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(reseeds, 1u);
  }).join();
}

TEST(RandBytes, ThreadsHaveIndependentGenerators) {
  constexpr int kThreads = 32;
  std::mutex mu;
  std::set<std::string> outputs;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; j++) {
        uint8_t buf[32];
        RAND_bytes(buf, sizeof(buf));
        std::lock_guard<std::mutex> lock(mu);
        outputs.insert(to_hex(buf, sizeof(buf)));
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(outputs.size(), size_t(kThreads * 20));
}

TEST(RandBytes, UniquenessQueryAndRdrandWords) {
  ERR_clear_error();
  EXPECT_EQ(CRYPTO_get_ube_generation_number(nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  uint64_t gen = 5;
  EXPECT_EQ(CRYPTO_get_ube_generation_number(&gen), 0);  // no fork detection here
  EXPECT_EQ(CRYPTO_get_fork_generation(), 0u);
  EXPECT_EQ(CRYPTO_get_snapsafe_supported(), 0);
  ERR_clear_error();

  EXPECT_FALSE(rdrand_word_ok(0));
  EXPECT_FALSE(rdrand_word_ok(UINT64_MAX));
  EXPECT_TRUE(rdrand_word_ok(1));
  uint8_t buf[32];
  EXPECT_FALSE(rdrand_multiple8(buf, 0));
  EXPECT_FALSE(rdrand_multiple8(buf, 12));
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  if (CRYPTO_is_RDRAND_capable(raw)) {
    EXPECT_TRUE(rdrand_multiple8(buf, 32));
  }
}

int g_short_reads;
ssize_t short_then_full(char *data, size_t len) {
  if (g_short_reads-- > 0) return ssize_t(len) - 1;
  memset(data, 0x5a, len);
  return ssize_t(len);
}

// The root seed survives two short reads (each replaces the collector) and aborts on the third.
// Run in child processes: the global seed generator is made once per process.
TEST(RandBytesDeathTest, RootSeedRetries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_short_reads = 2;
        jent_set_read_hook_for_testing(short_then_full);
        uint8_t buf[16];
        RAND_bytes(buf, sizeof(buf));
        fprintf(stderr, "served");
        exit(0);
      },
      testing::ExitedWithCode(0), "served");
  EXPECT_DEATH(
      {
        g_short_reads = 3;
        jent_set_read_hook_for_testing(short_then_full);
        uint8_t buf[16];
        RAND_bytes(buf, sizeof(buf));
      },
      "");
}

// Threads that have used the generator end in an order that unlinks the list's middle, head and
// tail; the exit handlers then walk what is left (a state left behind would be freed memory).
void end_threads_out_of_order() {
  constexpr int kThreads = 4;
  std::mutex mu;
  std::condition_variable cv;
  int ready = 0, may_end = -1;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      uint8_t buf[16];
      RAND_bytes(buf, sizeof(buf));
      std::unique_lock<std::mutex> lock(mu);
      ready++;
      cv.notify_all();
      cv.wait(lock, [&] { return may_end == i; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ready == kThreads; });
  }
  for (int i : {2, 0, 3, 1}) {
    {
      std::lock_guard<std::mutex> lock(mu);
      may_end = i;
    }
    cv.notify_all();
    threads[size_t(i)].join();
  }
}

void request_after_exit_handlers() {
  uint8_t a[32];
  uint8_t b[32];
  RAND_bytes(a, sizeof(a));
  end_threads_out_of_order();
  tree_jitter_free_global_drbg();
  rand_thread_local_state_clear_all();
  RAND_bytes(a, sizeof(a));
  std::thread([&] { RAND_bytes(b, sizeof(b)); }).join();
  fprintf(stderr, memcmp(a, b, 32) != 0 ? "distinct" : "same");
  exit(0);
}

// After the exit handlers have run, requests are still served, from the kernel; the states of
// threads that ended before are gone from the list the handlers walk.
TEST(RandBytesDeathTest, RequestsAfterExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(request_after_exit_handlers(), testing::ExitedWithCode(0), "distinct");
}

}  // namespace
