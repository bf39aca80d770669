// The tree of seed generators: one process-wide CTR-DRBG seeded by the jitter collector, and below
// it one CTR-DRBG per thread whose outputs seed that thread's generator.

#include <stdlib.h>

#include "../../jitter/jitterentropy.h"
#include "internal.h"

namespace {

// Supplies 48-byte seeds to each thread's random generator from a two-level tree. Each thread
// record is seeded from one global record, which is seeded from the jitter collector, and both
// levels share one derive routine that reseeds from the level above when a call limit is passed or
// the generation number changes. The global record is created once and is used under g_global_lock
// after that, while a thread record has no lock and must stay with its own thread. Callers obtain
// a source from get_entropy_source and work through its method table. Entropy failures abort the
// process rather than return weak seeds.
constexpr uint64_t kGlobalMaxGenerateCalls = uint64_t(1) << 24;
constexpr uint64_t kThreadMaxGenerateCalls = uint64_t(1) << 20;
constexpr unsigned kJitterOsr = 0;
constexpr int kJitterReadAttempts = 3;

struct tree_jitter_drbg_t {
  uint8_t is_global;
  CTR_DRBG_STATE drbg;
  uint64_t max_generate_calls;
  uint64_t reseed_calls_since_initialization;
  // Last generation number seen; a different value later forces a reseed before the next output.
  uint64_t generation_number;
  // Set when a generation number could be read at start-up. While it is 0, a thread record mixes
  // system randomness into every seed it derives.
  uint8_t ube_protection;
  rand_data *jitter_ec;  // global record only
};

CRYPTO_STATIC_MUTEX g_global_lock = CRYPTO_STATIC_MUTEX_INIT;
tree_jitter_drbg_t *g_global = nullptr;
CRYPTO_once_t g_global_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_zeroize_global_once = CRYPTO_ONCE_INIT;

bool ube_number(uint64_t *out) { return CRYPTO_get_ube_generation_number(out) == 1; }

// Reads the 48-byte root seed, replacing the collector after a short read.
void tree_jitter_get_root_seed(tree_jitter_drbg_t *global, uint8_t seed[CTR_DRBG_ENTROPY_LEN]) {
  for (int attempt = 0; attempt < kJitterReadAttempts; attempt++) {
    if (jent_read_entropy(global->jitter_ec, reinterpret_cast<char *>(seed), CTR_DRBG_ENTROPY_LEN) ==
        CTR_DRBG_ENTROPY_LEN) {
      return;
    }
    // A collector that failed is not reused. Each of the three attempts that fails replaces it,
    // and the process aborts when none delivers all 48 bytes.
    jent_entropy_collector_free(global->jitter_ec);
    global->jitter_ec = jent_entropy_collector_alloc(kJitterOsr, JENT_FORCE_FIPS);
    if (global->jitter_ec == nullptr) abort();
  }
  abort();
}

void tree_jitter_initialize_once() {
  tree_jitter_drbg_t *global = static_cast<tree_jitter_drbg_t *>(OPENSSL_zalloc(sizeof(tree_jitter_drbg_t)));
  if (global == nullptr) abort();
  global->is_global = 1;
  global->max_generate_calls = kGlobalMaxGenerateCalls;
  uint64_t gen;
  if (ube_number(&gen)) global->generation_number = gen;
  global->jitter_ec = jent_entropy_collector_alloc(kJitterOsr, JENT_FORCE_FIPS);
  if (global->jitter_ec == nullptr) abort();
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  tree_jitter_get_root_seed(global, seed);
  if (!CTR_DRBG_init(&global->drbg, seed, nullptr, 0)) abort();
  OPENSSL_cleanse(seed, sizeof(seed));
  global->reseed_calls_since_initialization = 1;
  // Published last, so g_global points to a fully seeded record as soon as it is not null.
  g_global = global;
}

// Declared early because this function and derive_from_global call each other.
void tree_jitter_drbg_derive_seed(tree_jitter_drbg_t *record, uint8_t out[CTR_DRBG_ENTROPY_LEN]);

// Derives from the global generator under its lock. After the exit handlers released it, the
// kernel stands in: nothing is ever drawn from a released generator.
void derive_from_global(uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  CRYPTO_STATIC_MUTEX_lock_write(&g_global_lock);
  if (g_global == nullptr) {
    CRYPTO_STATIC_MUTEX_unlock_write(&g_global_lock);
    CRYPTO_sysrand(out, CTR_DRBG_ENTROPY_LEN);
    return;
  }
  // The lock is already held here. The global record reseeds from the collector and never comes
  // back to derive_from_global, so the lock is not taken twice.
  tree_jitter_drbg_derive_seed(g_global, out);
  CRYPTO_STATIC_MUTEX_unlock_write(&g_global_lock);
}

void tree_jitter_drbg_derive_seed(tree_jitter_drbg_t *record, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  // The counter is 1 after seeding and grows by one per seed, so a thread record yields 2^20 seeds
  // and reseeds on the next call.
  bool reseed = record->drbg.reseed_counter > record->max_generate_calls;
  uint64_t gen;
  if (ube_number(&gen) && gen != record->generation_number) {
    // Stored before reseeding so the same change is handled once per record. A thread record then
    // asks the global one, which makes its own comparison and draws a new root seed if it has not
    // yet done so.
    record->generation_number = gen;
    reseed = true;
  }
  if (reseed) {
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    if (record->is_global) {
      tree_jitter_get_root_seed(record, seed);
    } else {
      derive_from_global(seed);
    }
    if (!CTR_DRBG_reseed(&record->drbg, seed, nullptr, 0)) abort();
    OPENSSL_cleanse(seed, sizeof(seed));
    record->reseed_calls_since_initialization++;
  }
  // Without a generation number, a duplicated process state would go unnoticed and both copies
  // would derive the same seeds; fresh system randomness as additional input makes them differ.
  if (!record->is_global && !record->ube_protection) {
    uint8_t fresh[RAND_PRED_RESISTANCE_LEN];
    CRYPTO_sysrand(fresh, sizeof(fresh));
    if (!CTR_DRBG_generate(&record->drbg, out, CTR_DRBG_ENTROPY_LEN, fresh, sizeof(fresh))) abort();
    OPENSSL_cleanse(fresh, sizeof(fresh));
  } else if (!CTR_DRBG_generate(&record->drbg, out, CTR_DRBG_ENTROPY_LEN, nullptr, 0)) {
    abort();
  }
}

// Overwrites the state by reseeding from the kernel instead of clearing it, so the global
// generator stays usable by other threads.
void tree_jitter_zeroize_global_drbg() {
  CRYPTO_STATIC_MUTEX_lock_write(&g_global_lock);
  if (g_global != nullptr) {
    uint8_t fresh[CTR_DRBG_ENTROPY_LEN];
    CRYPTO_sysrand(fresh, sizeof(fresh));
    if (!CTR_DRBG_reseed(&g_global->drbg, fresh, nullptr, 0)) abort();
    OPENSSL_cleanse(fresh, sizeof(fresh));
    g_global->reseed_calls_since_initialization++;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_global_lock);
}

int entropy_get_extra_entropy(const entropy_source_t *, uint8_t extra[CTR_DRBG_ENTROPY_LEN]) {
  CRYPTO_sysrand(extra, CTR_DRBG_ENTROPY_LEN);
  return 1;
}

int entropy_get_prediction_resistance(const entropy_source_t *, uint8_t pr[RAND_PRED_RESISTANCE_LEN]) {
  return rdrand_multiple8(pr, RAND_PRED_RESISTANCE_LEN);
}

entropy_source_methods g_tree_jitter_methods;
CRYPTO_once_t g_methods_once = CRYPTO_ONCE_INIT;

void tree_jitter_methods_init() {
  g_tree_jitter_methods.initialize = tree_jitter_initialize;
  g_tree_jitter_methods.zeroize_thread = tree_jitter_zeroize_thread_drbg;
  g_tree_jitter_methods.free_thread = tree_jitter_free_thread_drbg;
  g_tree_jitter_methods.get_seed = tree_jitter_get_seed;
  g_tree_jitter_methods.get_extra_entropy = entropy_get_extra_entropy;
  // Left null on processors without RDRAND, so users of the table must test this entry before
  // calling it.
  g_tree_jitter_methods.get_prediction_resistance =
      CRYPTO_is_RDRAND_capable(OPENSSL_ia32cap_P) ? entropy_get_prediction_resistance : nullptr;
  g_tree_jitter_methods.id = TREE_JITTER_ENTROPY_SOURCE;
}

}  // namespace

extern "C" int tree_jitter_initialize(entropy_source_t *entropy_source) noexcept {
  // The global record has to exist before derive_from_global runs, or the first thread seed would
  // come from the kernel instead of the tree.
  CRYPTO_once(&g_global_once, tree_jitter_initialize_once);
  tree_jitter_drbg_t *record = static_cast<tree_jitter_drbg_t *>(OPENSSL_zalloc(sizeof(tree_jitter_drbg_t)));
  if (record == nullptr) abort();
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  derive_from_global(seed);
  if (!CTR_DRBG_init(&record->drbg, seed, nullptr, 0)) abort();
  OPENSSL_cleanse(seed, sizeof(seed));
  record->is_global = 0;
  record->max_generate_calls = kThreadMaxGenerateCalls;
  record->reseed_calls_since_initialization = 1;
  uint64_t gen;
  if (ube_number(&gen)) {
    record->generation_number = gen;
    record->ube_protection = 1;
  }
  entropy_source->state = record;
  return 1;
}

extern "C" int tree_jitter_get_seed(const entropy_source_t *entropy_source,
                                    uint8_t seed[CTR_DRBG_ENTROPY_LEN]) noexcept {
  // A source whose thread state was already freed has a null state, and asking it for a seed
  // aborts.
  if (entropy_source == nullptr || entropy_source->state == nullptr || seed == nullptr) abort();
  tree_jitter_drbg_derive_seed(static_cast<tree_jitter_drbg_t *>(entropy_source->state), seed);
  return 1;
}

extern "C" void tree_jitter_zeroize_thread_drbg(entropy_source_t *entropy_source) noexcept {
  // Only the first call in the process refreshes the global record; every call goes on to refresh
  // its own thread's record.
  CRYPTO_once(&g_zeroize_global_once, tree_jitter_zeroize_global_drbg);
  tree_jitter_drbg_t *record = static_cast<tree_jitter_drbg_t *>(entropy_source->state);
  if (record == nullptr) return;
  if (record->is_global) abort();
  uint8_t fresh[CTR_DRBG_ENTROPY_LEN];
  CRYPTO_sysrand(fresh, sizeof(fresh));
  if (!CTR_DRBG_reseed(&record->drbg, fresh, nullptr, 0)) abort();
  OPENSSL_cleanse(fresh, sizeof(fresh));
  record->reseed_calls_since_initialization++;
}

// Frees the thread record but not entropy_source itself. Clearing state makes a repeated call, or
// a later zeroize, do nothing to the record.
extern "C" void tree_jitter_free_thread_drbg(entropy_source_t *entropy_source) noexcept {
  if (entropy_source == nullptr) return;
  OPENSSL_free(entropy_source->state);
  entropy_source->state = nullptr;
}

// Takes the lock so that no thread is deriving from the record while it is freed. The once guard
// does not run again, so the global record is not rebuilt afterwards.
extern "C" void tree_jitter_free_global_drbg(void) noexcept {
  CRYPTO_STATIC_MUTEX_lock_write(&g_global_lock);
  if (g_global != nullptr) {
    if (!g_global->is_global) abort();
    jent_entropy_collector_free(g_global->jitter_ec);
    OPENSSL_free(g_global);
    g_global = nullptr;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_global_lock);
}

extern "C" entropy_source_t *get_entropy_source(void) noexcept {
  CRYPTO_once(&g_methods_once, tree_jitter_methods_init);
  const entropy_source_methods *m = &g_tree_jitter_methods;
  // These four entries are required; the optional prediction resistance entry is not tested.
  if (m->initialize == nullptr || m->zeroize_thread == nullptr || m->free_thread == nullptr ||
      m->get_seed == nullptr) {
    return nullptr;
  }
  // The caller owns the returned source. A null result means the table was incomplete, memory ran
  // out or initialisation failed.
  entropy_source_t *source = static_cast<entropy_source_t *>(OPENSSL_zalloc(sizeof(entropy_source_t)));
  if (source == nullptr) return nullptr;
  source->methods = m;
  if (!m->initialize(source)) {
    OPENSSL_free(source);
    return nullptr;
  }
  return source;
}
