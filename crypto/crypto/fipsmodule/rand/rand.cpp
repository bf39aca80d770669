// RAND_bytes: one CTR-DRBG per thread, reseeded from the tree of seed generators before every
// request after the first (this platform cannot detect fork or snapshot).

#include <stdlib.h>

#include <atomic>

#include "internal.h"

namespace {

// This counts generate calls, not requests or bytes. One call yields at most 65536 bytes, so 4096
// calls cover 268435456 bytes. A later request already starts with a reseed, so only a single
// request above that size reaches this limit.
constexpr uint64_t kReseedInterval = 4096;

// One thread owns each state and alone changes its counters; other threads reach it through the
// list, to relink a neighbour or to wipe it at exit. Once the state is linked, the owner uses drbg
// with state_clear_lock held for reading and rand_thread_local_state_clear_all wipes it with the
// lock held for writing, so a wipe cannot land inside a generate call.
struct rand_thread_local_state {
  CTR_DRBG_STATE drbg;
  uint64_t generate_calls_since_seed;
  uint64_t reseed_calls_since_initialization;
  uint64_t generation_number;
  entropy_source_t *entropy_source;
  rand_thread_local_state *next, *previous;
  CRYPTO_MUTEX state_clear_lock;
};

// Guards g_list_head and the next and previous links of the states on the list.
CRYPTO_STATIC_MUTEX g_list_lock = CRYPTO_STATIC_MUTEX_INIT;
rand_thread_local_state *g_list_head = nullptr;

// Set once the exit handlers begin: from then on requests are served by the kernel, so nothing is
// ever produced from a wiped or released generator and nobody waits on one.
std::atomic<bool> g_shut_down{false};

std::atomic<rand_generate_observer_t> g_observer{nullptr};

void link_state(rand_thread_local_state *state) {
  CRYPTO_STATIC_MUTEX_lock_write(&g_list_lock);
  state->next = g_list_head;
  state->previous = nullptr;
  if (g_list_head != nullptr) g_list_head->previous = state;
  g_list_head = state;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_list_lock);
}

// A state that was never linked has null links and is not the head, so for it this changes nothing
// but its own links.
void unlink_state(rand_thread_local_state *state) {
  CRYPTO_STATIC_MUTEX_lock_write(&g_list_lock);
  if (state->previous != nullptr) {
    state->previous->next = state->next;
  } else if (g_list_head == state) {
    g_list_head = state->next;
  }
  if (state->next != nullptr) state->next->previous = state->previous;
  state->next = state->previous = nullptr;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_list_lock);
}

// Fills seed, and fills extra only when the source has that method; extra_len (0 or 48) tells the
// caller whether extra holds anything. A failing source aborts the process, because the request
// path has no way to report an error.
void get_seed_material(const entropy_source_t *source, uint8_t seed[CTR_DRBG_ENTROPY_LEN],
                       uint8_t extra[CTR_DRBG_ENTROPY_LEN], size_t *extra_len) {
  if (!source->methods->get_seed(source, seed)) abort();
  *extra_len = 0;
  if (source->methods->get_extra_entropy != nullptr) {
    if (!source->methods->get_extra_entropy(source, extra)) abort();
    *extra_len = CTR_DRBG_ENTROPY_LEN;
  }
}

rand_thread_local_state *new_thread_state() {
  rand_thread_local_state *state =
      static_cast<rand_thread_local_state *>(OPENSSL_zalloc(sizeof(rand_thread_local_state)));
  if (state == nullptr) abort();
  if (!CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_RAND, state, rand_thread_local_state_free)) abort();
  state->entropy_source = get_entropy_source();
  if (state->entropy_source == nullptr) abort();

  uint8_t seed[CTR_DRBG_ENTROPY_LEN], extra[CTR_DRBG_ENTROPY_LEN];
  size_t extra_len;
  get_seed_material(state->entropy_source, seed, extra, &extra_len);
  if (!CTR_DRBG_init(&state->drbg, seed, extra, extra_len)) abort();
  // The generator's state derives from these bytes, so the stack copies are wiped as soon as it
  // has absorbed them.
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(extra, sizeof(extra));
  uint64_t gen;
  // When the query fails the field keeps the zero from OPENSSL_zalloc, and a later failing query
  // leads to a reseed without reading it.
  if (CRYPTO_get_ube_generation_number(&gen)) state->generation_number = gen;
  CRYPTO_MUTEX_init(&state->state_clear_lock);
  // Linking comes last: from here on another thread may lock and wipe this state, so its lock and
  // entropy source must already be set up.
  link_state(state);
  return state;
}

}  // namespace

extern "C" void rand_thread_local_state_free(void *state_in) noexcept {
  rand_thread_local_state *state = static_cast<rand_thread_local_state *>(state_in);
  if (state == nullptr) return;
  // This must come before the frees, since the exit handler walks the list and would otherwise
  // reach released memory.
  unlink_state(state);
  if (state->entropy_source != nullptr) {
    state->entropy_source->methods->free_thread(state->entropy_source);
    OPENSSL_free(state->entropy_source);
  }
  CRYPTO_MUTEX_cleanup(&state->state_clear_lock);
  OPENSSL_free(state);
}

extern "C" void rand_thread_local_state_clear_all(void) noexcept {
  // The flag is raised before any lock is taken. A running request sees it before its next chunk
  // and leaves its loop, so the write lock below waits for about one chunk rather than for a whole
  // long request.
  g_shut_down.store(true);
  CRYPTO_STATIC_MUTEX_lock_write(&g_list_lock);
  for (rand_thread_local_state *s = g_list_head; s != nullptr; s = s->next) {
    CRYPTO_MUTEX_lock_write(&s->state_clear_lock);
    OPENSSL_cleanse(&s->drbg, sizeof(s->drbg));
    // Readers that take the lock from now on see the shut-down flag and never touch the wipe.
    CRYPTO_MUTEX_unlock_write(&s->state_clear_lock);
  }
  for (rand_thread_local_state *s = g_list_head; s != nullptr; s = s->next) {
    s->entropy_source->methods->zeroize_thread(s->entropy_source);
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_list_lock);
}

extern "C" void rand_bytes_private(uint8_t *out, size_t out_len,
                                   const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                                   int use_user_pred_resistance) noexcept {
  // A zero length returns before any state is created, and out may then be null.
  if (out_len == 0) return;
  if (out == nullptr) abort();
  if (g_shut_down.load()) {
    CRYPTO_sysrand(out, out_len);
    return;
  }

  rand_thread_local_state *state =
      static_cast<rand_thread_local_state *>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  // A state made by this very call has just been seeded, so its first request skips the reseed.
  bool fresh = false;
  if (state == nullptr) {
    state = new_thread_state();
    fresh = true;
  }

  bool reseed_due = false;
  if (!fresh) {
    uint64_t gen;
    // Without a usable generation number a fork or snapshot cannot be ruled out, so the request
    // reseeds.
    if (CRYPTO_get_ube_generation_number(&gen) != 1) {
      reseed_due = true;
    } else if (gen != state->generation_number) {
      state->generation_number = gen;
      reseed_due = true;
    }
  }

  const entropy_source_methods *methods = state->entropy_source->methods;
  uint8_t pred_resistance[RAND_PRED_RESISTANCE_LEN] = {0};
  size_t pred_resistance_len = 0;
  if (methods->get_prediction_resistance != nullptr) {
    if (!methods->get_prediction_resistance(state->entropy_source, pred_resistance)) abort();
    pred_resistance_len = RAND_PRED_RESISTANCE_LEN;
  }
  if (use_user_pred_resistance) {
    // XOR mixes the caller's bytes with those of the source instead of replacing them. When the
    // source gave none, the array is still zero and this is a plain copy.
    for (size_t i = 0; i < RAND_PRED_RESISTANCE_LEN; i++) pred_resistance[i] ^= user_pred_resistance[i];
    pred_resistance_len = RAND_PRED_RESISTANCE_LEN;
  }

  CRYPTO_MUTEX_lock_read(&state->state_clear_lock);
  bool first = true;
  // For example, 150000 bytes are produced as chunks of 65536, 65536 and 18928, adding 3 to
  // generate_calls_since_seed. The prediction-resistance bytes go into the first chunk only.
  while (out_len > 0) {
    if (g_shut_down.load()) break;
    const size_t todo = out_len < CTR_DRBG_MAX_GENERATE_LENGTH ? out_len : CTR_DRBG_MAX_GENERATE_LENGTH;
    if (reseed_due || state->generate_calls_since_seed >= kReseedInterval) {
      // No lock is held across the entropy sources.
      CRYPTO_MUTEX_unlock_read(&state->state_clear_lock);
      uint8_t seed[CTR_DRBG_ENTROPY_LEN], extra[CTR_DRBG_ENTROPY_LEN];
      size_t extra_len;
      get_seed_material(state->entropy_source, seed, extra, &extra_len);
      CRYPTO_MUTEX_lock_read(&state->state_clear_lock);
      // The wipe may have run while the lock was released, so the flag is read again before drbg
      // is touched.
      if (g_shut_down.load()) {
        OPENSSL_cleanse(seed, sizeof(seed));
        OPENSSL_cleanse(extra, sizeof(extra));
        break;
      }
      if (!CTR_DRBG_reseed(&state->drbg, seed, extra, extra_len)) abort();
      OPENSSL_cleanse(seed, sizeof(seed));
      OPENSSL_cleanse(extra, sizeof(extra));
      state->reseed_calls_since_initialization++;
      state->generate_calls_since_seed = 0;
      reseed_due = false;
    }
    const uint8_t *additional = first ? pred_resistance : nullptr;
    const size_t additional_len = first ? pred_resistance_len : 0;
    if (!CTR_DRBG_generate(&state->drbg, out, todo, additional_len ? additional : nullptr, additional_len)) {
      abort();
    }
    if (rand_generate_observer_t observer = g_observer.load()) observer(todo, additional, additional_len);
    state->generate_calls_since_seed++;
    out += todo;
    out_len -= todo;
    first = false;
  }
  OPENSSL_cleanse(pred_resistance, sizeof(pred_resistance));
  // Bytes are left over only after one of the two shut-down breaks, and both leave the read lock
  // held.
  if (out_len > 0) {
    // The exit handlers began while this request ran: the kernel serves the rest.
    CRYPTO_MUTEX_unlock_read(&state->state_clear_lock);
    CRYPTO_sysrand(out, out_len);
    return;
  }
  uint64_t gen;
  // A generation that changed during the request means the output may exist twice, so the process
  // stops rather than return it. Where the query fails, this check is skipped.
  if (CRYPTO_get_ube_generation_number(&gen) == 1 && gen != state->generation_number) abort();
  CRYPTO_MUTEX_unlock_read(&state->state_clear_lock);
}

// The result is always 1, because failures below abort instead of returning. With the flag 0,
// kZero is never read.
extern "C" int RAND_bytes(uint8_t *out, size_t len) noexcept {
  static const uint8_t kZero[RAND_PRED_RESISTANCE_LEN] = {0};
  rand_bytes_private(out, len, kZero, 0);
  return 1;
}

extern "C" int rand_thread_state_counters_for_testing(uint64_t *generate_calls_since_seed,
                                                      uint64_t *reseed_calls) noexcept {
  auto *state = static_cast<rand_thread_local_state *>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  if (state == nullptr) return 0;
  *generate_calls_since_seed = state->generate_calls_since_seed;
  *reseed_calls = state->reseed_calls_since_initialization;
  return 1;
}

extern "C" void rand_set_generate_observer_for_testing(rand_generate_observer_t observer) noexcept {
  g_observer.store(observer);
}
