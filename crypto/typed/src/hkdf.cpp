// HKDF output for the key schedule.
#include "flat.h"
// flat.h first: see there.
#include <algorithm>

#include "base/secret.h"
#include "klt_lc_typed/hkdf.h"

namespace klt_lc_typed::hkdf {

using base::err;

// Derives HKDF output from a key held in one of two forms: already extracted, or a salt and secret
// whose extract step waits until output is wanted. Expanding derives nothing yet; it joins the
// info pieces into one run of bytes and notes the length asked for. The derivation happens in
// fill, which picks the library call by the form of the key. An Okm keeps a pointer to its Prk, so
// the Prk must outlive it and must not move meanwhile.
Prk::DeferredExtract::~DeferredExtract() { base::secure_wipe(salt.data(), salt.size()); }

Prk Prk::new_less_safe(const DigestAlgorithm& digest, std::span<const uint8_t> prk) {
  return Prk(Extracted{&digest, SecretBytes(prk)});
}

base::Result<Prk, Unspecified> Prk::deferred_extract(const DigestAlgorithm& digest,
                                                     std::span<const uint8_t> salt,
                                                     std::span<const uint8_t> secret) {
  // The deferred form keeps its salt in an array of fixed size, so a longer salt is refused here,
  // before the copy below could run past the end.
  if (salt.size() > MAX_SALT_LEN) return err(Unspecified{});
  DeferredExtract d(&digest, SecretBytes(secret));
  d.salt_len = salt.size();
  std::copy(salt.begin(), salt.end(), d.salt.begin());
  return Prk(std::move(d));
}

const DigestAlgorithm& Prk::digest() const {
  return std::visit([](const auto& f) -> const DigestAlgorithm& { return *f.digest; }, v_);
}

Okm Prk::expand(std::span<const std::span<const uint8_t>> info, size_t len) const {
  return Okm(*this, info, len);
}

Okm::Okm(const Prk& prk, std::span<const std::span<const uint8_t>> info, size_t len)
    : prk_(&prk), info_len_(0), len_(len) {
  size_t total = 0;
  for (auto piece : info) total += piece.size();
  uint8_t* at = inline_info_.data();
  // Info of exactly INLINE_INFO_LEN bytes still stays inline. info() and wipe_info() make the same
  // comparison to find the bytes, so the three must change together.
  if (total > INLINE_INFO_LEN) {
    heap_info_ = SecretBytes(total);
    at = heap_info_.data();
  }
  for (auto piece : info) {
    std::copy(piece.begin(), piece.end(), at);
    at += piece.size();
  }
  info_len_ = total;
}

Okm::Okm(Okm&& o) noexcept
    : prk_(o.prk_),
      inline_info_(o.inline_info_),
      info_len_(o.info_len_),
      heap_info_(std::move(o.heap_info_)),
      len_(o.len_) {
  // The inline bytes were copied, not moved, so the source still holds them until this wipe. It
  // also sets the source length to zero, which leaves its destructor nothing to clear.
  o.wipe_info();
}

Okm::~Okm() { wipe_info(); }

std::span<const uint8_t> Okm::info() const {
  return {info_len_ > INLINE_INFO_LEN ? heap_info_.data() : inline_info_.data(), info_len_};
}

void Okm::wipe_info() noexcept {
  if (info_len_ > INLINE_INFO_LEN) {
    heap_info_ = SecretBytes();
  } else if (info_len_ > 0) {
    base::secure_wipe(inline_info_.data(), info_len_);
  }
  info_len_ = 0;
}

base::Result<void, Unspecified> Okm::fill(std::span<uint8_t> out) && {
  struct WipeOnExit {
    Okm* okm;
    ~WipeOnExit() { okm->wipe_info(); }
  } wipe{this};
  // The guard above is already in place, so a refused length wipes the info too: an Okm is spent
  // after one call, whether it worked or not.
  if (out.size() != len_) return err(Unspecified{});
  const EVP_MD* md = match_digest_type(prk_->digest().id);
  std::span<const uint8_t> in = info();
  int rc;
  if (const auto* e = std::get_if<Prk::Extracted>(&prk_->form())) {
    // The extract step was done before this key was made, so only the expand half runs.
    rc = HKDF_expand(out.data(), out.size(), md, e->prk.data(), e->prk.size(), in.data(), in.size());
  } else {
    const auto& d = std::get<Prk::DeferredExtract>(prk_->form());
    // Here one call does both extract and expand. The salt array may be longer than the salt,
    // hence salt_len and not the array size.
    rc = flat::hkdf(out.data(), out.size(), md, d.secret.data(), d.secret.size(), d.salt.data(), d.salt_len,
                    in.data(), in.size());
  }
  if (!ok(rc)) return err(Unspecified{});
  return {};
}

}  // namespace klt_lc_typed::hkdf
