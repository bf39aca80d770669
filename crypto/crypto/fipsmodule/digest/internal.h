// The digest method record, shared by the digest layer, HMAC and the key layer.
#pragma once

#include <klt_lc/digest.h>

#include "../../internal.h"

KLT_LC_EXTERN_C_BEGIN

struct env_md_st {
  int type;
  uint32_t md_size;
  uint32_t flags;
  void (*init)(EVP_MD_CTX *ctx);
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t len);
  void (*final)(EVP_MD_CTX *ctx, uint8_t *out);
  uint32_t block_size;
  uint32_t ctx_size;
  int (*final_xof)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
  int (*squeeze_xof)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
};

// Operations on a digest context's key-operation context, filled in by the key layer.
struct evp_md_pctx_ops {
  void (*free)(EVP_PKEY_CTX *pctx);
  EVP_PKEY_CTX *(*dup)(EVP_PKEY_CTX *pctx);
};

KLT_LC_EXTERN_C_END
