// HKDF output for the key schedule.
#include "flat.h"
// flat.h first: see there.
#include <algorithm>

#include "base/secret.h"
#include "klt_lc_typed/hkdf.h"

namespace klt_lc_typed::hkdf {

using base::err;

Prk::DeferredExtract::~DeferredExtract() { base::secure_wipe(salt.data(), salt.size()); }

Prk Prk::new_less_safe(const DigestAlgorithm& digest, std::span<const uint8_t> prk) {
  return Prk(Extracted{&digest, SecretBytes(prk)});
}

base::Result<Prk, Unspecified> Prk::deferred_extract(const DigestAlgorithm& digest, std::span<const uint8_t> salt,
                                                     std::span<const uint8_t> secret) {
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
  size_t total = 0;
  for (auto piece : info) total += piece.size();
  SecretBytes joined(total);
  size_t at = 0;
  for (auto piece : info) {
    std::copy(piece.begin(), piece.end(), joined.data() + at);
    at += piece.size();
  }
  return Okm(*this, std::move(joined), len);
}

base::Result<void, Unspecified> Okm::fill(std::span<uint8_t> out) && {
  // Taken out so that it is wiped and released on every path below.
  SecretBytes info = std::move(info_);
  if (out.size() != len_) return err(Unspecified{});
  const EVP_MD* md = match_digest_type(prk_->digest().id);
  int rc;
  if (const auto* e = std::get_if<Prk::Extracted>(&prk_->form())) {
    rc = HKDF_expand(out.data(), out.size(), md, e->prk.data(), e->prk.size(), info.data(), info.size());
  } else {
    const auto& d = std::get<Prk::DeferredExtract>(prk_->form());
    rc = flat::hkdf(out.data(), out.size(), md, d.secret.data(), d.secret.size(), d.salt.data(), d.salt_len,
                    info.data(), info.size());
  }
  if (!ok(rc)) return err(Unspecified{});
  return {};
}

}  // namespace klt_lc_typed::hkdf
