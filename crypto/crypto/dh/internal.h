// Shared by the key-layer methods of DH and DSA.
#pragma once

#include <klt_lc/bn.h>
#include <klt_lc/evp.h>

KLT_LC_EXTERN_C_BEGIN

// Points cb at a forwarder that records (event, n) in ctx->keygen_info and returns the context's
// key-generation callback, so that parameter generation reports its progress to the caller.
LC_API void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

namespace klt_lc::pkey {

// Reads a base-10 number that consumed at least one character (trailing text is ignored) and lies
// in [0, 2^31 - 1].
bool parse_ctrl_int(const char *value, int *out);

}  // namespace klt_lc::pkey
