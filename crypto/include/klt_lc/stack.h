// A growable array of borrowed pointers, and the per-object extra-data list.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

typedef int (*OPENSSL_sk_cmp_func)(const void *const *a, const void *const *b);
typedef void (*OPENSSL_sk_free_func)(void *ptr);
// Casts ptr to its type and calls the typed free function.
typedef void (*OPENSSL_sk_call_free_func)(OPENSSL_sk_free_func free_func, void *ptr);

typedef struct stack_st {
  size_t num;
  void **data;
  int sorted;
  size_t num_alloc;
  OPENSSL_sk_cmp_func comp;
} OPENSSL_STACK;

// OPENSSL_sk_new_null returns an empty stack (null when memory runs out), freed with OPENSSL_sk_free.
// OPENSSL_sk_num is the count (0 for null); OPENSSL_sk_value the pointer at i, null past the end. The
// stack never owns what its pointers point at, except through OPENSSL_sk_pop_free_ex.
LC_API OPENSSL_STACK *OPENSSL_sk_new_null(void) KLT_LC_NOEXCEPT;
LC_API size_t OPENSSL_sk_num(const OPENSSL_STACK *sk) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i) KLT_LC_NOEXCEPT;
// The new count, or 0 on failure (the stack stays usable).
LC_API size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p) KLT_LC_NOEXCEPT;
LC_API OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk) KLT_LC_NOEXCEPT;
LC_API void OPENSSL_sk_free(OPENSSL_STACK *sk) KLT_LC_NOEXCEPT;
LC_API void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk, OPENSSL_sk_call_free_func call_free_func,
                                   OPENSSL_sk_free_func free_func) KLT_LC_NOEXCEPT;

typedef struct crypto_ex_data_st {
  OPENSSL_STACK *sk;
} CRYPTO_EX_DATA;

// The data slots of an RSA, DSA or EC key: CRYPTO_new_ex_data empties them, CRYPTO_free_ex_data
// releases their list (nothing in the library puts data in them).
LC_API void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_free_ex_data(CRYPTO_EX_DATA *ad) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
