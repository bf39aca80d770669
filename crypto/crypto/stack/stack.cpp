// OPENSSL_STACK: borrowed element pointers in an array that doubles before it fills.

#include <klt_lc/stack.h>

#include "../internal.h"

namespace {
// Keeps a growable array of pointers and a small extra-data holder that releases such an array.
// Pushing appends and may move the array; freeing the stack leaves the elements alone unless the
// caller uses the variant that takes a free callback. The capacity must start above zero, because
// growth works by doubling it.
constexpr size_t kMinSize = 4;
}

extern "C" OPENSSL_STACK *OPENSSL_sk_new_null(void) noexcept {
  OPENSSL_STACK *ret = static_cast<OPENSSL_STACK *>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (ret == nullptr) return nullptr;
  ret->data = static_cast<void **>(OPENSSL_calloc(kMinSize, sizeof(void *)));
  if (ret->data == nullptr) {
    OPENSSL_free(ret);
    return nullptr;
  }
  ret->num_alloc = kMinSize;
  return ret;
}

extern "C" size_t OPENSSL_sk_num(const OPENSSL_STACK *sk) noexcept { return sk == nullptr ? 0 : sk->num; }

// A null result can mean a bad index or a stored null, since push accepts null pointers.
extern "C" void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i) noexcept {
  if (sk == nullptr || i >= sk->num) return nullptr;
  return sk->data[i];
}

// Returns the new element count, so zero signals failure.
extern "C" size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p) noexcept {
  if (sk == nullptr) return 0;
  if (sk->num >= 0x7fffffff) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  // Grows while one slot is still free: the fourth push finds 3 + 1 >= 4 and doubles to 8.
  if (sk->num + 1 >= sk->num_alloc) {
    const size_t new_alloc = sk->num_alloc * 2;
    void **data = static_cast<void **>(OPENSSL_realloc(sk->data, new_alloc * sizeof(void *)));
    // The old array and capacity are still in place here, so a failed push leaves the stack
    // usable.
    if (data == nullptr) return 0;
    sk->data = data;
    sk->num_alloc = new_alloc;
  }
  sk->data[sk->num] = p;
  sk->num++;
  sk->sorted = 0;
  return sk->num;
}

// Copies the pointers, not what they point to, so both stacks refer to the same elements.
extern "C" OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk) noexcept {
  if (sk == nullptr) return nullptr;
  OPENSSL_STACK *ret = static_cast<OPENSSL_STACK *>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (ret == nullptr) return nullptr;
  ret->data = static_cast<void **>(OPENSSL_memdup(sk->data, sizeof(void *) * sk->num_alloc));
  if (ret->data == nullptr) {
    OPENSSL_free(ret);
    return nullptr;
  }
  ret->num = sk->num;
  ret->sorted = sk->sorted;
  ret->num_alloc = sk->num_alloc;
  ret->comp = sk->comp;
  return ret;
}

extern "C" void OPENSSL_sk_free(OPENSSL_STACK *sk) noexcept {
  if (sk == nullptr) return;
  OPENSSL_free(sk->data);
  OPENSSL_free(sk);
}

extern "C" void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk, OPENSSL_sk_call_free_func call_free_func,
                                       OPENSSL_sk_free_func free_func) noexcept {
  if (sk == nullptr) return;
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] != nullptr) call_free_func(free_func, sk->data[i]);
  }
  OPENSSL_sk_free(sk);
}

extern "C" void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad) noexcept { ad->sk = nullptr; }

extern "C" void CRYPTO_free_ex_data(CRYPTO_EX_DATA *ad) noexcept {
  // Nothing in the library stores extra data, so the list only ever needs releasing.
  if (ad->sk == nullptr) return;
  OPENSSL_sk_free(ad->sk);
  // Makes a repeated call do nothing.
  ad->sk = nullptr;
}
