// The random generator's internals: the CTR-DRBG, entropy sources and test seams.
#pragma once

#include <klt_lc/rand.h>

#include "../aes/internal.h"

#define CTR_DRBG_ENTROPY_LEN 48
#define CTR_DRBG_MAX_GENERATE_LENGTH 65536
#define RAND_PRED_RESISTANCE_LEN 32

KLT_LC_EXTERN_C_BEGIN

// SP 800-90A CTR_DRBG with AES-256, no derivation function, 32-bit counter.
typedef struct ctr_drbg_state_st {
  AES_KEY ks;
  block128_f block;
  ctr128_f ctr;
  uint8_t counter[16];  // V; only its last four bytes count
  uint64_t reseed_counter;
} CTR_DRBG_STATE;

LC_API int CTR_DRBG_init(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                         const uint8_t *personalization, size_t personalization_len) KLT_LC_NOEXCEPT;
// Seed material = entropy XOR additional (at most 48 bytes), then the update step.
LC_API int CTR_DRBG_reseed(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                           const uint8_t *additional_data, size_t additional_data_len) KLT_LC_NOEXCEPT;
LC_API int CTR_DRBG_generate(CTR_DRBG_STATE *drbg, uint8_t *out, size_t out_len,
                             const uint8_t *additional_data, size_t additional_data_len) KLT_LC_NOEXCEPT;
LC_API int ctr_drbg_update(CTR_DRBG_STATE *drbg, const uint8_t *data, size_t data_len) KLT_LC_NOEXCEPT;

// An entropy source: per-thread state plus its method table.
struct entropy_source_methods;
struct entropy_source_t {
  void *state;
  const struct entropy_source_methods *methods;
};

struct entropy_source_methods {
  int (*initialize)(struct entropy_source_t *entropy_source);
  void (*zeroize_thread)(struct entropy_source_t *entropy_source);
  void (*free_thread)(struct entropy_source_t *entropy_source);
  int (*get_seed)(const struct entropy_source_t *entropy_source, uint8_t seed[CTR_DRBG_ENTROPY_LEN]);
  int (*get_extra_entropy)(const struct entropy_source_t *entropy_source,
                           uint8_t extra[CTR_DRBG_ENTROPY_LEN]);
  int (*get_prediction_resistance)(const struct entropy_source_t *entropy_source,
                                   uint8_t pr[RAND_PRED_RESISTANCE_LEN]);
  int id;
};

#define TREE_JITTER_ENTROPY_SOURCE 1

LC_API struct entropy_source_t *get_entropy_source(void) KLT_LC_NOEXCEPT;
LC_API int tree_jitter_initialize(struct entropy_source_t *entropy_source) KLT_LC_NOEXCEPT;
LC_API void tree_jitter_zeroize_thread_drbg(struct entropy_source_t *entropy_source) KLT_LC_NOEXCEPT;
LC_API void tree_jitter_free_thread_drbg(struct entropy_source_t *entropy_source) KLT_LC_NOEXCEPT;
LC_API int tree_jitter_get_seed(const struct entropy_source_t *entropy_source,
                                uint8_t seed[CTR_DRBG_ENTROPY_LEN]) KLT_LC_NOEXCEPT;
LC_API void tree_jitter_free_global_drbg(void) KLT_LC_NOEXCEPT;

// Operating-system entropy; aborts with "getentropy failed.\n" on any failure.
LC_API void CRYPTO_sysrand(uint8_t *out, size_t requested) KLT_LC_NOEXCEPT;
LC_API int CRYPTO_rdrand_multiple8(uint8_t *buf, size_t len) KLT_LC_NOEXCEPT;
LC_API int rdrand_multiple8(uint8_t *buf, size_t len) KLT_LC_NOEXCEPT;
// An RDRAND word that is 0 or all ones is taken as a failure of the instruction.
LC_API int rdrand_word_ok(uint64_t word) KLT_LC_NOEXCEPT;

// Uniqueness events (fork, snapshot): never detectable on this platform.
LC_API uint64_t CRYPTO_get_fork_generation(void) KLT_LC_NOEXCEPT;
LC_API int CRYPTO_get_snapsafe_generation(uint32_t *snapsafe_generation_number) KLT_LC_NOEXCEPT;
LC_API int CRYPTO_get_snapsafe_supported(void) KLT_LC_NOEXCEPT;
LC_API int CRYPTO_get_ube_generation_number(uint64_t *current_generation_number) KLT_LC_NOEXCEPT;

LC_API void rand_bytes_private(uint8_t *out, size_t out_len,
                               const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                               int use_user_pred_resistance) KLT_LC_NOEXCEPT;
LC_API void rand_thread_local_state_free(void *state) KLT_LC_NOEXCEPT;
LC_API void rand_thread_local_state_clear_all(void) KLT_LC_NOEXCEPT;

// Test seams: counters of the calling thread's generator (0 when it has none), and an observer of
// every generate call the request path makes.
LC_API int rand_thread_state_counters_for_testing(uint64_t *generate_calls_since_seed,
                                                  uint64_t *reseed_calls) KLT_LC_NOEXCEPT;
typedef void (*rand_generate_observer_t)(size_t out_len, const uint8_t *additional, size_t additional_len);
LC_API void rand_set_generate_observer_for_testing(rand_generate_observer_t observer) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
