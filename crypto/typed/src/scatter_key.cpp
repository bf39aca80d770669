// AEAD keys that seal across buffers and open in place.
#include "flat.h"
// flat.h first: see there.
#include "aead_internal.h"
#include "base/secret.h"
#include "klt_lc_typed/scatter_key.h"

namespace klt_lc_typed {

using base::err;

// Keeps one AEAD context per key, seals into separate output buffers and opens a message in the
// buffer that holds it. The context is set up once by create, with tags of TAG_LEN bytes, and both
// operations then use it with a nonce given per call. Sealing is handed on to a shared helper,
// while opening calls the library directly.
base::Result<ScatterKey, Unspecified> ScatterKey::create(const AeadAlgorithm& algorithm,
                                                         std::span<const uint8_t> key) {
  AeadCtx ctx = algorithm.init(key, TAG_LEN);
  if (ctx.kind() == AeadKind::Failure) return err(Unspecified{});
  return ScatterKey(algorithm, std::move(ctx));
}

base::Result<void, Unspecified> ScatterKey::seal_scatter(Nonce nonce, std::span<const uint8_t> aad,
                                                         std::span<const uint8_t> in,
                                                         std::span<const uint8_t> extra_in,
                                                         std::span<uint8_t> out,
                                                         std::span<uint8_t> out_tail) const {
  return detail::seal_scatter_with(ctx_, nonce, aad, in, extra_in, out, out_tail);
}

base::Result<std::span<uint8_t>, Unspecified> ScatterKey::open_within(Nonce nonce,
                                                                      std::span<const uint8_t> aad,
                                                                      std::span<uint8_t> in_out) const {
  // The buffer holds the ciphertext followed by its tag. Anything shorter than a tag would make
  // the subtraction below wrap round to a huge length; exactly TAG_LEN bytes is a valid size and
  // stands for an empty message.
  if (in_out.size() < TAG_LEN) return err(Unspecified{});
  const size_t plain_len = in_out.size() - TAG_LEN;
  const auto& n = nonce.as_array();
  size_t out_len = 0;
  if (!ok(EVP_AEAD_CTX_open(ctx_.get(), in_out.data(), &out_len, plain_len, n.data(), n.size(), in_out.data(),
                            in_out.size(), aad.data(), aad.size())) ||
      out_len != plain_len) {
    // A failed open may leave bytes in the buffer that were never authenticated, so the plaintext
    // part is wiped before the error goes back. The caller can't try the same buffer again.
    base::secure_wipe(in_out.data(), plain_len);
    return err(Unspecified{});
  }
  return in_out.first(plain_len);
}

}  // namespace klt_lc_typed
