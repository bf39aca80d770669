// Generic key operations, verification algorithms, key pairs and key encodings.
#include "flat.h"
// flat.h first: see there.
#include <cstring>

#include "base/fatal.h"
#include "klt_lc_typed/signature.h"

namespace klt_lc_typed {

namespace {

using base::err;

// Signs, verifies, agrees on secrets and generates keys through the library's generic key type,
// and converts key and signature encodings to and from it. A verification algorithm parses the
// public key on each call, checks its type, curve or size, brings the signature into the form the
// library reads, and then uses the free functions near the top. Key pairs are parsed and checked
// once, when they are built, and later sign with the stored key. Parsers say why a key was
// rejected, while signing and verifying give a single Unspecified error.
constexpr int RSA_PSS_PADDING = 6;
// The salt is as long as the digest.
constexpr int PSS_SALT_DIGEST_LEN = -1;

// A null digest means that the scheme takes the message itself, as Ed25519 does, and is passed to
// the library as a null EVP_MD.
const EVP_MD* md_of(const DigestAlgorithm* digest) {
  return digest == nullptr ? nullptr : match_digest_type(digest->id);
}

bool set_pss(EVP_PKEY_CTX* pctx) {
  // Padding has to come first, because the library accepts a salt length only when the padding is
  // already PSS. With SHA-256 the salt is then 32 bytes.
  return ok(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PSS_PADDING)) &&
         ok(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, PSS_SALT_DIGEST_LEN));
}

// The built-in group of a curve NID, or null.
const EC_GROUP* group_of(int nid) {
  // The groups are shared library objects, so callers don't free them. P-224 is reached only when
  // a caller passes its NID directly, since curve_nid has no case for it.
  switch (nid) {
    case NID_X9_62_prime256v1:
      return EC_group_p256();
    case NID_secp224r1:
      return EC_group_p224();
    case NID_secp256k1:
      return EC_group_secp256k1();
    case NID_secp384r1:
      return EC_group_p384();
    case NID_secp521r1:
      return EC_group_p521();
  }
  return nullptr;
}

// Reads a SubjectPublicKeyInfo. A failed parse gives a null pointer and not an error, so that
// callers can go on to try another encoding.
PKeyPtr parse_public(Bytes der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return PKeyPtr(EVP_parse_public_key(&cbs));
}

}  // namespace

// ---- generic operations ----

base::Result<std::vector<uint8_t>, Unspecified> sign(const PKeyPtr& key, Bytes message,
                                                     const DigestAlgorithm* digest, bool pss) {
  DigestContext ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  // The call points pctx at a key context that belongs to ctx, so it must not be freed here. PSS
  // settings go on it before the first signing call.
  if (!ok(EVP_DigestSignInit(ctx.get(), &pctx, md_of(digest), nullptr, key.get()))) return err(Unspecified{});
  if (pss && !set_pss(pctx)) return err(Unspecified{});
  size_t len = 0;
  // With a null output the call only reports how much room a signature can need. Nothing is signed
  // yet.
  if (!ok(EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size())) || len == 0) {
    return err(Unspecified{});
  }
  std::vector<uint8_t> sig(len, 0);
  if (!ok(EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size())))
    return err(Unspecified{});
  // The reported room is an upper limit. An ECDSA signature in DER varies with its two numbers:
  // for P-256 the room is 72 bytes but the result is often 70 or 71, so the unused tail is cut
  // off.
  sig.resize(len);
  return sig;
}

base::Result<void, Unspecified> verify(const PKeyPtr& key, Bytes message, const DigestAlgorithm* digest,
                                       bool pss, Bytes signature) {
  DigestContext ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ok(EVP_DigestVerifyInit(ctx.get(), &pctx, md_of(digest), nullptr, key.get())))
    return err(Unspecified{});
  if (pss && !set_pss(pctx)) return err(Unspecified{});
  // The message is given in one piece because Ed25519 has no form that takes it in parts. A wrong
  // signature and a library error look the same to the caller.
  if (!ok(EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()))) {
    return err(Unspecified{});
  }
  return {};
}

// Checks a signature over a digest that is already computed. With set_md the library is told which
// hash made it, which RSA needs for its padding; without it only the digest bytes count, as for
// ECDSA. The pss flag is looked at only when set_md is true.
base::Result<void, Unspecified> verify_digest_sig(const PKeyPtr& key, const Digest& digest, bool set_md,
                                                  bool pss, Bytes signature) {
  ManagedPointer<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!pctx || !ok(EVP_PKEY_verify_init(pctx.get()))) return err(Unspecified{});
  if (set_md) {
    if (!ok(EVP_PKEY_CTX_set_signature_md(pctx.get(), match_digest_type(digest.algorithm().id)))) {
      return err(Unspecified{});
    }
    if (pss && !set_pss(pctx.get())) return err(Unspecified{});
  }
  Bytes value = digest.as_bytes();
  if (!ok(EVP_PKEY_verify(pctx.get(), signature.data(), signature.size(), value.data(), value.size()))) {
    return err(Unspecified{});
  }
  return {};
}

base::Result<SecretBytes, Unspecified> agree(const PKeyPtr& key, const PKeyPtr& peer) {
  ManagedPointer<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The peer can be set only after the derive operation has been started. The library refuses it
  // there if its type or curve doesn't match this key.
  if (!pctx || !ok(EVP_PKEY_derive_init(pctx.get())) ||
      !ok(EVP_PKEY_derive_set_peer(pctx.get(), peer.get()))) {
    return err(Unspecified{});
  }
  size_t len = 0;
  if (!ok(EVP_PKEY_derive(pctx.get(), nullptr, &len))) return err(Unspecified{});
  SecretBytes secret(len);
  // The EC method cuts the secret to the room it is given, so the room is always the length it
  // reported.
  if (!ok(EVP_PKEY_derive(pctx.get(), secret.data(), &len))) return err(Unspecified{});
  secret.truncate(len);
  return secret;
}

base::Result<PKeyPtr, Unspecified> generate(int type, std::optional<int> curve) {
  ManagedPointer<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_id(type, nullptr));
  if (!pctx || !ok(EVP_PKEY_keygen_init(pctx.get()))) return err(Unspecified{});
  // The curve belongs between the init call and the key generation. Key types without a choice of
  // curve, such as Ed25519, leave it empty.
  if (curve && !ok(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx.get(), *curve))) return err(Unspecified{});
  EVP_PKEY* out = nullptr;
  if (!ok(EVP_PKEY_keygen(pctx.get(), &out)) || out == nullptr) return err(Unspecified{});
  return PKeyPtr(out);
}

int key_type(const PKeyPtr& key) { return EVP_PKEY_id(key.get()); }
int key_bits(const PKeyPtr& key) { return EVP_PKEY_bits(key.get()); }

base::Result<PKeyPtr, KeyRejected> parse_private_key(Bytes der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  // Reads a PKCS#8 structure of whatever key type it names. Callers have to check the type
  // themselves before they use the key.
  PKeyPtr key(EVP_parse_private_key(&cbs));
  if (!key) return err(KeyRejected::invalid_encoding());
  return key;
}

// ---- renderings ----

int curve_nid(CurveId id) {
  switch (id) {
    case CurveId::P256:
      return NID_X9_62_prime256v1;
    case CurveId::P384:
      return NID_secp384r1;
    case CurveId::P521:
      return NID_secp521r1;
    case CurveId::Secp256k1:
      return NID_secp256k1;
  }
  // Reached only by a value outside the enum, for instance from a bad cast.
  base::fatal("unknown curve id");
}

size_t curve_field_len(CurveId id) {
  switch (id) {
    case CurveId::P256:
    case CurveId::Secp256k1:
      return 32;
    case CurveId::P384:
      return 48;
    case CurveId::P521:
      // 521 bits fill 65 bytes and one bit more, so a field element takes 66 bytes.
      return 66;
  }
  base::fatal("unknown curve id");
}

void debug_fmt(base::Formatter& f, CurveId id) {
  // A value outside the enum writes nothing here, while the two lookups above treat it as fatal.
  switch (id) {
    case CurveId::P256:
      return f.write("P256");
    case CurveId::P384:
      return f.write("P384");
    case CurveId::P521:
      return f.write("P521");
    case CurveId::Secp256k1:
      return f.write("Secp256k1");
  }
}

void debug_fmt(base::Formatter& f, EcdsaSignatureFormat format) {
  f.write(format == EcdsaSignatureFormat::ASN1 ? "ASN1" : "Fixed");
}

void EcdsaVerificationAlgorithm::debug_fmt(base::Formatter& f) const {
  f.debug_struct("EcdsaVerificationAlgorithm")
      .field("id", id_)
      .field("digest", *digest_)
      .field("sig_format", sig_format_)
      .finish();
}

std::string_view rsa_algorithm_name(RsaAlgorithmId id) {
  // Indexed by the numeric value of the id, so the entries must stay in the order of the enum. The
  // bounds check below catches an id past the end but not two entries that were swapped.
  static constexpr std::string_view NAMES[] = {
      "RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_2048_8192_SHA256",
      "RSA_PKCS1_2048_8192_SHA384",
      "RSA_PKCS1_2048_8192_SHA512",
      "RSA_PKCS1_3072_8192_SHA384",
      "RSA_PSS_2048_8192_SHA256",
      "RSA_PSS_2048_8192_SHA384",
      "RSA_PSS_2048_8192_SHA512",
  };
  auto i = static_cast<size_t>(id);
  if (i >= std::size(NAMES)) base::fatal("unknown RSA algorithm id");
  return NAMES[i];
}

void RsaParameters::debug_fmt(base::Formatter& f) const {
  f.write("{ ");
  f.write(rsa_algorithm_name(id_));
  f.write(" }");
}

void RsaSignatureEncoding::debug_fmt(base::Formatter& f) const {
  // Also indexed by the enum value. PSS comes before PKCS1 in this table, the reverse of the
  // verification names above, so the two can't share an order.
  static constexpr std::string_view NAMES[] = {"RSA_PSS_SHA256",   "RSA_PSS_SHA384",   "RSA_PSS_SHA512",
                                               "RSA_PKCS1_SHA256", "RSA_PKCS1_SHA384", "RSA_PKCS1_SHA512"};
  auto i = static_cast<size_t>(id);
  if (i >= std::size(NAMES)) base::fatal("unknown RSA signing id");
  f.write("{ ");
  f.write(NAMES[i]);
  f.write(" }");
}

// ---- encodings ----

base::Result<void, KeyRejected> verify_ec_key_nid(const ec_key_st* ec_key, int nid) {
  // A missing key or group is reported as an unexpected error, and a sound key on another curve as
  // the wrong algorithm.
  const EC_GROUP* group = ec_key == nullptr ? nullptr : EC_KEY_get0_group(ec_key);
  if (group == nullptr) return err(KeyRejected::unexpected_error());
  if (EC_GROUP_get_curve_name(group) != nid) return err(KeyRejected::wrong_algorithm());
  return {};
}

base::Result<PKeyPtr, KeyRejected> parse_sec1_public_point(Bytes point, int nid) {
  const EC_GROUP* group = group_of(nid);
  if (group == nullptr) return err(KeyRejected::unspecified());
  ManagedPointer<EC_POINT> pt(EC_POINT_new(group));
  if (!pt) return err(KeyRejected::unexpected_error());
  // Accepts compressed and uncompressed points, and fails for coordinates that don't lie on the
  // curve.
  if (!ok(EC_POINT_oct2point(group, pt.get(), point.data(), point.size(), nullptr))) {
    return err(KeyRejected::invalid_encoding());
  }
  ManagedPointer<EC_KEY> ec(EC_KEY_new());
  if (!ec || !ok(EC_KEY_set_group(ec.get(), group))) return err(KeyRejected::unexpected_error());
  if (!ok(EC_KEY_set_public_key(ec.get(), pt.get()))) return err(KeyRejected::inconsistent_components());
  PKeyPtr key(EVP_PKEY_new());
  // Assigning hands ec over only if it succeeds. Until then the managed pointer must keep it, or a
  // failure would leak it; afterwards it must be released, or it would be freed twice.
  if (!key || !ok(EVP_PKEY_assign_EC_KEY(key.get(), ec.get()))) return err(KeyRejected::unexpected_error());
  EC_KEY* owned = ec.release();  // the key owns it now
  if (auto checked = verify_ec_key_nid(owned, nid); !checked) return err(checked.error());
  // The last step checks the key as a whole, which also rules out the point at infinity.
  if (!ok(EC_KEY_check_key(owned))) return err(KeyRejected::inconsistent_components());
  return key;
}

base::Result<PKeyPtr, KeyRejected> parse_ec_public_key(Bytes der_or_point, int nid) {
  PKeyPtr key = parse_public(der_or_point);
  // Whatever doesn't parse as an EC SubjectPublicKeyInfo is tried as a bare point. An uncompressed
  // point starts with 0x04, while DER here starts with the sequence tag 0x30, so the two can't be
  // confused. A key of another type also comes this way and fails as a point.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_EC) return parse_sec1_public_point(der_or_point, nid);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  if (ec == nullptr || EC_KEY_get0_group(ec) == nullptr) return err(KeyRejected::unexpected_error());
  if (auto checked = verify_ec_key_nid(ec, nid); !checked) return err(checked.error());
  if (!ok(EC_KEY_check_key(ec))) return err(KeyRejected::inconsistent_components());
  return key;
}

namespace {

size_t point_len(const PKeyPtr& key, bool compressed) {
  // Rounds the bits up to whole bytes and adds one for the form byte. P-256 gives 32, so 33 bytes
  // compressed and 65 uncompressed; P-521 gives 66, so 67 and 133.
  size_t field = (static_cast<size_t>(EVP_PKEY_bits(key.get())) + 7) / 8;
  return compressed ? field + 1 : 2 * field + 1;
}

bool write_point(CBB* cbb, const PKeyPtr& key, bool compressed) {
  // The key, group and point fetched here are borrowed from the key and must not be freed.
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  if (ec == nullptr) return false;
  const EC_GROUP* group = EC_KEY_get0_group(ec);
  const EC_POINT* pub = EC_KEY_get0_public_key(ec);
  if (group == nullptr || pub == nullptr) return false;
  auto form = compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED;
  return ok(EC_POINT_point2cbb(cbb, group, pub, form, nullptr));
}

}  // namespace

base::Result<std::vector<uint8_t>, Unspecified> marshal_sec1_public_point(const PKeyPtr& key,
                                                                          bool compressed) {
  // Turns away other key types before point_len, whose result makes sense only for EC keys.
  if (EVP_PKEY_get0_EC_KEY(key.get()) == nullptr) return err(Unspecified{});
  LcCBB cbb;
  // The length is only a starting size, as this kind of builder can grow.
  if (!ok(CBB_init(cbb.get(), point_len(key, compressed)))) return err(Unspecified{});
  if (!write_point(cbb.get(), key, compressed)) return err(Unspecified{});
  auto bytes = cbb.into_vec();
  if (!bytes) return err(Unspecified{});
  return std::move(*bytes);
}

base::Result<size_t, Unspecified> marshal_sec1_public_point_into_buffer(std::span<uint8_t> buffer,
                                                                        const PKeyPtr& key, bool compressed) {
  LcCBB cbb;
  // A fixed builder can't grow, so a buffer that is too small makes the write fail. A larger one
  // is fine, and the returned length tells how much of it was used.
  if (!ok(CBB_init_fixed(cbb.get(), buffer.data(), buffer.size()))) return err(Unspecified{});
  if (!write_point(cbb.get(), key, compressed)) return err(Unspecified{});
  uint8_t* data = nullptr;
  size_t len = 0;
  // A fixed builder hands back the caller's own buffer.
  if (!ok(CBB_finish(cbb.get(), &data, &len))) return err(Unspecified{});
  return len;
}

base::Result<PKeyPtr, KeyRejected> parse_rfc5915_private_key(Bytes der, int nid) {
  const EC_GROUP* group = group_of(nid);
  if (group == nullptr) return err(KeyRejected::unspecified());
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  // An RFC 5915 key may leave out its curve, so the expected group is supplied. If the key does
  // name a curve, the parser requires it to be the same one.
  ManagedPointer<EC_KEY> ec(EC_KEY_parse_private_key(&cbs, group));
  if (!ec) return err(KeyRejected::unexpected_error());
  PKeyPtr key(EVP_PKEY_new());
  // This call takes a reference of its own, unlike the assign call in parse_sec1_public_point, so
  // ec is not released afterwards.
  if (!key || !ok(EVP_PKEY_set1_EC_KEY(key.get(), ec.get()))) return err(KeyRejected::unexpected_error());
  return key;  // the temporary reference goes with `ec`
}

namespace rfc5280 {
base::Result<PKeyPtr, KeyRejected> decode_public_key_der(Bytes der) {
  PKeyPtr key = parse_public(der);
  if (!key) return err(KeyRejected::invalid_encoding());
  int type = EVP_PKEY_id(key.get());
  // Keys marked for PSS alone have a type of their own and are accepted beside plain RSA keys.
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return err(KeyRejected::wrong_algorithm());
  return key;
}
}  // namespace rfc5280

// Accepts a bare PKCS#1 public key or a SubjectPublicKeyInfo. Both parsers run each time and the
// PKCS#1 result wins; if neither succeeds, the caller gets the error of the second.
base::Result<PKeyPtr, KeyRejected> parse_rsa_public_key(Bytes der) {
  PKeyPtr pkcs1;
  if (ManagedPointer<RSA> rsa(RSA_public_key_from_bytes(der.data(), der.size())); rsa) {
    PKeyPtr key(EVP_PKEY_new());
    // Ownership passes only when the assignment succeeds, so rsa is released inside the branch. On
    // failure it is freed by its managed pointer and pkcs1 stays null.
    if (key && ok(EVP_PKEY_assign_RSA(key.get(), rsa.get()))) {
      rsa.release();
      pkcs1 = std::move(key);
    }
  }
  auto spki = rfc5280::decode_public_key_der(der);
  if (pkcs1) return pkcs1;  // the SubjectPublicKeyInfo result, if any, is released here
  return spki;
}

namespace rfc8017 {
base::Result<std::vector<uint8_t>, Unspecified> encode_public_key_der(const PKeyPtr& key) {
  const RSA* rsa = EVP_PKEY_get0_RSA(key.get());
  if (rsa == nullptr) return err(Unspecified{});
  uint8_t* data = nullptr;
  size_t len = 0;
  if (!ok(RSA_public_key_to_bytes(&data, &len, rsa))) return err(Unspecified{});
  // The library allocated this memory, so the bytes are copied into a vector and the original goes
  // back through OPENSSL_free.
  std::vector<uint8_t> out(data, data + len);
  OPENSSL_free(data);
  return out;
}
}  // namespace rfc8017

base::Result<EcdsaPublicKey, Unspecified> public_key_from_evp_pkey(const PKeyPtr& key,
                                                                   const EcdsaSigningAlgorithm& algorithm) {
  // The octets kept in the public key are the uncompressed point. A key that isn't EC fails here.
  auto octets = marshal_sec1_public_point(key, false);
  if (!octets) return err(Unspecified{});
  return EcdsaPublicKey(algorithm, std::move(*octets), new_reference(key));
}

base::Result<std::vector<uint8_t>, Unspecified> convert_fixed_signature(CurveId curve, Bytes signature) {
  size_t field = curve_field_len(curve);
  // The fixed form is r followed by s, each padded to the field length. For P-256 that is 64
  // bytes, with r in bytes 0 to 31 and s in 32 to 63; for P-521 it is 132 bytes.
  if (signature.size() != 2 * field) return err(Unspecified{});
  ManagedPointer<BIGNUM> r(BN_bin2bn(signature.data(), field, nullptr));
  ManagedPointer<BIGNUM> s(BN_bin2bn(signature.data() + field, field, nullptr));
  ManagedPointer<ECDSA_SIG> sig(ECDSA_SIG_new());
  // On success the signature object takes over both numbers, so they are released just below. On
  // failure they still belong to r and s, which free them.
  if (!r || !s || !sig || !ok(ECDSA_SIG_set0(sig.get(), r.get(), s.get()))) return err(Unspecified{});
  r.release();
  s.release();
  uint8_t* data = nullptr;
  size_t len = 0;
  if (!ok(ECDSA_SIG_to_bytes(&data, &len, sig.get()))) return err(Unspecified{});
  std::vector<uint8_t> der(data, data + len);
  OPENSSL_free(data);
  return der;
}

// ---- verification algorithms ----

namespace {

base::Result<PKeyPtr, Unspecified> ec_key_for(const EcdsaVerificationAlgorithm& alg, Bytes public_key) {
  // The curve comes from the algorithm, so a key on another curve is refused. The detailed reason
  // is dropped here, since verification reports only Unspecified.
  auto key = parse_ec_public_key(public_key, curve_nid(alg.id()));
  if (!key) return err(Unspecified{});
  return std::move(*key);
}

// The signature as DER: as given, or converted from the fixed form.
base::Result<std::vector<uint8_t>, Unspecified> der_signature(const EcdsaVerificationAlgorithm& alg,
                                                              Bytes signature) {
  if (alg.sig_format() == EcdsaSignatureFormat::Fixed) return convert_fixed_signature(alg.id(), signature);
  return std::vector<uint8_t>(signature.begin(), signature.end());
}

}  // namespace

base::Result<void, Unspecified> EcdsaVerificationAlgorithm::verify_sig(Bytes public_key, Bytes message,
                                                                       Bytes signature) const {
  auto key = ec_key_for(*this, public_key);
  if (!key) return err(Unspecified{});
  // The library verifies ECDSA signatures in DER only, so a fixed-form signature is converted
  // first, and one of the wrong length fails before any verification.
  auto der = der_signature(*this, signature);
  if (!der) return err(Unspecified{});
  return verify(*key, message, digest_, false, *der);
}

base::Result<void, Unspecified> EcdsaVerificationAlgorithm::verify_digest_sig(Bytes public_key,
                                                                              const Digest& digest,
                                                                              Bytes signature) const {
  // The call at the end doesn't tell the library which hash was used, so a digest from another
  // algorithm has to be refused here.
  if (digest.algorithm().id != digest_->id) return err(Unspecified{});
  auto key = ec_key_for(*this, public_key);
  if (!key) return err(Unspecified{});
  auto der = der_signature(*this, signature);
  if (!der) return err(Unspecified{});
  return klt_lc_typed::verify_digest_sig(*key, digest, false, false, *der);
}

base::Result<void, Unspecified> EdDSAParameters::verify_sig(Bytes public_key, Bytes message,
                                                            Bytes signature) const {
  PKeyPtr key;
  // The length tells the two encodings apart: a raw key is 32 bytes, while an Ed25519
  // SubjectPublicKeyInfo is 44.
  if (public_key.size() == 32) {
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  } else {
    key = parse_public(public_key);
    // A key of another type is dropped, so that it ends in the same null check as a failed parse.
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  }
  if (!key) return err(Unspecified{});
  return verify(key, message, nullptr, false, signature);
}

// Refuses every call, because the signature checked by verify_sig covers the message itself and
// can't be tested against a digest.
base::Result<void, Unspecified> EdDSAParameters::verify_digest_sig(Bytes, const Digest&, Bytes) const {
  return err(Unspecified{});
}

base::Result<PKeyPtr, Unspecified> RsaParameters::key_in_range(Bytes public_key) const {
  auto key = parse_rsa_public_key(public_key);
  if (!key) return err(Unspecified{});
  int bits = EVP_PKEY_bits(key->get());
  // Both limits are inclusive. With a minimum of 2048, a 2048-bit key passes and a 2047-bit key
  // fails.
  if (bits < min_bits_ || bits > max_bits_) return err(Unspecified{});
  return std::move(*key);
}

base::Result<void, Unspecified> RsaParameters::verify_sig(Bytes public_key, Bytes message,
                                                          Bytes signature) const {
  auto key = key_in_range(public_key);
  if (!key) return err(Unspecified{});
  // Padding and digest are fixed by the algorithm and not read from the key or the signature, so
  // whoever supplies those can't choose weaker ones.
  return verify(*key, message, digest_, padding_ == RsaPadding::Pss, signature);
}

base::Result<void, Unspecified> RsaParameters::verify_digest_sig(Bytes public_key, const Digest& digest,
                                                                 Bytes signature) const {
  if (digest.algorithm().id != digest_->id) return err(Unspecified{});
  auto key = key_in_range(public_key);
  if (!key) return err(Unspecified{});
  // Unlike ECDSA, RSA needs the hash named, because PKCS#1 padding includes its identifier and PSS
  // hashes with it again.
  return klt_lc_typed::verify_digest_sig(*key, digest, true, padding_ == RsaPadding::Pss, signature);
}

// ---- key pairs ----

base::Result<Ed25519KeyPair, KeyRejected> Ed25519KeyPair::parse_pkcs8(Bytes der) {
  auto key = parse_private_key(der);
  if (!key) return err(key.error());
  if (EVP_PKEY_id(key->get()) != EVP_PKEY_ED25519) return err(KeyRejected::wrong_algorithm());
  int bits = EVP_PKEY_bits(key->get());
  // Both bounds are inclusive, so 253 and 256 pass.
  if (bits < 253) return err(KeyRejected::too_small());
  if (bits > 256) return err(KeyRejected::too_large());
  std::array<uint8_t, 32> pub{};
  size_t len = pub.size();
  if (!ok(EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len)) || len != pub.size()) {
    return err(KeyRejected::unspecified());
  }
  // The public key takes its reference before the next line moves the key away; in the other order
  // there would be nothing left to refer to.
  Ed25519PublicKey public_key(pub, new_reference(*key));
  return Ed25519KeyPair(std::move(*key), std::move(public_key));
}

base::Result<std::vector<uint8_t>, Unspecified> Ed25519KeyPair::sign(Bytes message) const {
  // No digest is named, as Ed25519 does its own hashing over the whole message.
  return klt_lc_typed::sign(key_, message, nullptr, false);
}

base::Result<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::checked(const EcdsaSigningAlgorithm& algorithm,
                                                              PKeyPtr key) {
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  if (ec == nullptr || EC_KEY_get0_group(ec) == nullptr) return err(KeyRejected::unexpected_error());
  // The key must lie on the curve of the chosen algorithm, as sign later takes its digest from
  // that algorithm without looking at the key again.
  if (auto nid = verify_ec_key_nid(ec, curve_nid(algorithm.verification->id())); !nid)
    return err(nid.error());
  // Built while key is still held, because the last line moves it into the pair.
  auto pub = public_key_from_evp_pkey(key, algorithm);
  if (!pub) return err(KeyRejected::unexpected_error());
  return EcdsaKeyPair(algorithm, std::move(*pub), std::move(key));
}

base::Result<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_pkcs8(const EcdsaSigningAlgorithm& algorithm,
                                                                 Bytes der) {
  auto key = parse_private_key(der);
  if (!key) return err(key.error());
  // The type is checked here so that another kind of key is reported as the wrong algorithm;
  // checked would call it an unexpected error.
  if (EVP_PKEY_id(key->get()) != EVP_PKEY_EC) return err(KeyRejected::wrong_algorithm());
  return checked(algorithm, std::move(*key));
}

base::Result<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_private_key_der(
    const EcdsaSigningAlgorithm& algorithm, Bytes der) {
  auto pkcs8 = parse_private_key(der);
  // A PKCS#8 key of another type is turned into an error, so that the choice below falls to the
  // RFC 5915 result.
  if (pkcs8 && EVP_PKEY_id(pkcs8->get()) != EVP_PKEY_EC) pkcs8 = err(KeyRejected::wrong_algorithm());
  auto rfc5915 = parse_rfc5915_private_key(der, curve_nid(algorithm.verification->id()));
  if (pkcs8) return checked(algorithm, std::move(*pkcs8));  // the other key is released here
  // With neither encoding usable, the RFC 5915 error is returned and the PKCS#8 one is dropped.
  if (!rfc5915) return err(rfc5915.error());
  return checked(algorithm, std::move(*rfc5915));
}

base::Result<std::vector<uint8_t>, Unspecified> EcdsaKeyPair::sign(Bytes message) const {
  // Signatures come out in DER, since nothing here converts them to the fixed form.
  return klt_lc_typed::sign(key_, message, &algorithm_->verification->digest(), false);
}

namespace rsa {

base::Result<KeyPair, KeyRejected> KeyPair::from_der(Bytes der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  // Reads a bare PKCS#1 private key, not a PKCS#8 wrapper.
  ManagedPointer<RSA> rsa(RSA_parse_private_key(&cbs));
  if (!rsa) return err(KeyRejected::unexpected_error());
  PKeyPtr key(EVP_PKEY_new());
  if (!key || !ok(EVP_PKEY_assign_RSA(key.get(), rsa.get()))) return err(KeyRejected::unspecified());
  // The key owns the RSA object from here on, so the managed pointer has to let go of it before it
  // can free it.
  rsa.release();
  return create(std::move(key));
}

base::Result<KeyPair, KeyRejected> KeyPair::create(PKeyPtr key) {
  int type = EVP_PKEY_id(key.get());
  int bits = EVP_PKEY_bits(key.get());
  // Sizes from 2048 to 8192 bits pass, both ends included. The type check is also what lets
  // public_modulus_len fetch the RSA part without testing for null.
  if ((type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) || bits < 2048 || bits > 8192) {
    return err(KeyRejected::unspecified());
  }
  auto pub = rfc8017::encode_public_key_der(key);
  if (!pub) return err(KeyRejected::unspecified());
  return KeyPair(std::move(*pub), std::move(key));
}

// Counted in bytes, so 256 for a 2048-bit key. An RSA signature by this key has the same length.
size_t KeyPair::public_modulus_len() const { return RSA_size(EVP_PKEY_get0_RSA(key_.get())); }

base::Result<std::vector<uint8_t>, Unspecified> KeyPair::sign(const RsaSignatureEncoding& encoding,
                                                              Bytes message) const {
  // The caller's encoding sets digest and padding on each call, so one key pair can sign with
  // several encodings.
  return klt_lc_typed::sign(key_, message, encoding.digest, encoding.padding == RsaPadding::Pss);
}

}  // namespace rsa

}  // namespace klt_lc_typed
