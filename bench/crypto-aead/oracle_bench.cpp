// The same seals with Botan 2 and libsodium, for comparison in the same run. Kept apart from the
// library's headers, whose prefixed names would clash with the oracles' macros.

#include <benchmark/benchmark.h>
#include <botan/aead.h>
#include <sodium.h>

#include <vector>

namespace {

// Times sealing and opening of whole messages with Botan and libsodium on fixed keys, nonces and
// contents. Both functions seal one message before the loop, so that the open rows have a valid
// ciphertext and tag to work on. The Botan function picks its cipher by name and so also serves
// ChaCha20-Poly1305, while the libsodium one chooses between two ciphers by a flag.
void botan_gcm(benchmark::State &state, const char *name, size_t key_len, bool seal) {
  const size_t len = size_t(state.range(0));
  auto enc = Botan::AEAD_Mode::create_or_throw(name, Botan::ENCRYPTION);
  auto dec = Botan::AEAD_Mode::create_or_throw(name, Botan::DECRYPTION);
  std::vector<uint8_t> key(key_len, 7), nonce(12, 9), ad(13, 1);
  enc->set_key(key);
  dec->set_key(key);
  Botan::secure_vector<uint8_t> sealed(len, 0x42);
  enc->set_associated_data(ad.data(), ad.size());
  enc->start(nonce);
  // Encrypts in place and appends the tag, so sealed grows from 1350 to 1366 bytes, for example.
  enc->finish(sealed);
  for (auto _ : state) {
    if (seal) {
      // finish overwrites and lengthens its buffer, so each pass needs a new one; allocating and
      // filling it is part of the measured time.
      Botan::secure_vector<uint8_t> buf(len, 0x42);
      enc->set_associated_data(ad.data(), ad.size());
      enc->start(nonce);
      enc->finish(buf);
      benchmark::DoNotOptimize(buf.data());
    } else {
      // Opening works in place and strips the tag, so it runs on a copy and keeps sealed intact
      // for the next pass.
      Botan::secure_vector<uint8_t> buf = sealed;
      dec->set_associated_data(ad.data(), ad.size());
      dec->start(nonce);
      // A wrong tag makes this throw, so there is no status to test.
      dec->finish(buf);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

void sodium_aead(benchmark::State &state, bool chacha, bool seal) {
  // The order matters: libsodium detects processor features in sodium_init, and the AES-256-GCM
  // query depends on that. ChaCha20 rows do not need the query.
  if (sodium_init() < 0 || (!chacha && !crypto_aead_aes256gcm_is_available())) {
    state.SkipWithError("not available");
    return;
  }
  const size_t len = size_t(state.range(0));
  // The key is 32 bytes for both ciphers, and ct has room for the 16-byte tag.
  std::vector<uint8_t> key(32, 7), nonce(12, 9), ad(13, 1), pt(len, 0x42), ct(len + 16), out(len);
  // Receives the output length from each call and is not read, as the sizes are known beforehand.
  unsigned long long n;
  // Shared by the preparation and the timed seal rows, so both write the same ct.
  auto do_seal = [&] {
    if (chacha) {
      crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), &n, pt.data(), len, ad.data(), ad.size(), nullptr,
                                                nonce.data(), key.data());
    } else {
      crypto_aead_aes256gcm_encrypt(ct.data(), &n, pt.data(), len, ad.data(), ad.size(), nullptr,
                                    nonce.data(), key.data());
    }
  };
  do_seal();
  for (auto _ : state) {
    if (seal) {
      do_seal();
    } else {
      int rc = chacha
                   ? crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, ct.data(), ct.size(),
                                                               ad.data(), ad.size(), nonce.data(), key.data())
                   : crypto_aead_aes256gcm_decrypt(out.data(), &n, nullptr, ct.data(), ct.size(), ad.data(),
                                                   ad.size(), nonce.data(), key.data());
      if (rc != 0) {
        state.SkipWithError("open failed");
        // The loop has to be left explicitly after SkipWithError.
        break;
      }
    }
    benchmark::DoNotOptimize(ct.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

#define SIZES ->Arg(16)->Arg(1350)->Arg(16384)

BENCHMARK_CAPTURE(botan_gcm, aes128gcm_seal, "AES-128/GCM", 16, true) SIZES;
BENCHMARK_CAPTURE(botan_gcm, aes128gcm_open, "AES-128/GCM", 16, false) SIZES;
BENCHMARK_CAPTURE(botan_gcm, aes256gcm_seal, "AES-256/GCM", 32, true) SIZES;
BENCHMARK_CAPTURE(botan_gcm, aes256gcm_open, "AES-256/GCM", 32, false) SIZES;
BENCHMARK_CAPTURE(botan_gcm, chacha20poly1305_seal, "ChaCha20Poly1305", 32, true) SIZES;
BENCHMARK_CAPTURE(botan_gcm, chacha20poly1305_open, "ChaCha20Poly1305", 32, false) SIZES;
// The two flags are chacha and then seal, so this row is AES-256-GCM sealing.
BENCHMARK_CAPTURE(sodium_aead, aes256gcm_seal, false, true) SIZES;
BENCHMARK_CAPTURE(sodium_aead, aes256gcm_open, false, false) SIZES;
BENCHMARK_CAPTURE(sodium_aead, chacha20poly1305_seal, true, true) SIZES;
BENCHMARK_CAPTURE(sodium_aead, chacha20poly1305_open, true, false) SIZES;

}  // namespace
