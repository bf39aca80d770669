/*
 * Computes X25519, Ed25519 and Edwards-curve results with libsodium, Botan and Nettle, as
 * reference values for tests. A Lib argument picks the library in a switch; scalar and point
 * arithmetic goes to libsodium alone, and Ed25519ph and the RFC 8410 documents to Botan alone.
 * Many calls pass only a data pointer, so callers must supply vectors of the full expected size.
 * Every path into libsodium runs sodium_ready first. The point routines and document loaders
 * report a refusal as an empty result.
 */
#include "curve25519_oracle.h"

#include <botan/curve25519.h>
#include <botan/data_src.h>
#include <botan/ed25519.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <botan/x509_key.h>
#include <nettle/curve25519.h>
#include <nettle/eddsa.h>
#include <sodium.h>

#include <stdexcept>

using lc_test::Bytes;

namespace lc_oracle25519 {

namespace {
struct SodiumInit {
  SodiumInit() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  }
};
// The function-local static runs the constructor once, even with several threads. If it throws,
// the next call tries again.
void sodium_ready() { static SodiumInit init; }

// Clears the low three bits and bit 255 and sets bit 254, on a copy. A scalar of 32 bytes 0xff
// gets the first byte f8 and the last byte 7f.
Bytes clamped(const Bytes &s) {
  Bytes e = s;
  e[0] &= 0xf8;
  e[31] = (e[31] & 0x3f) | 0x40;
  return e;
}
}  // namespace

const char *lib_name(Lib lib) {
  switch (lib) {
    case Lib::kSodium:
      return "sodium";
    case Lib::kBotan:
      return "botan";
    case Lib::kNettle:
      return "nettle";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

Bytes x25519(Lib lib, const Bytes &scalar, const Bytes &u) {
  Bytes out(32);
  switch (lib) {
    case Lib::kSodium:
      sodium_ready();
      // The empty vector is particular to this branch; the other two return their 32 bytes without
      // a status check, so a comparison across libraries must allow for the difference.
      if (crypto_scalarmult(out.data(), scalar.data(), u.data()) != 0) return {};
      break;
    case Lib::kBotan:
      Botan::curve25519_donna(out.data(), scalar.data(), u.data());
      break;
    case Lib::kNettle: {
      // nettle clamps the scalar itself but keeps bit 255 of u; mask it as RFC 7748 says.
      Bytes uu = u;
      uu[31] &= 0x7f;
      // Clamping twice gives the same scalar as clamping once, so doing it here cannot change the
      // result.
      curve25519_mul(out.data(), clamped(scalar).data(), uu.data());
      break;
    }
  }
  return out;
}

Bytes x25519_base(Lib lib, const Bytes &scalar) {
  Bytes out(32);
  switch (lib) {
    case Lib::kSodium:
      sodium_ready();
      crypto_scalarmult_base(out.data(), scalar.data());
      break;
    case Lib::kBotan:
      Botan::curve25519_basepoint(out.data(), scalar.data());
      break;
    case Lib::kNettle:
      curve25519_mul_g(out.data(), clamped(scalar).data());
      break;
  }
  return out;
}

Bytes ed25519_public(Lib lib, const Bytes &seed) {
  Bytes pk(32);
  switch (lib) {
    case Lib::kSodium: {
      sodium_ready();
      // libsodium writes a 64-byte secret key, the seed followed by the public key. It needs the
      // room here although only pk is returned.
      Bytes sk(64);
      crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
      break;
    }
    case Lib::kBotan: {
      // Given 32 bytes, Botan takes them as the seed and derives the public key itself.
      Botan::Ed25519_PrivateKey key(Botan::secure_vector<uint8_t>(seed.begin(), seed.end()));
      pk = key.get_public_key();
      break;
    }
    case Lib::kNettle:
      ed25519_sha512_public_key(pk.data(), seed.data());
      break;
  }
  return pk;
}

Bytes ed25519_sign(Lib lib, const Bytes &seed, const Bytes &msg) {
  Bytes sig(64);
  switch (lib) {
    case Lib::kSodium: {
      sodium_ready();
      Bytes pk(32), sk(64);
      crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
      // The length output may be null because a detached Ed25519 signature is 64 bytes, the size
      // of sig.
      crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
      break;
    }
    case Lib::kBotan: {
      Botan::Ed25519_PrivateKey key(Botan::secure_vector<uint8_t>(seed.begin(), seed.end()));
      // "Pure" selects Ed25519 over the message itself, as opposed to the prehashed form used
      // further down. Ed25519 signing is deterministic, so the generator the interface asks for
      // does not affect the signature, and results can be compared byte for byte.
      Botan::PK_Signer signer(key, Botan::system_rng(), "Pure");
      sig = signer.sign_message(msg, Botan::system_rng());
      break;
    }
    case Lib::kNettle: {
      Bytes pk(32);
      // Nettle takes the public key as a separate argument and hashes it into the signature, so it
      // must be derived from the same seed first.
      ed25519_sha512_public_key(pk.data(), seed.data());
      ed25519_sha512_sign(pk.data(), seed.data(), msg.size(), msg.data(), sig.data());
      break;
    }
  }
  return sig;
}

bool ed25519_verify(Lib lib, const Bytes &pub, const Bytes &msg, const Bytes &sig) {
  switch (lib) {
    case Lib::kSodium:
      sodium_ready();
      // libsodium reports a valid signature as 0 and Nettle as 1, so each branch converts its own
      // convention to bool.
      return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
    case Lib::kBotan: {
      Botan::Ed25519_PublicKey key(pub);
      Botan::PK_Verifier verifier(key, "Pure");
      return verifier.verify_message(msg, sig);
    }
    case Lib::kNettle:
      return ed25519_sha512_verify(pub.data(), msg.size(), msg.data(), sig.data()) == 1;
  }
  return false;
}

Bytes ed25519ph_sign_botan(const Bytes &seed, const Bytes &msg) {
  Botan::Ed25519_PrivateKey key(Botan::secure_vector<uint8_t>(seed.begin(), seed.end()));
  Botan::PK_Signer signer(key, Botan::system_rng(), "Ed25519ph");
  return signer.sign_message(msg, Botan::system_rng());
}

bool ed25519ph_verify_botan(const Bytes &pub, const Bytes &msg, const Bytes &sig) {
  Botan::Ed25519_PublicKey key(pub);
  Botan::PK_Verifier verifier(key, "Ed25519ph");
  return verifier.verify_message(msg, sig);
}

// The reduction reads 64 bytes, so shorter values must be widened first, as scalar_madd does.
Bytes scalar_reduce64(const Bytes &s64) {
  sodium_ready();
  Bytes out(32);
  crypto_core_ed25519_scalar_reduce(out.data(), s64.data());
  return out;
}

Bytes scalar_madd(const Bytes &x, const Bytes &y, const Bytes &c) {
  // Scalars are little-endian, so zeros appended at the end leave the value unchanged. The call
  // also initialises libsodium before the two direct calls below.
  auto reduce32 = [](const Bytes &v) {
    Bytes wide(64, 0);
    std::copy(v.begin(), v.end(), wide.begin());
    return scalar_reduce64(wide);
  };
  // Inputs may be L or larger, so each is reduced before the multiplication; L + 1 becomes 1, for
  // instance. With x = 2, y = 3 and c = 4 the result is 10.
  const Bytes xr = reduce32(x), yr = reduce32(y), cr = reduce32(c);
  Bytes prod(32), out(32);
  crypto_core_ed25519_scalar_mul(prod.data(), xr.data(), yr.data());
  crypto_core_ed25519_scalar_add(out.data(), prod.data(), cr.data());
  return out;
}

Bytes ed_mul_base(const Bytes &n) {
  sodium_ready();
  Bytes out(32);
  // The variant without clamping keeps n as given, so the result agrees with plain arithmetic
  // modulo L.
  if (crypto_scalarmult_ed25519_base_noclamp(out.data(), n.data()) != 0) return {};
  return out;
}

Bytes ed_mul(const Bytes &n, const Bytes &p) {
  sodium_ready();
  Bytes out(32);
  if (crypto_scalarmult_ed25519_noclamp(out.data(), n.data(), p.data()) != 0) return {};
  return out;
}

Bytes ed_add(const Bytes &p, const Bytes &q) {
  sodium_ready();
  Bytes out(32);
  if (crypto_core_ed25519_add(out.data(), p.data(), q.data()) != 0) return {};
  return out;
}

namespace {
std::unique_ptr<Botan::Private_Key> botan_private(bool ed25519, const Bytes &priv) {
  const Botan::secure_vector<uint8_t> bits(priv.begin(), priv.end());
  if (ed25519) return std::make_unique<Botan::Ed25519_PrivateKey>(bits);
  return std::make_unique<Botan::Curve25519_PrivateKey>(bits);
}
}  // namespace

Bytes botan_spki(bool ed25519, const Bytes &priv) {
  // The temporary key lives until the end of the full expression, so it is still valid while
  // BER_encode reads it.
  return Botan::X509::BER_encode(*botan_private(ed25519, priv));
}

Bytes botan_pkcs8(bool ed25519, const Bytes &priv) {
  const auto der = Botan::PKCS8::BER_encode(*botan_private(ed25519, priv));
  // Botan returns private documents in a secure_vector, a different type from Bytes, hence the
  // copy.
  return Bytes(der.begin(), der.end());
}

BotanKey botan_load_public(const Bytes &der) {
  try {
    std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(der));
    BotanKey out{key->algo_name(), {}, {}};
    // The casts decide by the type of the loaded key. A key of another algorithm fills in only the
    // name and leaves pub empty.
    if (auto *ed = dynamic_cast<Botan::Ed25519_PublicKey *>(key.get())) out.pub = ed->get_public_key();
    if (auto *x = dynamic_cast<Botan::Curve25519_PublicKey *>(key.get())) out.pub = x->public_value();
    return out;
  } catch (const std::exception &) {
    return {};
  }
}

BotanKey botan_load_private(const Bytes &der) {
  try {
    Botan::DataSource_Memory src(der);
    std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(src);
    BotanKey out{key->algo_name(), {}, {}};
    if (auto *ed = dynamic_cast<Botan::Ed25519_PrivateKey *>(key.get())) {
      out.pub = ed->get_public_key();
      const auto &sk = ed->get_private_key();
      // Botan keeps the Ed25519 private key as 64 bytes, the seed followed by the public key. Only
      // the first half is comparable with a raw seed.
      out.priv.assign(sk.begin(), sk.begin() + 32);
    }
    if (auto *x = dynamic_cast<Botan::Curve25519_PrivateKey *>(key.get())) {
      out.pub = x->public_value();
      const auto sk = x->get_x();
      out.priv.assign(sk.begin(), sk.end());
    }
    return out;
  } catch (const std::exception &) {
    return {};
  }
}

}  // namespace lc_oracle25519
