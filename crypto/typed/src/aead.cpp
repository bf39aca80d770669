// AEAD keys: contexts, nonces, seal and open in place.
#include "flat.h"
// flat.h first: see there.
#include "aead_internal.h"
#include "base/fatal.h"
#include "base/secret.h"
#include "klt_lc_typed/aead.h"

namespace klt_lc_typed {

namespace {

using base::err;

// Nonces are wiped several times per record: inline stores with a barrier the optimiser keeps,
// rather than a call into the C library for 12 bytes.
inline void wipe_nonce(std::array<uint8_t, NONCE_LEN>& bytes) noexcept {
  bytes.fill(0);
  // The empty asm takes the array's address and claims to touch memory, so the compiler must
  // assume the zeroes are read. Without it the fill of an array about to go out of scope could be
  // dropped as a dead store.
  __asm__ __volatile__("" : : "r"(bytes.data()) : "memory");
}

// Builds the library context on the heap and pairs it with its kind. A null direction gives a
// context that can both seal and open; a set one is passed on to the library. Failure comes back
// as a default AeadCtx, which the callers recognise by AeadKind::Failure, not as an error result.
AeadCtx init_aead(AeadKind kind, const EVP_AEAD* method, std::span<const uint8_t> key, size_t tag_len,
                  const evp_aead_direction_t* direction) {
  auto* block = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  if (block == nullptr) base::fatal("out of memory for an AEAD context");
  // Zeroing has to come before anything can free the block: if init fails, the release of ctx runs
  // the library's cleanup, which must not meet uninitialised bytes.
  EVP_AEAD_CTX_zero(block);
  // From here ctx owns the block and block is only an alias for the init calls. The block comes
  // from OPENSSL_malloc because EVP_AEAD_CTX_free gives it back to the same allocator.
  ManagedPointer<EVP_AEAD_CTX> ctx(block);
  int rc = direction == nullptr
               ? EVP_AEAD_CTX_init(block, method, key.data(), key.size(), tag_len, nullptr)
               : EVP_AEAD_CTX_init_with_direction(block, method, key.data(), key.size(), tag_len, *direction);
  if (!ok(rc)) return AeadCtx();
  return AeadCtx(kind, std::move(ctx));
}

// The nonce copy handed to the library, wiped when the call is done.
class NonceCopy {
 public:
  explicit NonceCopy(const Nonce& n) : bytes_(n.as_array()) {}
  // With copying deleted, each copy of the nonce has exactly one destructor that wipes it.
  NonceCopy(const NonceCopy&) = delete;
  NonceCopy& operator=(const NonceCopy&) = delete;
  ~NonceCopy() { wipe_nonce(bytes_); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<uint8_t, NONCE_LEN> bytes_;
};

// The public operations take the nonce by value, so the caller's copy is wiped when they return; the
// helpers below only borrow it.
base::Result<std::span<uint8_t>, Unspecified> open_with(const AeadCtx& ctx, const Nonce& nonce,
                                                        std::span<const uint8_t> aad,
                                                        std::span<uint8_t> in_out) {
  // Shorter than a tag: there is no ciphertext length to give the library.
  if (in_out.size() < TAG_LEN) return err(Unspecified{});
  // With a 16-byte tag, 40 bytes of input hold 24 of ciphertext. An input of exactly TAG_LEN is
  // valid and opens to an empty plaintext.
  size_t ciphertext_len = in_out.size() - TAG_LEN;
  NonceCopy n(nonce);
  size_t out_len = 0;
  // Input and output start at the same address, which the library allows for work in place. The
  // input length includes the tag, while the output limit is ciphertext_len, so plaintext can't be
  // written over the tag. After a failure the buffer must not be read as plaintext, nor counted on
  // to still hold the ciphertext.
  if (!ok(EVP_AEAD_CTX_open(ctx.get(), in_out.data(), &out_len, ciphertext_len, n.data(), NONCE_LEN,
                            in_out.data(), in_out.size(), aad.data(), aad.size()))) {
    return err(Unspecified{});
  }
  // The result is a view into the caller's buffer, not a copy: it lasts as long as that buffer,
  // and the tag bytes still lie behind it.
  return in_out.first(ciphertext_len);
}

// Seals what follows the first reserved_prefix bytes and puts the tag at the end. The prefix stays
// as it is and is not authenticated unless the caller also passes it in aad. A prefix longer than
// the buffer is treated as a programming error and goes to base::fatal, since the subtraction
// below would wrap.
base::Result<void, Unspecified> seal_append_with(const AeadCtx& ctx, const Nonce& nonce,
                                                 std::span<const uint8_t> aad, std::vector<uint8_t>& buffer,
                                                 size_t reserved_prefix) {
  if (buffer.size() < reserved_prefix) base::fatal("seal buffer shorter than its reserved prefix");
  // Measured before the buffer grows, or the room for the tag would be sealed as plaintext. With
  // 25 bytes, a prefix of 5 and a 16-byte tag, plaintext_len is 20, the buffer grows to 41 and the
  // library may write 36 bytes from offset 5.
  size_t plaintext_len = buffer.size() - reserved_prefix;
  buffer.resize(buffer.size() + TAG_LEN, 0);
  // Taken after the resize, which may move the storage and leave an earlier pointer dangling.
  uint8_t* view = buffer.data() + reserved_prefix;
  NonceCopy n(nonce);
  size_t out_len = 0;
  if (!ok(EVP_AEAD_CTX_seal(ctx.get(), view, &out_len, plaintext_len + TAG_LEN, n.data(), NONCE_LEN, view,
                            plaintext_len, aad.data(), aad.size()))) {
    return err(Unspecified{});
  }
  return {};
}

// Encrypts in place and returns the tag by itself, so in_out needs no spare room and keeps its
// length. The caller must store or send the tag, as open_with expects it right behind the
// ciphertext.
base::Result<Tag, Unspecified> seal_separate_with(const AeadCtx& ctx, const Nonce& nonce,
                                                  std::span<const uint8_t> aad, std::span<uint8_t> in_out) {
  Tag tag{};
  size_t tag_len = 0;
  NonceCopy n(nonce);
  // The null pointer and zero length are the unused extra input, so the tail output is the tag
  // alone. Its length is checked too: Tag has a fixed size, and a shorter tag would otherwise be
  // returned padded with zeroes.
  if (!ok(EVP_AEAD_CTX_seal_scatter(ctx.get(), in_out.data(), tag.data(), &tag_len, TAG_LEN, n.data(),
                                    NONCE_LEN, in_out.data(), in_out.size(), nullptr, 0, aad.data(),
                                    aad.size())) ||
      tag_len != TAG_LEN) {
    return err(Unspecified{});
  }
  return tag;
}

}  // namespace

namespace detail {

base::Result<void, Unspecified> seal_scatter_with(const AeadCtx& ctx, const Nonce& nonce,
                                                  std::span<const uint8_t> aad, std::span<const uint8_t> in,
                                                  std::span<const uint8_t> extra_in, std::span<uint8_t> out,
                                                  std::span<uint8_t> out_tail) {
  // The library call takes no capacity for out and writes in.size() bytes there, so a shorter out
  // would be overrun; this check is what prevents it. For the tail, one extra byte and a 16-byte
  // tag need exactly 17 bytes.
  if (out.size() != in.size() || out_tail.size() != extra_in.size() + TAG_LEN) return err(Unspecified{});
  size_t tail_len = 0;
  NonceCopy n(nonce);
  // A tail shorter than out_tail would leave bytes at the end of the record that were never
  // written, so it counts as failure.
  if (!ok(EVP_AEAD_CTX_seal_scatter(ctx.get(), out.data(), out_tail.data(), &tail_len, out_tail.size(),
                                    n.data(), NONCE_LEN, in.data(), in.size(), extra_in.data(),
                                    extra_in.size(), aad.data(), aad.size())) ||
      tail_len != out_tail.size()) {
    return err(Unspecified{});
  }
  return {};
}

}  // namespace detail

AeadCtx init_128_aead(std::span<const uint8_t> key, size_t tag_len) {
  // A wrong key length gives the failure context before any allocation.
  if (key.size() != 16) return AeadCtx();
  // No direction is given, so one context serves both sealing and opening, as UnboundKey relies
  // on.
  return init_aead(AeadKind::Aes128Gcm, EVP_aead_aes_128_gcm(), key, tag_len, nullptr);
}
AeadCtx init_256_aead(std::span<const uint8_t> key, size_t tag_len) {
  if (key.size() != 32) return AeadCtx();
  return init_aead(AeadKind::Aes256Gcm, EVP_aead_aes_256_gcm(), key, tag_len, nullptr);
}
AeadCtx init_chacha_aead(std::span<const uint8_t> key, size_t tag_len) {
  // The key is as long as an AES-256 key, so length alone can't tell the two apart; the caller's
  // choice of init function decides.
  if (key.size() != 32) return AeadCtx();
  return init_aead(AeadKind::ChaCha20Poly1305, EVP_aead_chacha20_poly1305(), key, tag_len, nullptr);
}

// ---- nonces ----

base::Result<Nonce, Unspecified> Nonce::try_assume_unique_for_key(std::span<const uint8_t> bytes) {
  // Only the length can be checked. That the value has not been used before with the same key is
  // the caller's promise: a repeat under GCM or ChaCha20-Poly1305 exposes relations between
  // plaintexts and allows forged tags.
  if (bytes.size() != NONCE_LEN) return err(Unspecified{});
  std::array<uint8_t, NONCE_LEN> a{};
  std::copy(bytes.begin(), bytes.end(), a.begin());
  Nonce n(a);
  // This local array is outside the care of Nonce's destructor, so it is wiped by hand once n
  // holds the bytes.
  wipe_nonce(a);
  return n;
}

// A move copies the bytes and then clears the source, leaving one live copy. The source then holds
// an all-zero nonce that looks valid, so it must not be used again.
Nonce::Nonce(Nonce&& o) noexcept : bytes_(o.bytes_) { wipe_nonce(o.bytes_); }
Nonce& Nonce::operator=(Nonce&& o) noexcept {
  // Without this test a self-assignment would wipe the very bytes it is meant to keep.
  if (this != &o) {
    bytes_ = o.bytes_;
    wipe_nonce(o.bytes_);
  }
  return *this;
}
Nonce::~Nonce() { wipe_nonce(bytes_); }

// ---- keys ----

base::Result<UnboundKey, Unspecified> UnboundKey::create(const AeadAlgorithm& algorithm,
                                                         std::span<const uint8_t> key) {
  AeadCtx ctx = algorithm.init(key, TAG_LEN);
  // The init function has no error result, so a rejected key shows only in the kind. Testing it
  // here keeps a failure context from ever reaching a key.
  if (ctx.kind() == AeadKind::Failure) return err(Unspecified{});
  return UnboundKey(algorithm, std::move(ctx));
}

base::Result<std::span<uint8_t>, Unspecified> UnboundKey::open_within(Nonce nonce,
                                                                      std::span<const uint8_t> aad,
                                                                      std::span<uint8_t> in_out) const {
  return open_with(ctx_, nonce, aad, in_out);
}
base::Result<void, Unspecified> UnboundKey::seal_in_place_append_tag(Nonce nonce,
                                                                     std::span<const uint8_t> aad,
                                                                     std::vector<uint8_t>& buffer,
                                                                     size_t reserved_prefix) const {
  return seal_append_with(ctx_, nonce, aad, buffer, reserved_prefix);
}
base::Result<Tag, Unspecified> UnboundKey::seal_in_place_separate_tag(Nonce nonce,
                                                                      std::span<const uint8_t> aad,
                                                                      std::span<uint8_t> in_out) const {
  return seal_separate_with(ctx_, nonce, aad, in_out);
}

base::Result<std::span<uint8_t>, Unspecified> LessSafeKey::open_within(Nonce nonce,
                                                                       std::span<const uint8_t> aad,
                                                                       std::span<uint8_t> in_out) const {
  // The same bound that open_with applies, tested here before the nonce is handed on.
  if (in_out.size() < TAG_LEN) return err(Unspecified{});
  // Moving the nonce clears this parameter at once; the callee's own parameter is wiped when it is
  // destroyed.
  return key_.open_within(std::move(nonce), aad, in_out);
}
base::Result<void, Unspecified> LessSafeKey::seal_in_place_append_tag(Nonce nonce,
                                                                      std::span<const uint8_t> aad,
                                                                      std::vector<uint8_t>& buffer,
                                                                      size_t reserved_prefix) const {
  return key_.seal_in_place_append_tag(std::move(nonce), aad, buffer, reserved_prefix);
}
base::Result<Tag, Unspecified> LessSafeKey::seal_in_place_separate_tag(Nonce nonce,
                                                                       std::span<const uint8_t> aad,
                                                                       std::span<uint8_t> in_out) const {
  return key_.seal_in_place_separate_tag(std::move(nonce), aad, in_out);
}

namespace {

// Chooses the library's TLS variant of AES-GCM from the algorithm, the key length and the
// protocol, and binds the context to one direction. Other combinations are refused, so a
// ChaCha20-Poly1305 key or a 32-byte key for AES-128 gives an error.
base::Result<AeadCtx, Unspecified> tls_ctx(const AeadAlgorithm& algorithm, TlsProtocolId protocol,
                                           std::span<const uint8_t> key, evp_aead_direction_t direction) {
  // Any protocol value other than TLS12 takes the TLS 1.3 methods below.
  bool tls12 = protocol == TlsProtocolId::TLS12;
  AeadKind kind;
  const EVP_AEAD* method;
  if (algorithm.id == AeadId::Aes128Gcm && key.size() == 16) {
    kind = tls12 ? AeadKind::Aes128GcmTls12 : AeadKind::Aes128GcmTls13;
    method = tls12 ? EVP_aead_aes_128_gcm_tls12() : EVP_aead_aes_128_gcm_tls13();
  } else if (algorithm.id == AeadId::Aes256Gcm && key.size() == 32) {
    kind = tls12 ? AeadKind::Aes256GcmTls12 : AeadKind::Aes256GcmTls13;
    method = tls12 ? EVP_aead_aes_256_gcm_tls12() : EVP_aead_aes_256_gcm_tls13();
  } else {
    return err(Unspecified{});
  }
  // The address of the by-value parameter is enough, as the direction is read only during this
  // call.
  AeadCtx ctx = init_aead(kind, method, key, TAG_LEN, &direction);
  if (ctx.kind() == AeadKind::Failure) return err(Unspecified{});
  return ctx;
}

}  // namespace

base::Result<TlsRecordSealingKey, Unspecified> TlsRecordSealingKey::create(const AeadAlgorithm& algorithm,
                                                                           TlsProtocolId protocol,
                                                                           std::span<const uint8_t> key) {
  auto ctx = tls_ctx(algorithm, protocol, key, evp_aead_seal);
  if (!ctx) return err(Unspecified{});
  return TlsRecordSealingKey(std::move(*ctx), algorithm, protocol);
}
// The library's TLS methods remember the nonces they have sealed with and reject a counter that
// does not increase. Records must therefore be sealed in sequence order, and a failing seal can
// mean a repeated nonce. This state lives in the context, though the method is const.
base::Result<void, Unspecified> TlsRecordSealingKey::seal_in_place_append_tag(Nonce nonce,
                                                                              std::span<const uint8_t> aad,
                                                                              std::vector<uint8_t>& buffer,
                                                                              size_t reserved_prefix) const {
  return seal_append_with(ctx_, nonce, aad, buffer, reserved_prefix);
}
base::Result<Tag, Unspecified> TlsRecordSealingKey::seal_in_place_separate_tag(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
  return seal_separate_with(ctx_, nonce, aad, in_out);
}

// Draws on the same nonce sequence as the other two seal methods, because all three use ctx_.
base::Result<void, Unspecified> TlsRecordSealingKey::seal_scatter(Nonce nonce, std::span<const uint8_t> aad,
                                                                  std::span<const uint8_t> in,
                                                                  std::span<const uint8_t> extra_in,
                                                                  std::span<uint8_t> out,
                                                                  std::span<uint8_t> out_tail) const {
  return detail::seal_scatter_with(ctx_, nonce, aad, in, extra_in, out, out_tail);
}

base::Result<TlsRecordOpeningKey, Unspecified> TlsRecordOpeningKey::create(const AeadAlgorithm& algorithm,
                                                                           TlsProtocolId protocol,
                                                                           std::span<const uint8_t> key) {
  // The opening direction makes this context unfit for sealing, so each side of a connection needs
  // its own key object.
  auto ctx = tls_ctx(algorithm, protocol, key, evp_aead_open);
  if (!ctx) return err(Unspecified{});
  return TlsRecordOpeningKey(std::move(*ctx), algorithm, protocol);
}
base::Result<std::span<uint8_t>, Unspecified> TlsRecordOpeningKey::open_within(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
  return open_with(ctx_, nonce, aad, in_out);
}

}  // namespace klt_lc_typed
