#pragma once
// The record layer: framing, record-size limits and AEAD protection for TLS 1.3 and TLS 1.2.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "tls/provider.h"

namespace tls {

enum class ContentType : uint8_t {
  ChangeCipherSpec = 20,
  Alert = 21,
  Handshake = 22,
  ApplicationData = 23,
};

inline constexpr size_t MAX_PLAINTEXT = 16384;
// The most protection adds to a record's plaintext: the header, TLS 1.2's explicit nonce (more than
// TLS 1.3's inner content type) and the tag.
inline constexpr size_t RECORD_OVERHEAD = 5 + 8 + Aead::TAG_LENGTH;

// Makes room for `more` bytes after the end of `out`, doubling rather than growing to the exact
// size: a buffer that many records are appended to is then copied a few times, not once a record.
inline void reserve_more(Bytes& out, size_t more) {
  const size_t need = out.size() + more;
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
}

// A record as read: the fragment points into the reader's buffer and stays valid until the
// reader's next call of next() or feed(). It is writable so that a protected record is opened where it
// lies.
struct Record {
  ContentType type = ContentType::Handshake;
  uint16_t version = 0;
  std::span<uint8_t> fragment;
};

enum class RecordError { None, BadMac, Overflow, Decode };

// Splits a byte stream into records; refuses a length beyond what either version allows.
class RecordReader {
 public:
  void feed(ByteView data) {
    // Room for the largest record from the start, and an odd amount more: a buffer sized like the
    // client's plaintext buffers lands a multiple of 4 KiB away from them on the heap, and copying
    // opened records out of it then stalls on 4K aliasing (measured: 40% of the read path).
    if (buf_.capacity() == 0) buf_.reserve(MAX_PLAINTEXT + 2048 + 5 + 1024);
    buf_.insert(buf_.end(), data.begin(), data.end());
  }
  // The next whole record, nullopt when more bytes are needed; `err` is set on a bad header.
  std::optional<Record> next(RecordError& err);

 private:
  Bytes buf_;
  size_t pos_ = 0;
};

// One direction of protection. The sequence number counts from zero for every new key.
class RecordCipher {
 public:
  // A cipher seals or opens, as `d` says; the provider's key may refuse the other direction.
  static std::unique_ptr<RecordCipher> tls13(const Provider& p, AeadAlg a, ByteView key, ByteView iv,
                                             RecordDirection d);
  // TLS 1.2: AES-GCM takes a 4-byte salt and an explicit nonce; ChaCha20-Poly1305 a 12-byte IV.
  static std::unique_ptr<RecordCipher> tls12(const Provider& p, AeadAlg a, ByteView key, ByteView iv,
                                             RecordDirection d);

  // Appends a whole protected record (header included) to `out`, sealed straight into place;
  // `plaintext` must not lie in `out`.
  void seal_append(ContentType type, ByteView plaintext, Bytes& out);
  Bytes seal(ContentType type, ByteView plaintext);
  // Opens a protected record's fragment in place: the inner content type, and the plaintext as a view
  // into `fragment`.
  std::optional<std::pair<ContentType, ByteView>> open(ContentType outer, std::span<uint8_t> fragment,
                                                       RecordError& err);

  uint64_t sequence() const { return seq_; }

 private:
  RecordCipher(std::unique_ptr<Aead> aead, AeadAlg a, ByteView iv, bool tls13)
      : aead_(std::move(aead)), alg_(a), iv_(iv.begin(), iv.end()), tls13_(tls13) {}
  std::array<uint8_t, 12> nonce() const;

  std::unique_ptr<Aead> aead_;
  AeadAlg alg_;
  Bytes iv_;
  bool tls13_;
  uint64_t seq_ = 0;
};

// A plaintext record (before protection, or while protection is off).
Bytes plain_record(ContentType type, ByteView fragment, uint16_t version = 0x0303);

}  // namespace tls
