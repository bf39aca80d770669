// Shared by the key-layer methods of DH, DSA and RSA.
#pragma once

#include <klt_lc/bn.h>
#include <klt_lc/evp.h>

KLT_LC_EXTERN_C_BEGIN

// Points cb at a forwarder that records (event, n) in ctx->keygen_info and returns the context's
// key-generation callback, so that parameter generation reports its progress to the caller.
LC_API void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

namespace klt_lc::pkey {

// The progress record of a key or parameter generation on ctx: null when the context has no
// key-generation callback, else a record forwarding to it (free with BN_GENCB_free). Returns false
// only when the record cannot be allocated.
bool new_generate_callback(EVP_PKEY_CTX *ctx, BN_GENCB **out);

// Reads a base-10 number that consumed at least one character (trailing text is ignored) and lies
// in [0, 2^31 - 1].
bool parse_ctrl_int(const char *value, int *out);

}  // namespace klt_lc::pkey
