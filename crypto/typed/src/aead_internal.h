#pragma once
// What the AEAD key types share inside the typed layer.
#include "klt_lc_typed/aead.h"

namespace klt_lc_typed::detail {

// Encrypts `in` into `out` (as long as `in`), then `extra_in` followed by the tag into `out_tail`
// (extra_in.size() + TAG_LEN bytes): a record is sealed where it goes, its trailer included.
[[nodiscard]] base::Result<void, Unspecified> seal_scatter_with(
    const AeadCtx& ctx, const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> in,
    std::span<const uint8_t> extra_in, std::span<uint8_t> out, std::span<uint8_t> out_tail);

}  // namespace klt_lc_typed::detail
