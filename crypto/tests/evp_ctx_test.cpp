// Key-operation contexts: the method lists, creation, duplication, the control checks, and the
// HKDF and HMAC key types with their string controls.

#include <gtest/gtest.h>
#include <klt_lc/digest.h>
#include <klt_lc/evp.h>
#include <klt_lc/hkdf.h>

#include <string>

#include "evp/internal.h"
#include "evp_nettle_oracle.h"
#include "evp_test_util.h"

namespace {

using evp_test::Bytes;
using evp_test::last_error_is;
using evp_test::no_error;
using lc_test::from_hex;
using lc_test::to_hex;

// Frees through the library, so a context is released even when an ASSERT leaves the test early.
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
// Drops one reference on the key; a test that hands its reference to a context must not also hold
// it in a KeyPtr.
struct KeyDeleter {
  void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A context around a method of the test's own, for the generic checks that must not depend on a
// real key type's hooks.
struct FakeCtx {
  // Fills in nothing but the method. The init hook does not run, so data, key and peer_key stay
  // null and the operation stays 0 until a test sets them.
  explicit FakeCtx(const EVP_PKEY_METHOD *method) {
    // The library's own allocator is needed here because the destructor gives the memory back
    // through EVP_PKEY_CTX_free.
    ctx = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
    ctx->method = method;
  }
  // Also releases a key that a test stored in ctx->key, so such a test must not free that key
  // itself.
  ~FakeCtx() { EVP_PKEY_CTX_free(ctx); }
  EVP_PKEY_CTX *ctx;
};

int ok_keygen(EVP_PKEY_CTX *, EVP_PKEY *) { return 1; }
int ok_derive(EVP_PKEY_CTX *, uint8_t *, size_t *) { return 1; }
// The result 7 differs from the 0 of a refused check, so seeing 7 proves that the hook was reached
// and that its result came back unchanged.
int ok_ctrl(EVP_PKEY_CTX *, int, int, void *) { return 7; }

// ---- method lists -------------------------------------------------------------------------------

TEST(EvpCtxMethods, ListsHoldTheTypesInOrder) {
  size_t count = 0;
  const EVP_PKEY_METHOD *const *fips = KLTLC_fips_evp_pkey_methods(&count);
  // The expected order is part of the check: entry i of the library's list is compared with entry
  // i here, so a type added in the middle shifts the rest and fails the test.
  const int kFips[] = {EVP_PKEY_RSA,     EVP_PKEY_RSA_PSS, EVP_PKEY_EC,    EVP_PKEY_HKDF,     EVP_PKEY_HMAC,
                       EVP_PKEY_ED25519, EVP_PKEY_KEM,     EVP_PKEY_PQDSA, EVP_PKEY_ED25519PH};
  // Must stop the test on a mismatch, because the loop below indexes kFips up to count.
  ASSERT_EQ(count, std::size(kFips));
  for (size_t i = 0; i < count; i++) EXPECT_EQ(fips[i]->pkey_id, kFips[i]) << i;
  // Compares addresses, not contents: a second call has to return the same array, and it has to
  // accept a null count.
  EXPECT_EQ(fips, KLTLC_fips_evp_pkey_methods(nullptr)) << "built once";
  EXPECT_EQ(fips[3], EVP_PKEY_hkdf_pkey_meth());
  EXPECT_EQ(fips[4], EVP_PKEY_hmac_pkey_meth());

  const EVP_PKEY_METHOD *const *rest = KLTLC_non_fips_pkey_evp_methods(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(rest[0]->pkey_id, EVP_PKEY_X25519);
  EXPECT_EQ(rest[1]->pkey_id, EVP_PKEY_DH);
  EXPECT_EQ(rest[2]->pkey_id, EVP_PKEY_DSA);
}

TEST(EvpCtxMethods, HkdfAndHmacHooks) {
  const EVP_PKEY_METHOD *h = EVP_PKEY_hkdf_pkey_meth();
  EXPECT_TRUE(h->init && h->copy && h->cleanup && h->derive && h->ctrl && h->ctrl_str);
  // One hook that is present makes the whole condition true and fails the check.
  // OperationStepsCheckHooksAndOperation relies on these gaps when it uses HKDF as the type with
  // missing hooks.
  EXPECT_FALSE(h->keygen || h->sign || h->sign_message || h->verify || h->verify_message || h->encapsulate);
  const EVP_PKEY_METHOD *m = EVP_PKEY_hmac_pkey_meth();
  EXPECT_TRUE(m->init && m->copy && m->cleanup && m->keygen && m->ctrl && m->ctrl_str);
  // HMAC keys are made by keygen here, but the method offers no derive, sign or verify hook of its
  // own.
  EXPECT_FALSE(m->derive || m->sign || m->sign_message || m->verify || m->verify_message || m->sign_init);
}

// ---- creation, duplication and controls ---------------------------------------------------------

TEST(EvpCtx, CreationFindsTheTypeOrFails) {
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_new_id(12345, nullptr), nullptr);
  // The error text is read before last_error_is runs. The tests count on last_error_is leaving the
  // queue empty, since no_error follows it below with no clear in between.
  ASSERT_NE(ERR_peek_last_error_data_for_testing(), nullptr);
  EXPECT_STREQ(ERR_peek_last_error_data_for_testing(), "algorithm 12345");
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM));

  // A key without a method gives no context and no error.
  KeyPtr bare(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_CTX_new(bare.get(), nullptr), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_new(nullptr, nullptr), nullptr);
  EXPECT_TRUE(no_error());

  // An arbitrary non-null address. The test does not dereference it and just checks that the
  // context keeps the pointer it was given.
  ENGINE *engine = reinterpret_cast<ENGINE *>(0x10);
  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, engine));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->method, EVP_PKEY_hkdf_pkey_meth());
  EXPECT_EQ(ctx->engine, engine);
  EXPECT_EQ(ctx->operation, EVP_PKEY_OP_UNDEFINED);
  // Non-null data shows that the init hook ran and built the HKDF state during creation.
  EXPECT_NE(ctx->data, nullptr);
  EXPECT_EQ(ctx->key, nullptr);
  EVP_PKEY_CTX_free(nullptr);
}

// Checks the error path of EVP_PKEY_CTX_new after the context has taken its reference on the key
// but before the type's own state exists.
TEST(EvpCtx, FailedInitReleasesTheKeyReference) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  ASSERT_EQ(pkey_set_type(pkey, EVP_PKEY_HMAC, nullptr, -1), 1);
  CRYPTO_fail_malloc_after_for_testing(2);  // the context succeeds, the HMAC state does not
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // Zero switches the failure injection off again, so the allocations that follow work normally.
  CRYPTO_fail_malloc_after_for_testing(0);
  EXPECT_EQ(ctx, nullptr);
  // The count starts at 1 and the context raises it to 2. A failed creation that kept its
  // reference would leave 2 here, and the key would leak after the free below.
  EXPECT_EQ(pkey->references, 1u);
  ERR_clear_error();
  EVP_PKEY_free(pkey);
}

// Several rows break more than one rule at once, so the reported reason shows which check comes
// first. In "type before the operation" the method is 4242, the requested type is HMAC and no
// operation is set; the reason must be the key type, not the missing operation.
TEST(EvpCtx, CtrlChecksRunInOrder) {
  static const EVP_PKEY_METHOD kNoCtrl = {.pkey_id = 4242};
  static const EVP_PKEY_METHOD kWithCtrl = {.pkey_id = 4242, .ctrl = ok_ctrl};
  FakeCtx no_ctrl(&kNoCtrl), with_ctrl(&kWithCtrl), no_method(nullptr);

  struct Row {
    const char *what;
    EVP_PKEY_CTX *ctx;
    int operation;
    // A keytype of -1 skips the type check and an optype of -1 accepts whichever operation is set.
    // Otherwise optype is a mask that must contain the current operation.
    int keytype, optype;
    int want;  // result
    // Zero means that the call must leave no error.
    int reason;
  };
  // The two rows that expect 7 get past the checks. EVP_PKEY_OP_SIGN lies inside the
  // EVP_PKEY_OP_TYPE_SIG mask, while the row before them asks for VERIFY alone and is refused.
  const Row kRows[] = {
      {"null context", nullptr, 0, 1, 1, 0, EVP_R_COMMAND_NOT_SUPPORTED},
      {"no method", no_method.ctx, EVP_PKEY_OP_SIGN, -1, -1, 0, EVP_R_COMMAND_NOT_SUPPORTED},
      {"no ctrl hook before the type", no_ctrl.ctx, 0, 1, 1, 0, EVP_R_COMMAND_NOT_SUPPORTED},
      {"type before the operation", with_ctrl.ctx, 0, EVP_PKEY_HMAC, 0, 0,
       EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE},
      {"no operation before the mask", with_ctrl.ctx, 0, -1, 0, 0, EVP_R_NO_OPERATION_SET},
      {"operation outside the mask", with_ctrl.ctx, EVP_PKEY_OP_SIGN, 4242, EVP_PKEY_OP_VERIFY, 0,
       EVP_R_INVALID_OPERATION},
      {"hook result", with_ctrl.ctx, EVP_PKEY_OP_SIGN, 4242, EVP_PKEY_OP_TYPE_SIG, 7, 0},
      {"any type", with_ctrl.ctx, EVP_PKEY_OP_DERIVE, -1, -1, 7, 0},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.what);
    ERR_clear_error();
    // The operation is written straight into the context, because these methods have no hooks
    // through which an init call could set it. The null row has nothing to write to.
    if (r.ctx != nullptr) r.ctx->operation = r.operation;
    // Command 99 has no meaning to the hook, since ok_ctrl ignores its arguments.
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(r.ctx, r.keytype, r.optype, 99, 0, nullptr), r.want);
    if (r.reason != 0) {
      EXPECT_TRUE(last_error_is(ERR_LIB_EVP, r.reason));
    } else {
      EXPECT_TRUE(no_error());
    }
  }

  // The wrappers run the same checks without the type check.
  with_ctrl.ctx->operation = EVP_PKEY_OP_DERIVE;
  // Setting a signature digest needs a signature operation, so the same call fails under DERIVE
  // and reaches the hook under VERIFY a few lines below.
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(with_ctrl.ctx, EVP_sha256()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_OPERATION));
  with_ctrl.ctx->operation = EVP_PKEY_OP_VERIFY;
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(with_ctrl.ctx, EVP_sha256()), 7);
  // The name is looked up first and the digest is then sent as a control, so the result is the
  // hook's 7 and not a plain 1.
  EXPECT_EQ(EVP_PKEY_CTX_md(with_ctrl.ctx, -1, 1, "SHA256"), 7);
  // Names must match a known spelling exactly. "SHA256" is found above, while mixed case and an
  // added hyphen are not.
  for (const char *name : {"Sha256", "SHA-256", ""}) {
    EXPECT_EQ(EVP_PKEY_CTX_md(with_ctrl.ctx, -1, 1, name), 0) << name;
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE));
  }
  EXPECT_EQ(EVP_PKEY_CTX_md(with_ctrl.ctx, -1, 1, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE));
}

// The same context moves from key generation to derivation. Each init call replaces the operation,
// after which the other kind of step is refused although its hook is present.
TEST(EvpCtx, OperationStepsCheckHooksAndOperation) {
  static const EVP_PKEY_METHOD kGenDerive = {.pkey_id = 4242, .keygen = ok_keygen, .derive = ok_derive};
  FakeCtx fake(&kGenDerive);
  size_t len = 0;
  // The method has a keygen hook but no keygen_init hook; the init step succeeds without one and
  // just records the operation.
  ASSERT_EQ(EVP_PKEY_keygen_init(fake.ctx), 1);
  EXPECT_EQ(fake.ctx->operation, EVP_PKEY_OP_KEYGEN);
  EXPECT_EQ(EVP_PKEY_derive(fake.ctx, nullptr, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));
  EXPECT_EQ(EVP_PKEY_keygen(fake.ctx, nullptr), 0) << "no key address";
  EXPECT_TRUE(no_error());
  EVP_PKEY *made = nullptr;
  // A null key behind the address asks the call to create one, which the caller then owns and
  // frees.
  EXPECT_EQ(EVP_PKEY_keygen(fake.ctx, &made), 1);
  ASSERT_NE(made, nullptr);
  EVP_PKEY_free(made);

  ASSERT_EQ(EVP_PKEY_derive_init(fake.ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive(fake.ctx, nullptr, &len), 1);
  EXPECT_EQ(EVP_PKEY_keygen(fake.ctx, &made), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));

  // Missing hooks: every step refuses with 125 and leaves the operation alone.
  CtxPtr hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  using Step = int (*)(EVP_PKEY_CTX *);
  // The null arguments do no harm because each step is turned away for its missing hook before it
  // would use them.
  const Step kSteps[] = {
      EVP_PKEY_keygen_init,
      EVP_PKEY_verify_init,
      [](EVP_PKEY_CTX *c) { return EVP_PKEY_verify(c, nullptr, 0, nullptr, 0); },
      [](EVP_PKEY_CTX *c) {
        // A real address is passed because a null one makes EVP_PKEY_keygen return 0 without an
        // error, as checked above. The refusal here then has to come from the missing hook.
        EVP_PKEY *k = nullptr;
        return EVP_PKEY_keygen(c, &k);
      },
      [](EVP_PKEY_CTX *c) { return EVP_PKEY_encapsulate(c, nullptr, nullptr, nullptr, nullptr); },
      [](EVP_PKEY_CTX *c) { return EVP_PKEY_decapsulate(c, nullptr, nullptr, nullptr, 0); },
  };
  // The steps share one context, so a step that changed the operation would also disturb those
  // after it. That is why the operation is checked after each one.
  for (Step step : kSteps) {
    EXPECT_EQ(step(hkdf.get()), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
    EXPECT_EQ(hkdf->operation, EVP_PKEY_OP_UNDEFINED);
  }
  // Setting a peer needs ctrl and derive (HKDF has both), then one of the peer operations.
  EXPECT_EQ(EVP_PKEY_derive_set_peer(hkdf.get(), nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));
}

TEST(EvpCtx, KeygenFailureReleasesTheCallersKey) {
  // An HMAC context without its state refuses key generation.
  FakeCtx fake(EVP_PKEY_hmac_pkey_meth());
  // Succeeds although ctx->data is null; the missing state is noticed when the HMAC keygen hook
  // runs.
  ASSERT_EQ(EVP_PKEY_keygen_init(fake.ctx), 1);
  EVP_PKEY *mine = EVP_PKEY_new();
  // Two references are needed: the failing call drops the one reached through out, and mine keeps
  // the key alive so that its count can still be read. The count goes 1, 2 and back to 1.
  EVP_PKEY_up_ref(mine);
  EVP_PKEY *out = mine;
  EXPECT_EQ(EVP_PKEY_keygen(fake.ctx, &out), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));
  // The caller's pointer is cleared, so it cannot be used or freed again after its reference is
  // gone.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mine->references, 1u);
  EVP_PKEY_free(mine);
}

TEST(EvpCtx, DupCopiesStateAndReferences) {
  // Without a copy hook a context cannot be duplicated. The result is null and, unlike a failing
  // hook, leaves no error.
  static const EVP_PKEY_METHOD kNoCopy = {.pkey_id = 4242};
  FakeCtx no_copy(&kNoCopy);
  EXPECT_EQ(EVP_PKEY_CTX_dup(no_copy.ctx), nullptr);
  EXPECT_TRUE(no_error());

  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  // Must come before the text controls, which refuse a context that has no operation.
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  const EVP_PKEY_METHOD *m = ctx->method;
  ASSERT_EQ(m->ctrl_str(ctx.get(), "md", "SHA256"), 1);
  ASSERT_EQ(m->ctrl_str(ctx.get(), "key", "input key"), 1);
  ASSERT_EQ(m->ctrl_str(ctx.get(), "salt", "salt"), 1);
  ASSERT_EQ(m->ctrl_str(ctx.get(), "info", "first"), 1);
  // Any non-null pointer would do. It shows that app_data stays behind with the source when the
  // context is duplicated.
  ctx->app_data = ctx.get();

  CtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->operation, EVP_PKEY_OP_DERIVE);
  EXPECT_EQ(copy->app_data, nullptr);
  // The copy is independent: more info on the source does not reach it.
  ASSERT_EQ(m->ctrl_str(ctx.get(), "info", "second"), 1);
  // 40 bytes need two SHA-256 blocks, 32 + 8, so the check also covers the chaining between output
  // blocks.
  uint8_t a[40], b[40];
  size_t a_len = sizeof(a), b_len = sizeof(b);
  ASSERT_EQ(EVP_PKEY_derive(copy.get(), a, &a_len), 1);
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), b, &b_len), 1);
  const Bytes ikm = lc_test::bytes_of("input key"), salt = lc_test::bytes_of("salt");
  // One pseudorandom key serves both expectations, because key and salt are the same in the two
  // contexts and just the info differs.
  const Bytes prk = evp_oracle::prk("sha256", salt, ikm);
  EXPECT_EQ(to_hex(a, a_len), to_hex(evp_oracle::okm("sha256", prk, lc_test::bytes_of("first"), 40)));
  // Info accumulates, so the source now derives with "firstsecond" while the copy still derives
  // with "first".
  EXPECT_EQ(to_hex(b, b_len), to_hex(evp_oracle::okm("sha256", prk, lc_test::bytes_of("firstsecond"), 40)));

  // A failing copy hook: no context, reason 6, and no cleanup on the half-made copy.
  CRYPTO_fail_malloc_after_for_testing(2);
  EXPECT_EQ(EVP_PKEY_CTX_dup(ctx.get()), nullptr);
  CRYPTO_fail_malloc_after_for_testing(0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, ERR_R_EVP_LIB));
}

// ---- HKDF ---------------------------------------------------------------------------------------

struct HkdfVector {
  const char *name;
  // The table uses upper-case and lower-case spellings, so both are looked up by the "md" control.
  const char *md;
  // Hex text, passed unchanged to the hexkey, hexsalt and hexinfo controls.
  const char *ikm, *salt, *info;
  // The expected result of the extract step, which also serves as the input key when the expand
  // step is run alone, and the final output.
  const char *prk, *okm;
};

// RFC 5869, appendix A (test cases 1, 3, 4 and 7).
const HkdfVector kRfc5869[] = {
    {"case 1", "SHA256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"case 3", "sha256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    {"case 4", "SHA1", "0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
     "9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
     "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
    {"case 7", "sha1", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "", "",
     "2adccada18779e7c2077ad2eb19d3f3e731385dd",
     "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
};

// Returns a context ready for further controls. The order is fixed: derive_init has to set the
// operation before the mode control is accepted. EXPECT is used since the ASSERT macros work only
// in functions that return void.
CtxPtr hkdf_ctx(const char *mode) {
  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "mode", mode), 1);
  return ctx;
}

// The length goes in as the buffer's capacity and comes back as the number of bytes written.
// Extract-only shortens it, for example from 64 to 32 with SHA-256, and the result is trimmed to
// match.
Bytes derive(EVP_PKEY_CTX *ctx, size_t len) {
  Bytes out(len);
  size_t out_len = len;
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &out_len), 1);
  out.resize(out_len);
  return out;
}

// Runs the combined mode first and then its two halves separately. The expand half starts from the
// published intermediate key rather than from the extract result, so a mistake in one half cannot
// hide in the other.
TEST(EvpHkdf, Rfc5869InEveryMode) {
  for (const HkdfVector &v : kRfc5869) {
    SCOPED_TRACE(v.name);
    // Two hex digits make one byte: the 84 digits of case 1 give 42 bytes.
    const size_t okm_len = strlen(v.okm) / 2;
    // Empty texts are not sent at all: an absent salt and an empty one are the same.
    auto set = [](EVP_PKEY_CTX *ctx, const char *name, const char *hex) {
      if (*hex != '\0') {
        EXPECT_EQ(ctx->method->ctrl_str(ctx, name, hex), 1) << name;
      }
    };

    CtxPtr both = hkdf_ctx("EXTRACT_AND_EXPAND");
    EXPECT_EQ(both->method->ctrl_str(both.get(), "md", v.md), 1);
    set(both.get(), "hexkey", v.ikm);
    set(both.get(), "hexsalt", v.salt);
    set(both.get(), "hexinfo", v.info);
    EXPECT_EQ(to_hex(derive(both.get(), okm_len)), v.okm);

    CtxPtr extract = hkdf_ctx("EXTRACT_ONLY");
    EXPECT_EQ(extract->method->ctrl_str(extract.get(), "md", v.md), 1);
    set(extract.get(), "hexkey", v.ikm);
    set(extract.get(), "hexsalt", v.salt);
    size_t len = 0;
    // A null buffer asks for the length alone. Extract-only answers with the digest size, which is
    // 32 for SHA-256 and 20 for SHA-1.
    EXPECT_EQ(EVP_PKEY_derive(extract.get(), nullptr, &len), 1);
    EXPECT_EQ(len, strlen(v.prk) / 2);
    EXPECT_EQ(to_hex(derive(extract.get(), 64)), v.prk) << "the length becomes the digest size";

    // No salt is set, because the salt belongs to the extract step that this mode skips.
    CtxPtr expand = hkdf_ctx("EXPAND_ONLY");
    EXPECT_EQ(expand->method->ctrl_str(expand.get(), "md", v.md), 1);
    set(expand.get(), "hexkey", v.prk);
    set(expand.get(), "hexinfo", v.info);
    // An arbitrary value that must survive the length query unchanged.
    len = 17;
    EXPECT_EQ(EVP_PKEY_derive(expand.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 17u) << "only extract-only reports a length";
    EXPECT_EQ(to_hex(derive(expand.get(), okm_len)), v.okm);
  }
}

// The same context gains one parameter at a time, which shows the order of the checks: digest,
// then key, then buffer size.
TEST(EvpHkdf, DeriveRefusals) {
  CtxPtr ctx = hkdf_ctx("EXTRACT_ONLY");
  const EVP_PKEY_METHOD *m = ctx->method;
  uint8_t out[64];
  size_t len = sizeof(out);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS)) << "no digest";
  ASSERT_EQ(m->ctrl_str(ctx.get(), "md", "SHA256"), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_KEY_SET));
  // The control accepts an empty key, so the refusal has to come from the derivation.
  ASSERT_EQ(m->ctrl_str(ctx.get(), "key", ""), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_KEY_SET)) << "an empty key is no key";

  ASSERT_EQ(m->ctrl_str(ctx.get(), "hexkey", kRfc5869[0].ikm), 1);
  ASSERT_EQ(m->ctrl_str(ctx.get(), "hexsalt", kRfc5869[0].salt), 1);
  // One byte less than a SHA-256 digest. Extract-only does not shorten its output to fit, so 31 is
  // refused and 32 is accepted.
  len = 31;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL));
  len = 32;
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 1);
  EXPECT_EQ(to_hex(out, len), kRfc5869[0].prk);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 1) << "the operation stays set";

  // Expansion beyond 255 blocks is refused by the HKDF layer.
  CtxPtr both = hkdf_ctx("EXTRACT_AND_EXPAND");
  ASSERT_EQ(m->ctrl_str(both.get(), "md", "SHA256"), 1);
  ASSERT_EQ(m->ctrl_str(both.get(), "key", "k"), 1);
  // HKDF can produce at most 255 blocks. With SHA-256 that is 255 * 32 = 8160 bytes, so 8161 is
  // the first length to fail.
  Bytes big(255 * 32 + 1);
  len = big.size();
  EXPECT_EQ(EVP_PKEY_derive(both.get(), big.data(), &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));
  // Exactly 8160 bytes, the largest length that works.
  len = big.size() - 1;
  EXPECT_EQ(EVP_PKEY_derive(both.get(), big.data(), &len), 1);

  // A digest HMAC cannot use, in every mode (an extendable-output one has no length at all).
  for (const char *mode : {"EXTRACT_AND_EXPAND", "EXTRACT_ONLY", "EXPAND_ONLY"}) {
    SCOPED_TRACE(mode);
    CtxPtr shake = hkdf_ctx(mode);
    ASSERT_EQ(m->ctrl_str(shake.get(), "md", "SHAKE128"), 1);
    // A key must be present, or the derivation would stop at the missing key before it reached the
    // digest.
    ASSERT_EQ(m->ctrl_str(shake.get(), "key", "k"), 1);
    len = 32;
    big.assign(32, 0x55);
    EXPECT_EQ(EVP_PKEY_derive(shake.get(), big.data(), &len), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_HKDF, 28));
  }
}

TEST(EvpHkdf, CtrlCommands) {
  CtxPtr ctx = hkdf_ctx("EXTRACT_AND_EXPAND");
  // Looks at the HKDF state behind the context, so the test can see what a control stored and not
  // just what it returned.
  auto *hctx = static_cast<HKDF_PKEY_CTX *>(ctx->data);
  // Ends with mode 2 stored, which the next loop relies on.
  for (int mode : {0, 1, 2}) {
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode,
                                nullptr),
              1);
    EXPECT_EQ(hctx->mode, mode);
  }
  for (int mode : {-1, 3}) {
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode,
                                nullptr),
              0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_OPERATION));
    // A refused mode leaves the earlier one in place.
    EXPECT_EQ(hctx->mode, 2);
  }
  // The -1 arguments let these commands past the generic type and operation checks, so the refusal
  // comes from the HKDF hook. The generic digest command is among them, although the "md" text
  // control works.
  for (int cmd : {EVP_PKEY_CTRL_MD, 4109, 4115, 4118}) {
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, cmd, 0, nullptr), 0) << cmd;
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED));
  }
  // Key and salt are replaced, info grows.
  const uint8_t info[] = {1, 2, 3};
  EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, 3), 1);
  EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, 2), 1);
  // The two calls append 01 02 03 and then 01 02.
  EXPECT_EQ(to_hex(CBB_data(&hctx->info), CBB_len(&hctx->info)), "0102030102");
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "hexkey", "aabb"), 1);
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "key", "xyz"), 1);
  // Nothing of the earlier bytes aa bb remains, so a second key replaces the first instead of
  // extending it.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(hctx->key), hctx->key_len), "xyz");
}

TEST(EvpHkdf, CtrlStrTable) {
  struct Row {
    const char *name;
    const char *value;
    // 1 means accepted, 0 a known name with a bad value, and -2 an unknown name. Names are
    // case-sensitive, so "Mode" gives -2.
    int want;
  };
  // Hex values fail in two ways: "0g" holds a character that is not a hex digit, and "abc" has an
  // odd number of digits. Hex digits may be of either case, as in "0A0b".
  const Row kRows[] = {
      {"mode", "EXTRACT_AND_EXPAND", 1},
      {"mode", "EXTRACT_ONLY", 1},
      {"mode", "EXPAND_ONLY", 1},
      {"mode", "EXPAND", 0},
      {"mode", "extract_only", 0},
      {"md", "SHA384", 1},
      {"md", "sha256WithRSAEncryption", 1},
      {"md", "Sha256", 0},
      {"salt", "text salt", 1},
      {"hexsalt", "00ff", 1},
      {"hexsalt", "0g", 0},
      {"hexsalt", "abc", 0},
      {"key", "text key", 1},
      {"hexkey", "0A0b", 1},
      {"hexkey", "xx", 0},
      {"info", "text info", 1},
      {"hexinfo", "f0f1", 1},
      {"hexinfo", "f0f", 0},
      {"digest", "SHA256", -2},
      {"Mode", "EXTRACT_ONLY", -2},
      {"salt", nullptr, 0},
  };
  for (const Row &r : kRows) {
    // A null value needs its own text, because building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(r.name) + "=" + (r.value ? r.value : "(null)"));
    // A fresh context for each row keeps the rows independent of what earlier ones stored.
    CtxPtr ctx = hkdf_ctx("EXTRACT_AND_EXPAND");
    EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), r.name, r.value), r.want);
    ERR_clear_error();
  }

  // The controls travel with the derive operation: a context in no operation refuses them.
  CtxPtr idle(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  EXPECT_EQ(idle->method->ctrl_str(idle.get(), "salt", "x"), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_OPERATION_SET));
  EXPECT_EQ(idle->method->ctrl_str(idle.get(), "md", "SHA256"), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_OPERATION_SET));

  // Text values are cut at 32,767 bytes.
  CtxPtr ctx = hkdf_ctx("EXTRACT_AND_EXPAND");
  const std::string long_salt(40000, 's');
  // The control still returns 1, so a caller is not told that 40,000 bytes were cut to 32,767.
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "salt", long_salt.c_str()), 1);
  EXPECT_EQ(static_cast<HKDF_PKEY_CTX *>(ctx->data)->salt_len, 32767u);
}

TEST(EvpHkdf, MatchesNettleOnRandomInputs) {
  // A fixed seed makes a failing round repeatable; the trace below names its digest and number.
  lc_test::Rng rng(25);
  // The first spelling goes to the library's "md" control and the second to the oracle.
  const char *const kMds[][2] = {
      {"SHA1", "sha1"}, {"SHA256", "sha256"}, {"SHA384", "sha384"}, {"SHA512", "sha512"}};
  // The digest changes with i % 4 and the mode with i % 8, so rounds 0 to 3 run the combined mode
  // and 4 to 7 expand-only. The 64 rounds cover each pairing of digest and mode eight times.
  for (int i = 0; i < 64; i++) {
    const auto &md = kMds[i % 4];
    // The key gets at least one byte because the derivation refuses an empty one; salt and info
    // carry no such minimum.
    const Bytes ikm = rng.bytes(1 + rng.below(200)), salt = rng.bytes(rng.below(200)),
                info = rng.bytes(rng.below(100));
    // Stays far below the 255-block limit, which is smallest for SHA-1 at 255 * 20 = 5100 bytes.
    const size_t len = 1 + rng.below(600);
    SCOPED_TRACE(std::string(md[1]) + " #" + std::to_string(i));
    CtxPtr ctx = hkdf_ctx(i % 8 < 4 ? "EXTRACT_AND_EXPAND" : "EXPAND_ONLY");
    const EVP_PKEY_METHOD *m = ctx->method;
    ASSERT_EQ(m->ctrl_str(ctx.get(), "md", md[0]), 1);
    // The key is sent as a counted byte range. Random bytes may contain a zero, at which a text
    // control would end the value; the salt goes through hex for the same reason.
    CBS key;
    CBS_init(&key, ikm.data(), ikm.size());
    ASSERT_EQ(
        EVP_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_KEY, 0, &key), 1);
    // Set in both modes. The expected value for expand-only leaves the salt out, so the library
    // must ignore it there.
    ASSERT_EQ(m->ctrl_str(ctx.get(), "hexsalt", to_hex(salt).c_str()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), info.size()), 1);
    // In expand-only mode the input key takes the place of the pseudorandom key, so the oracle
    // skips its extract step.
    const Bytes want = i % 8 < 4 ? evp_oracle::okm(md[1], evp_oracle::prk(md[1], salt, ikm), info, len)
                                 : evp_oracle::okm(md[1], ikm, info, len);
    EXPECT_EQ(to_hex(derive(ctx.get(), len)), to_hex(want));
  }
}

// ---- HMAC key type ------------------------------------------------------------------------------

CtxPtr hmac_keygen_ctx() {
  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  EXPECT_NE(ctx, nullptr);
  // Needed before a key can be set, because the key controls are tied to the key generation
  // operation.
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  return ctx;
}

// Asks for the length with a null buffer and then fetches the bytes. For an empty key out.data()
// may be null as well, and the second call still has to return 1.
Bytes key_bytes(const EVP_PKEY *pkey) {
  size_t len = 0;
  EXPECT_EQ(hmac_get_key(pkey, nullptr, &len), 1);
  Bytes out(len);
  EXPECT_EQ(hmac_get_key(pkey, out.data(), &len), 1);
  return out;
}

TEST(EvpHmacKeyType, KeygenCopiesThePendingKey) {
  CtxPtr ctx = hmac_keygen_ctx();
  EVP_PKEY *pkey = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &pkey), 1) << "no pending key gives an empty key";
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_HMAC);
  EXPECT_TRUE(key_bytes(pkey).empty());

  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "hexkey", "000102ff"), 1);
  // A caller's key is reused: its old payload is released, its type set.
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &pkey), 1);
  EXPECT_EQ(to_hex(key_bytes(pkey)), "000102ff");
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "key", "Jefe"), 1);
  EVP_PKEY *second = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &second), 1);
  EXPECT_EQ(key_bytes(second), lc_test::bytes_of("Jefe"));
  // The pending key in the context has since become "Jefe", yet the key generated earlier keeps
  // its own copy.
  EXPECT_EQ(to_hex(key_bytes(pkey)), "000102ff") << "generated keys own their bytes";
  EVP_PKEY_free(pkey);
  EVP_PKEY_free(second);

  // Calls the hook directly, because EVP_PKEY_keygen turns a null address away itself and the
  // hook's own null check would not be reached.
  EXPECT_EQ(ctx->method->keygen(ctx.get(), nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
}

TEST(EvpHmacKeyType, CtrlCommands) {
  CtxPtr ctx = hmac_keygen_ctx();
  auto *hctx = static_cast<HMAC_PKEY_CTX *>(ctx->data);
  // Sends a raw command with the right type and operation, so that the result comes from the HMAC
  // hook. The cast is needed because the control takes a non-const pointer.
  auto send = [&](int cmd, int p1, const void *p2) {
    return EVP_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, cmd, p1, const_cast<void *>(p2));
  };
  EXPECT_EQ(send(EVP_PKEY_CTRL_MD, 0, EVP_sha384()), 1);
  EXPECT_EQ(hctx->md, EVP_sha384());

  // One byte longer than the largest accepted key of 32,767 bytes, so the same buffer serves both
  // sides of the limit.
  const std::string big(32768, 'k');
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 3, "abc"), 1);
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 32768, big.data()), -2);
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, -1, big.data()), -2) << "the length is unsigned";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(hctx->key), hctx->key_len), "abc") << "kept";
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 32767, big.data()), 1);
  EXPECT_EQ(hctx->key_len, 32767u);
  // A zero length clears the pending key even when the pointer is not null.
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 0, "abc"), 1);
  EXPECT_EQ(hctx->key, nullptr);
  // Sets a key again so that the null pointer in the next call has something to clear.
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 3, "abc"), 1);
  EXPECT_EQ(send(EVP_PKEY_CTRL_HMAC_KEY, 3, nullptr), 1);
  EXPECT_EQ(hctx->key_len, 0u) << "a null key clears";
  // The two refused lengths returned -2 without leaving an error, unlike the unknown commands
  // below, which return -2 and do leave one.
  EXPECT_TRUE(no_error());

  for (int cmd : {EVP_PKEY_CTRL_PEER_KEY, EVP_PKEY_CTRL_HKDF_KEY, 4119}) {
    EXPECT_EQ(send(cmd, 0, nullptr), -2) << cmd;
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED));
  }
}

TEST(EvpHmacKeyType, CtrlStrTable) {
  struct Row {
    const char *name;
    const char *value;
    int want;
    const char *key_hex;  // pending key afterwards
  };
  // "Jefe" and the hex text 4A656665 are the same four bytes. A refused value leaves the pending
  // key empty, and "md" is no text control for this type although the numeric digest command
  // works.
  const Row kRows[] = {
      {"key", "Jefe", 1, "4a656665"}, {"hexkey", "4A656665", 1, "4a656665"},
      {"hexkey", "", 1, ""},          {"hexkey", "4a6", 0, ""},
      {"hexkey", "zz", 0, ""},        {"key", nullptr, 0, ""},
      {"hexkey", nullptr, 0, ""},     {"KEY", "Jefe", -2, ""},
      {"md", "SHA256", -2, ""},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(std::string(r.name) + "=" + (r.value ? r.value : "(null)"));
    CtxPtr ctx = hmac_keygen_ctx();
    EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), r.name, r.value), r.want);
    auto *hctx = static_cast<HMAC_PKEY_CTX *>(ctx->data);
    EXPECT_EQ(to_hex(hctx->key, hctx->key_len), r.key_hex);
    ERR_clear_error();
  }

  // The key control belongs to key generation.
  CtxPtr idle(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  // Without keygen_init the context has no operation, so the control is refused before it stores
  // anything.
  EXPECT_EQ(idle->method->ctrl_str(idle.get(), "key", "Jefe"), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_OPERATION_SET));

  // Text keys are cut at 32,767 bytes.
  CtxPtr ctx = hmac_keygen_ctx();
  const std::string long_key(40000, 'k');
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "key", long_key.c_str()), 1);
  EXPECT_EQ(static_cast<HMAC_PKEY_CTX *>(ctx->data)->key_len, 32767u);
}

// Two things have to survive duplication: the pending key, copied into its own buffer, and an HMAC
// computation that is already under way.
TEST(EvpHmacKeyType, DupCopiesPendingKeyAndHmacState) {
  CtxPtr ctx = hmac_keygen_ctx();
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "key", "pending"), 1);
  auto *hctx = static_cast<HMAC_PKEY_CTX *>(ctx->data);
  // Drives the HMAC state inside the context directly and leaves it unfinished after four bytes of
  // message.
  ASSERT_EQ(HMAC_Init_ex(&hctx->ctx, "k", 1, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(HMAC_Update(&hctx->ctx, reinterpret_cast<const uint8_t *>("half"), 4), 1);

  CtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  auto *cctx = static_cast<HMAC_PKEY_CTX *>(copy->data);
  // The buffers must differ, since each context releases its own key when it is freed.
  EXPECT_NE(cctx->key, hctx->key);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(cctx->key), cctx->key_len), "pending");
  uint8_t a[32], b[32];
  // Finishes the copy first. If the two shared state, this would disturb the source, and its
  // result below would differ.
  ASSERT_EQ(HMAC_Final(&cctx->ctx, a, nullptr), 1);
  ASSERT_EQ(HMAC_Final(&hctx->ctx, b, nullptr), 1) << "the source is unchanged";
  EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
  // Compares with the oracle as well, because two equal but wrong results would pass the check
  // above.
  EXPECT_EQ(to_hex(a, 32), to_hex(evp_oracle::hmac("sha256", {'k'}, lc_test::bytes_of("half"))));
}

}  // namespace

// ---- peers and parameters, through key types of the test's own ---------------------------------

namespace fake {

// Keys of type 4242 whose payload is an int: their "parameters"; 0 means missing.
int param(const EVP_PKEY *k) { return k->key == nullptr ? 0 : *static_cast<const int *>(k->key); }
// Also true for a key without a payload, which param reports as 0.
int missing(const EVP_PKEY *k) { return param(k) == 0; }
// Returns 1 for equal parameters, the opposite of the memcmp convention.
int cmp(const EVP_PKEY *a, const EVP_PKEY *b) { return param(a) == param(b); }
// Copies the pointer and not the int, so both keys then refer to the same variable.
int copy_params(EVP_PKEY *to, const EVP_PKEY *from) {
  to->key = from->key;
  return 1;
}
const EVP_PKEY_ASN1_METHOD kKeyMethod = {.type = 4242,
                                         .oid = {},
                                         .oid_len = 0,
                                         .name = "fake",
                                         .missing_parameters = missing,
                                         .copy_parameters = copy_params,
                                         .cmp_parameters = cmp};

// The payload is borrowed (no free hook): the tests own the ints.
EVP_PKEY *key(int *params) {
  // The caller owns the returned key, and the int behind params must outlive it.
  EVP_PKEY *k = EVP_PKEY_new();
  evp_pkey_set_method(k, &kKeyMethod);
  k->key = params;
  return k;
}

int g_ctrl_result[2];  // results for p1 = 0 and p1 = 1
int g_ctrl_calls;
// p1 tells the two calls made for a peer apart: 0 asks whether the method accepts it and 1 reports
// that it is being stored. It is also the index of the result, so no other value may arrive.
int peer_ctrl(EVP_PKEY_CTX *, int type, int p1, void *) {
  EXPECT_EQ(type, EVP_PKEY_CTRL_PEER_KEY);
  g_ctrl_calls++;
  return g_ctrl_result[p1];
}
const EVP_PKEY_METHOD kMethod = {.pkey_id = 4242, .derive = ok_derive, .ctrl = peer_ctrl};

}  // namespace fake

// Walks through the peer logic in order: the method's check call, the comparison of types and
// parameters, the store call, and then a missing key and a wrong operation.
TEST(EvpCtx, DeriveSetPeerChecks) {
  int p1 = 1, p2 = 2, none = 0;
  // own and same are separate keys that point at the same int, so their parameters are equal,
  // while other holds 2 and bare counts as having none.
  EVP_PKEY *own = fake::key(&p1), *same = fake::key(&p1), *other = fake::key(&p2), *bare = fake::key(&none),
           *hmac = EVP_PKEY_new();
  ASSERT_EQ(pkey_set_type(hmac, EVP_PKEY_HMAC, nullptr, -1), 1);
  FakeCtx ctx(&fake::kMethod);
  ctx.ctx->key = own;  // the context owns this reference
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.ctx), 1);

  // A result of 2 ends the call with success at once. The peer is not stored, and its different
  // parameters are not compared.
  fake::g_ctrl_result[0] = 2;
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, other), 1) << "the method took the peer";
  EXPECT_EQ(ctx.ctx->peer_key, nullptr);
  fake::g_ctrl_result[0] = 0;
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, same), 0);
  EXPECT_TRUE(no_error()) << "the check's refusal is its own";

  // A result of 1 lets the generic comparison go ahead, so the rows below test that comparison and
  // not the hook.
  fake::g_ctrl_result[0] = fake::g_ctrl_result[1] = 1;
  struct Row {
    const char *what;
    EVP_PKEY *peer;
    int want;
    int reason;
  };
  // The order of the rows matters: bare is stored first and then replaced by same, which is what
  // the reference check after the loop looks at.
  const Row kRows[] = {
      {"another type", hmac, 0, EVP_R_DIFFERENT_KEY_TYPES},
      {"other parameters", other, 0, EVP_R_DIFFERENT_PARAMETERS},
      {"a peer without parameters", bare, 1, 0},
      {"the same parameters", same, 1, 0},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.what);
    // Taken just before the call, so the check measures the one reference that a stored peer adds.
    const uint32_t refs = r.peer->references;
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, r.peer), r.want);
    if (r.want) {
      EXPECT_EQ(ctx.ctx->peer_key, r.peer);
      EXPECT_EQ(r.peer->references, refs + 1);
      EXPECT_TRUE(no_error());
    } else {
      EXPECT_TRUE(last_error_is(ERR_LIB_EVP, r.reason));
    }
  }
  EXPECT_EQ(bare->references, 1u) << "replacing a peer releases the previous one";

  // A refusal of the store unsets the peer.
  fake::g_ctrl_result[1] = 0;
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, same), 0);
  EXPECT_EQ(ctx.ctx->peer_key, nullptr);
  // After the table the context held same with a count of 2. The refused store has to bring it
  // back to 1.
  EXPECT_EQ(same->references, 1u);

  // Takes the context's own key away for one call. It is put back afterwards so that the context
  // can release it at the end.
  ctx.ctx->key = nullptr;
  fake::g_ctrl_result[1] = 1;
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, same), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_KEY_SET));
  ctx.ctx->key = own;

  ctx.ctx->operation = EVP_PKEY_OP_SIGN;
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.ctx, same), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));
  // own is left out because the context holds that reference and frees it in its destructor.
  for (EVP_PKEY *k : {same, other, bare, hmac}) EVP_PKEY_free(k);
}

TEST(EvpKeysParameters, CopyParametersRules) {
  int p1 = 1, p2 = 2, none = 0;
  KeyPtr from(fake::key(&p1)), other(fake::key(&p2)), missing(fake::key(&none));
  // A target without parameters receives them through the source's copy hook.
  KeyPtr to(fake::key(&none));
  EXPECT_EQ(EVP_PKEY_copy_parameters(to.get(), from.get()), 1);
  // The target started with 0 and now points at the source's int.
  EXPECT_EQ(fake::param(to.get()), 1);
  EXPECT_EQ(EVP_PKEY_copy_parameters(to.get(), from.get()), 1) << "equal parameters";
  // The target already holds 1, so a source with 2 is refused and not copied over it.
  EXPECT_EQ(EVP_PKEY_copy_parameters(to.get(), other.get()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS));
  // A source without parameters is an error even though the target already has its own.
  EXPECT_EQ(EVP_PKEY_copy_parameters(to.get(), missing.get()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS));
  KeyPtr untyped(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_copy_parameters(untyped.get(), other.get()), 1);
  // A target with no type takes the source's type first, and its parameters after that.
  EXPECT_EQ(EVP_PKEY_id(untyped.get()), 4242);
  EXPECT_EQ(fake::param(untyped.get()), 2);
}

TEST(EvpCtx, VerifyStepsCheckOperation) {
  static int (*const fail_init)(EVP_PKEY_CTX *) = [](EVP_PKEY_CTX *) { return 0; };
  // Accepts a signature of exactly one byte, so the result shows that the arguments reached the
  // hook.
  static int (*const verify)(EVP_PKEY_CTX *, const uint8_t *, size_t, const uint8_t *, size_t) =
      [](EVP_PKEY_CTX *, const uint8_t *, size_t len, const uint8_t *, size_t) { return int(len == 1); };
  // The keygen hook is there to put the context into an operation other than verify.
  static const EVP_PKEY_METHOD kVerify = {.pkey_id = 4242, .keygen = ok_keygen, .verify = verify};
  static const EVP_PKEY_METHOD kFailing = {.pkey_id = 4242, .verify_init = fail_init, .verify = verify};
  static const EVP_PKEY_METHOD kMessageOnly = {.pkey_id = 4242, .verify_message = verify};
  const uint8_t sig[1] = {0};
  FakeCtx ok(&kVerify), failing(&kFailing), message_only(&kMessageOnly);
  ASSERT_EQ(EVP_PKEY_keygen_init(ok.ctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(ok.ctx, sig, 1, sig, 1), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED));
  ASSERT_EQ(EVP_PKEY_verify_init(ok.ctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(ok.ctx, sig, 1, sig, 1), 1);
  EXPECT_EQ(EVP_PKEY_verify(ok.ctx, sig, 0, sig, 1), 0);

  // Starts from a real operation to show that a failed init resets the context to undefined and
  // does not restore what was set before.
  failing.ctx->operation = EVP_PKEY_OP_KEYGEN;
  EXPECT_EQ(EVP_PKEY_verify_init(failing.ctx), 0);
  EXPECT_EQ(failing.ctx->operation, EVP_PKEY_OP_UNDEFINED);

  ASSERT_EQ(EVP_PKEY_verify_init(message_only.ctx), 1) << "a whole-message verifier is enough";
  // A verify_message hook lets the init step pass, but this call needs the verify hook and refuses
  // without it.
  EXPECT_EQ(EVP_PKEY_verify(message_only.ctx, sig, 1, sig, 1), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
}

namespace {

// Every allocation of an HKDF derivation (context, state, controls, copies) fails in turn.
TEST(EvpHkdf, AllocationFailuresAreClean) {
  const HkdfVector &v = kRfc5869[0];
  // One allocation fails per run; the last runs fail none (fewer allocations than 64).
  bool last_ok = false;
  for (int fail_at = 1; fail_at < 64; fail_at++) {
    SCOPED_TRACE(fail_at);
    CRYPTO_fail_malloc_after_for_testing(fail_at);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EVP_PKEY_CTX *copy = nullptr;
    // The exact output length of case 1, 42 bytes.
    uint8_t out[42];
    size_t len = sizeof(out);
    // The chain stops at the first failure, so a null context is not used and a failed duplicate
    // is not derived from.
    const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                    ctx->method->ctrl_str(ctx, "md", v.md) == 1 &&
                    ctx->method->ctrl_str(ctx, "hexkey", v.ikm) == 1 &&
                    ctx->method->ctrl_str(ctx, "hexsalt", v.salt) == 1 &&
                    ctx->method->ctrl_str(ctx, "hexinfo", v.info) == 1 &&
                    (copy = EVP_PKEY_CTX_dup(ctx)) != nullptr && EVP_PKEY_derive(copy, out, &len) == 1;
    // Injection ends before the result is checked and the contexts are freed.
    CRYPTO_fail_malloc_after_for_testing(0);
    // A run that reports success must also give the right bytes; an allocation failure must not
    // turn into a wrong result.
    if (ok) {
      EXPECT_EQ(to_hex(out, len), v.okm);
    }
    last_ok = ok;
    // Either pointer may be null after an early failure, which EVP_PKEY_CTX_free accepts.
    EVP_PKEY_CTX_free(copy);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
  }
  // The last run asks for allocation 63 to fail. Its success shows that the loop went past the
  // final allocation of the sequence and left none untested.
  EXPECT_TRUE(last_ok);
}

}  // namespace
