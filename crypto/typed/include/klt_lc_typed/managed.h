#pragma once
// Ownership of library objects and of secret bytes.
//
// Every library object is held by a ManagedPointer, which calls the object's own free function when
// it is released. A second handle on a key is a new reference (new_reference), never a copy of the
// key. The records are named by their struct tags so that this header pulls in none of the library's
// C names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/debug.h"

struct evp_pkey_st;
struct evp_pkey_ctx_st;
struct ec_key_st;
struct rsa_st;
struct ec_point_st;
struct bignum_st;
struct ecdsa_sig_st;
struct evp_aead_ctx_st;

namespace klt_lc_typed {

template <class T>
struct Release {
  void operator()(T* p) const noexcept;
};
template <>
void Release<evp_pkey_st>::operator()(evp_pkey_st* p) const noexcept;
template <>
void Release<evp_pkey_ctx_st>::operator()(evp_pkey_ctx_st* p) const noexcept;
template <>
void Release<ec_key_st>::operator()(ec_key_st* p) const noexcept;
template <>
void Release<rsa_st>::operator()(rsa_st* p) const noexcept;
template <>
void Release<ec_point_st>::operator()(ec_point_st* p) const noexcept;
template <>
void Release<bignum_st>::operator()(bignum_st* p) const noexcept;
template <>
void Release<ecdsa_sig_st>::operator()(ecdsa_sig_st* p) const noexcept;
template <>
void Release<evp_aead_ctx_st>::operator()(evp_aead_ctx_st* p) const noexcept;

template <class T>
using ManagedPointer = std::unique_ptr<T, Release<T>>;

using PKeyPtr = ManagedPointer<evp_pkey_st>;

// A second owner of the same key (EVP_PKEY_up_ref).
PKeyPtr new_reference(const PKeyPtr& key);

// Bytes that are wiped when they are released: shared secrets, derived keys, owned ciphertexts.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : v_(n, 0) {}
  explicit SecretBytes(std::span<const uint8_t> bytes) : v_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      v_ = std::move(o.v_);
      o.v_.clear();
    }
    return *this;
  }
  ~SecretBytes() {
    if (v_.capacity() > 0) wipe();
  }

  uint8_t* data() { return v_.data(); }
  const uint8_t* data() const { return v_.data(); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::span<const uint8_t> as_bytes() const { return v_; }
  std::span<uint8_t> as_mut_bytes() { return v_; }
  // Shrinks to the first n bytes; the cut tail is wiped first.
  void truncate(size_t n);

  void debug_fmt(base::Formatter& f) const;

 private:
  void wipe() noexcept;
  std::vector<uint8_t> v_;
};

}  // namespace klt_lc_typed
