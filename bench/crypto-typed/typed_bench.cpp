// Typed interface beside the flat calls, pair by pair: Typed/<op> and Flat/<op> do the same work.
#include <klt_lc/aead.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/evp.h>
#include <klt_lc/hkdf.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rsa.h>

#undef SHA256
#undef SHA384
#undef SHA512
#undef HKDF
#undef X25519

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/hkdf.h"
#include "klt_lc_typed/kem.h"
#include "klt_lc_typed/signature.h"

namespace {

namespace t = klt_lc_typed;
using Bytes = std::vector<uint8_t>;

// Stays active in every build, unlike assert. Many calls below do their real work inside its
// argument, so it must not become a macro that can compile to nothing.
void check(bool ok) {
  if (!ok) std::abort();
}

// Generates a key through the generic EVP interface. A curve of 0 means the key type needs no
// curve parameter, as with X25519; for EC keys it is the curve's NID. The caller owns the result
// and must free it with EVP_PKEY_free.
EVP_PKEY* flat_keygen(int type, int curve) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  check(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1);
  if (curve != 0) check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, curve) == 1);
  // Null asks EVP_PKEY_keygen to allocate the key itself.
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_keygen(ctx, &key) == 1);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// Returns the raw shared secret of key and peer. Both stay owned by the caller, and the context
// made here is released before returning.
Bytes flat_derive(EVP_PKEY* key, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  check(EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1);
  size_t len = 0;
  // With a null buffer the call only reports the size needed; the second call writes the secret.
  // For X25519 that size is 32 bytes.
  check(EVP_PKEY_derive(ctx, nullptr, &len) == 1);
  Bytes out(len);
  check(EVP_PKEY_derive(ctx, out.data(), &len) == 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// ---- key exchange ----

void Typed_X25519KeyShare(benchmark::State& state) {
  for (auto _ : state) {
    // Key generation and the public key's encoding both belong to the timed work, since a key
    // share needs both.
    auto key = t::agreement::PrivateKey::generate(t::agreement::X25519).value();
    benchmark::DoNotOptimize(key.compute_public_key().value());
  }
}
void Flat_X25519KeyShare(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* key = flat_keygen(EVP_PKEY_X25519, 0);
    std::array<uint8_t, 133> pub{};
    // len goes in as the buffer's capacity, 133, and comes back as the key's length, 32 for
    // X25519.
    size_t len = pub.size();
    check(EVP_PKEY_get_raw_public_key(key, pub.data(), &len) == 1);
    benchmark::DoNotOptimize(pub);
    EVP_PKEY_free(key);
  }
}

void Typed_X25519Agree(benchmark::State& state) {
  auto ours = t::agreement::PrivateKey::generate(t::agreement::X25519).value();
  auto peer_pub =
      t::agreement::PrivateKey::generate(t::agreement::X25519).value().compute_public_key().value();
  // The peer's public key is kept as bytes, the form in which it would arrive from the network, so
  // that each iteration has to parse it again.
  Bytes peer_bytes(peer_pub.as_bytes().begin(), peer_pub.as_bytes().end());
  for (auto _ : state) {
    // Parsing stays inside the loop to match the flat version, which builds a new peer key from
    // bytes in each iteration.
    auto peer = t::agreement::ParsedPublicKey::parse(t::agreement::X25519, peer_bytes).value();
    benchmark::DoNotOptimize(ours.agree(peer).value());
  }
}
void Flat_X25519Agree(benchmark::State& state) {
  EVP_PKEY* ours = flat_keygen(EVP_PKEY_X25519, 0);
  EVP_PKEY* other = flat_keygen(EVP_PKEY_X25519, 0);
  std::array<uint8_t, 32> peer_bytes{};
  size_t len = peer_bytes.size();
  // Exporting the peer's key is setup and is not timed. Only its public bytes are used in the
  // loop.
  check(EVP_PKEY_get_raw_public_key(other, peer_bytes.data(), &len) == 1);
  for (auto _ : state) {
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_bytes.data(), peer_bytes.size());
    benchmark::DoNotOptimize(flat_derive(ours, peer));
    // The peer key is made anew in each iteration and has to be freed there, or memory would grow
    // with the iteration count.
    EVP_PKEY_free(peer);
  }
  EVP_PKEY_free(ours);
  EVP_PKEY_free(other);
}

void Typed_P256KeyShare(benchmark::State& state) {
  for (auto _ : state) {
    auto key = t::agreement::PrivateKey::generate(t::agreement::ECDH_P256).value();
    benchmark::DoNotOptimize(key.compute_public_key().value());
  }
}
void Flat_P256KeyShare(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* key = flat_keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
    std::array<uint8_t, 133> pub{};
    CBB cbb;
    // Writes straight into pub without a heap buffer. An uncompressed P-256 point takes 1 + 32 +
    // 32 = 65 bytes, so the array has room to spare.
    check(CBB_init_fixed(&cbb, pub.data(), pub.size()) == 1);
    // The get0 calls lend pointers that belong to key, so nothing but key is freed at the end.
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
    check(EC_POINT_point2cbb(&cbb, EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec),
                             POINT_CONVERSION_UNCOMPRESSED, nullptr) == 1);
    uint8_t* data = nullptr;
    size_t len = 0;
    // Closes the builder. For a fixed buffer, data points into pub and must not be freed.
    check(CBB_finish(&cbb, &data, &len) == 1);
    benchmark::DoNotOptimize(pub);
    EVP_PKEY_free(key);
  }
}

void Typed_P256Agree(benchmark::State& state) {
  auto ours = t::agreement::PrivateKey::generate(t::agreement::ECDH_P256).value();
  auto peer_pub =
      t::agreement::PrivateKey::generate(t::agreement::ECDH_P256).value().compute_public_key().value();
  Bytes peer_bytes(peer_pub.as_bytes().begin(), peer_pub.as_bytes().end());
  for (auto _ : state) {
    auto peer = t::agreement::ParsedPublicKey::parse(t::agreement::ECDH_P256, peer_bytes).value();
    benchmark::DoNotOptimize(ours.agree(peer).value());
  }
}
void Flat_P256Agree(benchmark::State& state) {
  EVP_PKEY* ours = flat_keygen(EVP_PKEY_EC, NID_X9_62_prime256v1);
  // The typed interface only prepares the peer's bytes here, outside the timed loop; the loop
  // itself uses flat calls.
  auto other =
      t::agreement::PrivateKey::generate(t::agreement::ECDH_P256).value().compute_public_key().value();
  Bytes peer_bytes(other.as_bytes().begin(), other.as_bytes().end());
  // A shared static group, so there is nothing to free.
  const EC_GROUP* group = EC_group_p256();
  for (auto _ : state) {
    EC_POINT* point = EC_POINT_new(group);
    // Decodes the 65-byte form and rejects coordinates that are not on the curve.
    check(EC_POINT_oct2point(group, point, peer_bytes.data(), peer_bytes.size(), nullptr) == 1);
    EC_KEY* ec = EC_KEY_new();
    // EC_KEY_set_public_key copies the point, which is why point still needs its own free below.
    // The group must be set before the key.
    check(EC_KEY_set_group(ec, group) == 1 && EC_KEY_set_public_key(ec, point) == 1 &&
          EC_KEY_check_key(ec) == 1);
    EVP_PKEY* peer = EVP_PKEY_new();
    // Moves ownership of ec into peer, so freeing peer releases both. A separate EC_KEY_free would
    // free it twice.
    check(EVP_PKEY_assign_EC_KEY(peer, ec) == 1);
    benchmark::DoNotOptimize(flat_derive(ours, peer));
    EVP_PKEY_free(peer);
    EC_POINT_free(point);
  }
  EVP_PKEY_free(ours);
}

void Typed_MlKem768Client(benchmark::State& state) {
  auto server_side = t::kem::DecapsulationKey::generate(t::kem::ML_KEM_768).value();
  // The ciphertext is made for server_side's key, not for the keys generated in the loop. ML-KEM
  // rejects implicitly: decapsulating with another key still succeeds and yields a pseudorandom
  // secret, so the loop can reuse one ciphertext. The secret itself must not be compared with the
  // sender's.
  auto ct = server_side.encapsulation_key().encapsulate().value();
  Bytes ct_bytes(ct.first.as_bytes().begin(), ct.first.as_bytes().end());
  for (auto _ : state) {
    // One client handshake's worth of work: generate a key pair, export the public half, then
    // decapsulate.
    auto dk = t::kem::DecapsulationKey::generate(t::kem::ML_KEM_768).value();
    benchmark::DoNotOptimize(dk.encapsulation_key().key_bytes().value());
    benchmark::DoNotOptimize(dk.decapsulate(t::kem::Ciphertext(std::span<const uint8_t>(ct_bytes))).value());
  }
}
void Flat_MlKem768Client(benchmark::State& state) {
  auto server_side = t::kem::DecapsulationKey::generate(t::kem::ML_KEM_768).value();
  auto ct = server_side.encapsulation_key().encapsulate().value();
  Bytes ct_bytes(ct.first.as_bytes().begin(), ct.first.as_bytes().end());
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
    // The parameter set must be chosen between keygen_init and keygen, because the generic KEM
    // type does not name one.
    check(EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM768) == 1);
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_keygen(ctx, &key) == 1);
    EVP_PKEY_CTX_free(ctx);
    // An ML-KEM-768 encapsulation key has 3 × 384 + 32 = 1184 bytes.
    Bytes ek(1184);
    size_t ek_len = ek.size();
    check(EVP_PKEY_get_raw_public_key(key, ek.data(), &ek_len) == 1);
    benchmark::DoNotOptimize(ek);
    std::array<uint8_t, 32> secret{};
    // In-out length: the capacity of 32 goes in, which is exactly the size of an ML-KEM shared
    // secret.
    size_t secret_len = secret.size();
    // The generation context belongs to no particular key, so decapsulation needs a second context
    // bound to the new one.
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(key, nullptr);
    check(EVP_PKEY_decapsulate(dctx, secret.data(), &secret_len, ct_bytes.data(), ct_bytes.size()) == 1);
    benchmark::DoNotOptimize(secret);
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(key);
  }
}

// ---- signatures: the server's CertificateVerify ----

struct SignedMessage {
  // spki is the DER-encoded public key, which both verifiers parse; signature covers message under
  // that key.
  Bytes spki, message, signature;
};

// SubjectPublicKeyInfo { algorithm, BIT STRING { key } }.
Bytes spki(const Bytes& algorithm, const Bytes& key) {
  // Only top owns a buffer; seq and child are views into it. Starting the next element of seq
  // closes the previous child and fills in its length, which is why child can be used twice.
  CBB top, seq, child;
  check(CBB_init(&top, 0) == 1 && CBB_add_asn1(&top, &seq, CBS_ASN1_SEQUENCE) == 1);
  check(CBB_add_asn1(&seq, &child, CBS_ASN1_SEQUENCE) == 1 &&
        CBB_add_bytes(&child, algorithm.data(), algorithm.size()) == 1);
  // The zero byte is the BIT STRING's count of unused bits. For the P-256 fixture the content is 1
  // + 65 = 66 bytes, and the whole structure comes to 91.
  check(CBB_add_asn1(&seq, &child, CBS_ASN1_BITSTRING) == 1 && CBB_add_u8(&child, 0) == 1 &&
        CBB_add_bytes(&child, key.data(), key.size()) == 1);
  uint8_t* data = nullptr;
  size_t len = 0;
  // Closes the open elements and hands the heap buffer to this function, which copies it into a
  // vector and frees it.
  check(CBB_finish(&top, &data, &len) == 1);
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// Reads two digits at a time, so "0a10" gives the bytes 10 and 16. A lone last digit is dropped,
// and text that is not hex makes std::stoi throw.
Bytes from_hex(const char* hex) {
  Bytes out;
  for (; hex[0] != 0 && hex[1] != 0; hex += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
  return out;
}

const SignedMessage& p256_signed() {
  // Built on the first call and kept for the life of the process. Each benchmark fetches it before
  // its loop, so key generation and signing are never timed.
  static const SignedMessage m = [] {
    auto key = t::generate(EVP_PKEY_EC, NID_X9_62_prime256v1).value();
    Bytes msg(130, 0x20);
    auto sig = t::sign(key, msg, &t::SHA256, false).value();
    // The uncompressed SEC1 point is what the BIT STRING of an EC public key holds.
    auto point = t::marshal_sec1_public_point(key, false).value();
    return SignedMessage{spki(from_hex("06072a8648ce3d020106082a8648ce3d030107"), point), msg, sig};
  }();
  return m;
}

const SignedMessage& rsa2048_pss_signed() {
  static const SignedMessage m = [] {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    check(BN_set_word(e, 65537) == 1 && RSA_generate_key_ex(rsa, 2048, e, nullptr) == 1);
    // Key generation leaves e with the caller, so it is freed here.
    BN_free(e);
    t::PKeyPtr key(EVP_PKEY_new());
    // key now owns rsa and frees it together with itself.
    check(EVP_PKEY_assign_RSA(key.get(), rsa) == 1);
    Bytes msg(130, 0x20);
    // The last argument is true here and false in the P-256 fixture; it has to agree with the pss
    // argument that flat_verify gets for the same fixture.
    auto sig = t::sign(key, msg, &t::SHA256, true).value();
    auto pub = t::rfc8017::encode_public_key_der(key).value();
    return SignedMessage{spki(from_hex("06092a864886f70d0101010500"), pub), msg, sig};
  }();
  return m;
}

// Verifies one signature from raw bytes, parsing the public key each time because the typed
// verify_sig also starts from the encoded key. A signature that does not verify aborts.
void flat_verify(const SignedMessage& m, const EVP_MD* md, bool pss) {
  CBS cbs;
  CBS_init(&cbs, m.spki.data(), m.spki.size());
  EVP_PKEY* key = EVP_parse_public_key(&cbs);
  check(key != nullptr);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EVP_PKEY_CTX* pctx = nullptr;
  // Creates pctx, which belongs to ctx and is released by its cleanup. The PSS settings can
  // therefore be made only after this call, and they must precede the verification.
  check(EVP_DigestVerifyInit(&ctx, &pctx, md, nullptr, key) == 1);
  if (pss)
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, 6) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, -1) == 1);
  check(EVP_DigestVerify(&ctx, m.signature.data(), m.signature.size(), m.message.data(), m.message.size()) ==
        1);
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_free(key);
}

void Typed_EcdsaP256Verify(benchmark::State& state) {
  // Fetching the fixture before the loop keeps its one-time construction out of the measurement.
  const auto& m = p256_signed();
  for (auto _ : state)
    check(t::ECDSA_P256_SHA256_ASN1.verify_sig(m.spki, m.message, m.signature).has_value());
}
void Flat_EcdsaP256Verify(benchmark::State& state) {
  const auto& m = p256_signed();
  for (auto _ : state) flat_verify(m, EVP_sha256(), false);
}

void Typed_RsaPss2048Verify(benchmark::State& state) {
  const auto& m = rsa2048_pss_signed();
  for (auto _ : state)
    check(t::RSA_PSS_2048_8192_SHA256.verify_sig(m.spki, m.message, m.signature).has_value());
}
void Flat_RsaPss2048Verify(benchmark::State& state) {
  // The fixture was signed with PSS, so true must be passed below; with PKCS #1 v1.5 padding the
  // check would fail.
  const auto& m = rsa2048_pss_signed();
  for (auto _ : state) flat_verify(m, EVP_sha256(), true);
}

// ---- key schedule and records ----

void Typed_HkdfExpandLabel(benchmark::State& state) {
  Bytes prk_bytes(32, 0x33), info(54, 0x44);
  auto prk = t::hkdf::Prk::new_less_safe(t::SHA256, prk_bytes);
  // The typed call takes info as a list of pieces. A single piece of 54 bytes matches the one
  // buffer of the flat call.
  std::span<const uint8_t> pieces[] = {info};
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    // 32 bytes of output are exactly one SHA-256 block of HKDF, so the expansion takes a single
    // HMAC.
    check(prk.expand(pieces, out.size()).fill(out).has_value());
    benchmark::DoNotOptimize(out);
  }
}
void Flat_HkdfExpandLabel(benchmark::State& state) {
  Bytes prk(32, 0x33), info(54, 0x44);
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    check(HKDF_expand(out.data(), out.size(), EVP_sha256(), prk.data(), prk.size(), info.data(),
                      info.size()) == 1);
    benchmark::DoNotOptimize(out);
  }
}

// Puts the sequence number in the last eight bytes, most significant first, and leaves the first
// four at zero. For seq = 258, byte 10 is 1 and byte 11 is 2. Distinct numbers give distinct
// nonces.
std::array<uint8_t, 12> nonce_for(uint64_t seq) {
  std::array<uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[11 - i] = static_cast<uint8_t>(seq >> (8 * i));
  return n;
}

void Typed_Tls13SealOpen(benchmark::State& state) {
  auto len = static_cast<size_t>(state.range(0));
  // The five header bytes are the associated data. Sealing and opening must see the same ones, or
  // opening fails.
  Bytes key(16, 0x55), header = {0x17, 0x03, 0x03, 0x00, 0x00};
  // Goes up by one per iteration and never restarts, because a nonce must not repeat under one
  // key.
  uint64_t seq = 0;
  auto sealing = t::TlsRecordSealingKey::create(t::AES_128_GCM, t::TlsProtocolId::TLS13, key).value();
  auto opening = t::TlsRecordOpeningKey::create(t::AES_128_GCM, t::TlsProtocolId::TLS13, key).value();
  Bytes buffer;
  // Room for header, payload and tag, so that appending the tag does not reallocate inside the
  // loop: 85 bytes for a payload of 64.
  buffer.reserve(5 + len + 16);
  for (auto _ : state) {
    // Restores the buffer for the next record: opening leaves the tag's 16 bytes at the end, and
    // assign cuts the size back to 5 + len while keeping the capacity.
    buffer.assign(5 + len, 0x61);
    // One nonce per record, as the flat loop computes it; each operation consumes its own Nonce.
    auto nonce = nonce_for(seq);
    // The final 5 is the offset of the payload, so encryption starts behind the space for the
    // header. Opening then gets the rest of the buffer, ciphertext and tag together.
    check(sealing.seal_in_place_append_tag(t::Nonce::assume_unique_for_key(nonce), header, buffer, 5)
              .has_value());
    check(opening
              .open_within(t::Nonce::assume_unique_for_key(nonce), header,
                           std::span<uint8_t>(buffer).subspan(5))
              .has_value());
    ++seq;
  }
  // Counts the payload once per iteration though it is both sealed and opened, so the rate is that
  // of a round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
void Flat_Tls13SealOpen(benchmark::State& state) {
  auto len = static_cast<size_t>(state.range(0));
  Bytes key(16, 0x55), header = {0x17, 0x03, 0x03, 0x00, 0x00};
  uint64_t seq = 0;
  // The contexts come from OPENSSL_malloc because EVP_AEAD_CTX_free, called at the end, releases
  // the memory as well as the contents.
  auto* seal = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  auto* open = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  EVP_AEAD_CTX_zero(seal);
  EVP_AEAD_CTX_zero(open);
  // Each context is bound to one direction, so sealing and opening need one apiece even though the
  // key is the same. The 16 is the tag length.
  check(EVP_AEAD_CTX_init_with_direction(seal, EVP_aead_aes_128_gcm_tls13(), key.data(), key.size(), 16,
                                         evp_aead_seal) == 1);
  check(EVP_AEAD_CTX_init_with_direction(open, EVP_aead_aes_128_gcm_tls13(), key.data(), key.size(), 16,
                                         evp_aead_open) == 1);
  Bytes buffer;
  buffer.reserve(5 + len + 16);
  for (auto _ : state) {
    buffer.assign(5 + len, 0x61);
    // The flat call does not grow the buffer, so the tag's 16 bytes must be there beforehand.
    buffer.resize(5 + len + 16);
    auto nonce = nonce_for(seq);
    size_t out_len = 0;
    // Seals in place: input and output start at the same address. The output limit is len + 16, to
    // include the tag.
    check(EVP_AEAD_CTX_seal(seal, buffer.data() + 5, &out_len, len + 16, nonce.data(), 12, buffer.data() + 5,
                            len, header.data(), header.size()) == 1);
    // The input is now len + 16 bytes, ciphertext and tag, and the plaintext written back over it
    // is len bytes long.
    check(EVP_AEAD_CTX_open(open, buffer.data() + 5, &out_len, len, nonce.data(), 12, buffer.data() + 5,
                            len + 16, header.data(), header.size()) == 1);
    ++seq;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  EVP_AEAD_CTX_free(seal);
  EVP_AEAD_CTX_free(open);
}

BENCHMARK(Typed_X25519KeyShare);
BENCHMARK(Flat_X25519KeyShare);
BENCHMARK(Typed_X25519Agree);
BENCHMARK(Flat_X25519Agree);
BENCHMARK(Typed_P256KeyShare);
BENCHMARK(Flat_P256KeyShare);
BENCHMARK(Typed_P256Agree);
BENCHMARK(Flat_P256Agree);
BENCHMARK(Typed_MlKem768Client);
BENCHMARK(Flat_MlKem768Client);
BENCHMARK(Typed_EcdsaP256Verify);
BENCHMARK(Flat_EcdsaP256Verify);
BENCHMARK(Typed_RsaPss2048Verify);
BENCHMARK(Flat_RsaPss2048Verify);
BENCHMARK(Typed_HkdfExpandLabel);
BENCHMARK(Flat_HkdfExpandLabel);
// Both versions take the same payload sizes, 64 and 16384 bytes, so their results can be paired by
// the size that follows the name.
BENCHMARK(Typed_Tls13SealOpen)->Arg(64)->Arg(16384);
BENCHMARK(Flat_Tls13SealOpen)->Arg(64)->Arg(16384);

}  // namespace

// Supplies main, which reads the --benchmark_* options; a filter can pick out one Typed and Flat
// pair.
BENCHMARK_MAIN();
