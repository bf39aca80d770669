// One-time initialisation, read-write locks and reference counts.
#pragma once

#include <klt_lc/base.h>
#include <pthread.h>

KLT_LC_EXTERN_C_BEGIN

typedef pthread_once_t CRYPTO_once_t;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT

typedef pthread_rwlock_t CRYPTO_MUTEX;

struct CRYPTO_STATIC_MUTEX {
  pthread_rwlock_t lock;
};
#define CRYPTO_STATIC_MUTEX_INIT \
  { PTHREAD_RWLOCK_INITIALIZER }

typedef uint32_t CRYPTO_refcount_t;
#define CRYPTO_REFCOUNT_MAX 0xffffffffu

// Every failure of the underlying system call aborts the process.
// CRYPTO_once runs init exactly once per once-flag, whichever thread comes first; the others wait.
LC_API void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void)) KLT_LC_NOEXCEPT;

// Read-write locks: many readers or one writer. A CRYPTO_MUTEX is set up with CRYPTO_MUTEX_init and
// torn down with CRYPTO_MUTEX_cleanup by its owner; a CRYPTO_STATIC_MUTEX is initialised statically
// (CRYPTO_STATIC_MUTEX_INIT) and never torn down. Each unlock matches the lock taken.
LC_API void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock) KLT_LC_NOEXCEPT;

// The same on a statically initialised lock.
LC_API void CRYPTO_STATIC_MUTEX_lock_read(struct CRYPTO_STATIC_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_STATIC_MUTEX_lock_write(struct CRYPTO_STATIC_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_STATIC_MUTEX_unlock_read(struct CRYPTO_STATIC_MUTEX *lock) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_STATIC_MUTEX_unlock_write(struct CRYPTO_STATIC_MUTEX *lock) KLT_LC_NOEXCEPT;

// Saturating counts: CRYPTO_REFCOUNT_MAX never changes. Decrementing 0 aborts.
LC_API void CRYPTO_refcount_inc(CRYPTO_refcount_t *count) KLT_LC_NOEXCEPT;
LC_API int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *count) KLT_LC_NOEXCEPT;

// Thread-local slots.
typedef enum {
  OPENSSL_THREAD_LOCAL_ERR = 0,
  OPENSSL_THREAD_LOCAL_RAND = 5,
  NUM_OPENSSL_THREAD_LOCALS = 7,
} thread_local_data_t;

typedef void (*thread_local_destructor_t)(void *);

// The calling thread's value in the slot, or NULL.
LC_API void *CRYPTO_get_thread_local(thread_local_data_t slot) KLT_LC_NOEXCEPT;
// Stores value; on failure calls destructor(value) and gives 0.
LC_API int CRYPTO_set_thread_local(thread_local_data_t slot, void *value,
                                   thread_local_destructor_t destructor) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
