// Once, locks, thread-local slots and reference counts over POSIX threads. Any failure of the
// system call aborts: the library cannot continue safely without its locks.

#include <stdlib.h>

#include <atomic>

#include "internal.h"

// pthread_once makes concurrent callers wait until init has returned, so whatever init wrote can
// be read after this call without further locking. init must not call back in with the same once
// object, as it would wait for itself.
extern "C" void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void)) noexcept {
  if (pthread_once(once, init) != 0) abort();
}

extern "C" void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock) noexcept {
  if (pthread_rwlock_init(lock, nullptr) != 0) abort();
}
extern "C" void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) noexcept {
  if (pthread_rwlock_rdlock(lock) != 0) abort();
}
extern "C" void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) noexcept {
  if (pthread_rwlock_wrlock(lock) != 0) abort();
}
extern "C" void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) noexcept {
  if (pthread_rwlock_unlock(lock) != 0) abort();
}
extern "C" void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) noexcept {
  if (pthread_rwlock_unlock(lock) != 0) abort();
}
// No thread may hold the lock here: POSIX leaves destroying a held lock undefined.
extern "C" void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock) noexcept { pthread_rwlock_destroy(lock); }

extern "C" void CRYPTO_STATIC_MUTEX_lock_read(struct CRYPTO_STATIC_MUTEX *lock) noexcept {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) abort();
}
extern "C" void CRYPTO_STATIC_MUTEX_lock_write(struct CRYPTO_STATIC_MUTEX *lock) noexcept {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) abort();
}
extern "C" void CRYPTO_STATIC_MUTEX_unlock_read(struct CRYPTO_STATIC_MUTEX *lock) noexcept {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}
extern "C" void CRYPTO_STATIC_MUTEX_unlock_write(struct CRYPTO_STATIC_MUTEX *lock) noexcept {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}

// ---- thread-local slots -------------------------------------------------------------------------

namespace {

// Guards g_destructors, which threads write when they set a slot and copy when they exit.
pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;
// One entry per slot for the whole process, not per thread. The last setter wins and its
// destructor releases every thread's value in that slot, so users of one slot must agree on it.
thread_local_destructor_t g_destructors[NUM_OPENSSL_THREAD_LOCALS];

// A single system key serves all slots: its value in each thread is a heap array with one pointer
// per slot.
pthread_key_t g_thread_local_key;
int g_thread_local_key_created = 0;
pthread_once_t g_thread_local_init_once = PTHREAD_ONCE_INIT;

void thread_local_destructor(void *arg) {
  if (arg == nullptr) return;
  thread_local_destructor_t destructors[NUM_OPENSSL_THREAD_LOCALS];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) return;
  // The destructors run from a copy, after unlocking. One that calls CRYPTO_set_thread_local would
  // otherwise block on the mutex its own thread holds.
  memcpy(destructors, g_destructors, sizeof(destructors));
  pthread_mutex_unlock(&g_destructors_lock);

  void **pointers = static_cast<void **>(arg);
  for (unsigned i = 0; i < NUM_OPENSSL_THREAD_LOCALS; i++) {
    // An entry may have been registered by another thread, so a destructor must accept the null
    // pointer of a slot this thread did not set.
    if (destructors[i] != nullptr) destructors[i](pointers[i]);
  }
  free(pointers);
}

void thread_local_init() {
  // The once object never runs this again, so if key creation fails, later gets return null and
  // later sets fail.
  g_thread_local_key_created = pthread_key_create(&g_thread_local_key, thread_local_destructor) == 0;
}

}  // namespace

extern "C" void *CRYPTO_get_thread_local(thread_local_data_t slot) noexcept {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) return nullptr;
  void **pointers = static_cast<void **>(pthread_getspecific(g_thread_local_key));
  return pointers == nullptr ? nullptr : pointers[slot];
}

// Takes over value: on failure it is passed to destructor, so the caller must not release it
// again, and destructor must not be null. An earlier value in the slot is overwritten without
// being destroyed.
extern "C" int CRYPTO_set_thread_local(thread_local_data_t slot, void *value,
                                       thread_local_destructor_t destructor) noexcept {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    destructor(value);
    return 0;
  }
  void **pointers = static_cast<void **>(pthread_getspecific(g_thread_local_key));
  if (pointers == nullptr) {
    // The system allocator: the library allocator reports errors through this machinery.
    pointers = static_cast<void **>(calloc(NUM_OPENSSL_THREAD_LOCALS, sizeof(void *)));
    if (pointers == nullptr) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_thread_local_key, pointers) != 0) {
      // The key does not hold the array yet, so thread exit would not free it.
      free(pointers);
      destructor(value);
      return 0;
    }
  }
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    destructor(value);
    return 0;
  }
  g_destructors[slot] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);
  pointers[slot] = value;
  return 1;
}

// ---- reference counts ---------------------------------------------------------------------------

extern "C" void CRYPTO_refcount_inc(CRYPTO_refcount_t *count) noexcept {
  std::atomic_ref<uint32_t> ref(*count);
  uint32_t expected = ref.load();
  // The maximum is sticky: a saturated count stays there, so the object is kept forever instead of
  // wrapping to zero and being freed while in use.
  while (expected != CRYPTO_REFCOUNT_MAX) {
    if (ref.compare_exchange_weak(expected, expected + 1)) break;
  }
}

extern "C" int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *count) noexcept {
  std::atomic_ref<uint32_t> ref(*count);
  uint32_t expected = ref.load();
  for (;;) {
    if (expected == CRYPTO_REFCOUNT_MAX) return 0;
    if (expected == 0) abort();
    // A failed exchange reloads expected, so both tests above run again on the fresh value. With a
    // count of 2 and two threads releasing, one swaps 2 for 1 and returns 0; the other fails, sees
    // 1, swaps it for 0 and alone returns 1.
    if (ref.compare_exchange_weak(expected, expected - 1)) return expected == 1;
  }
}
