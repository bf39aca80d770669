#include "record.h"

#include "base/fatal.h"

namespace tls {

namespace {
// RFC 8446 5.2: ciphertext up to 2^14 + 256; RFC 5246 6.2.3: up to 2^14 + 2048.
constexpr size_t kMaxFragment = kMaxPlaintext + 2048;

void put_header(Bytes& out, ContentType type, uint16_t version, size_t len) {
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
}

void put_u64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool known_type(uint8_t t) { return t >= 20 && t <= 23; }
}  // namespace

std::optional<Record> RecordReader::next(RecordError& err) {
  err = RecordError::None;
  // Drop what earlier records used; the fragments handed out for them end here.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ = 0;
  }
  const size_t avail = buf_.size() - pos_;
  if (avail < 5) return std::nullopt;
  const uint8_t* h = buf_.data() + pos_;
  const size_t len = (size_t{h[3]} << 8) | h[4];
  if (!known_type(h[0]) || h[1] != 0x03) {
    err = RecordError::Decode;
    return std::nullopt;
  }
  if (len > kMaxFragment) {
    err = RecordError::Overflow;
    return std::nullopt;
  }
  if (avail < 5 + len) return std::nullopt;
  Record r;
  r.type = static_cast<ContentType>(h[0]);
  r.version = static_cast<uint16_t>((h[1] << 8) | h[2]);
  r.fragment = ByteView(h + 5, len);
  pos_ += 5 + len;
  return r;
}

std::unique_ptr<RecordCipher> RecordCipher::tls13(const Provider& p, AeadAlg a, ByteView key, ByteView iv) {
  auto aead = p.aead(a, key);
  if (!aead || iv.size() != 12) return nullptr;
  return std::unique_ptr<RecordCipher>(new RecordCipher(std::move(aead), a, iv, true));
}

std::unique_ptr<RecordCipher> RecordCipher::tls12(const Provider& p, AeadAlg a, ByteView key, ByteView iv) {
  auto aead = p.aead(a, key);
  const size_t want = a == AeadAlg::ChaCha20Poly1305 ? 12 : 4;
  if (!aead || iv.size() != want) return nullptr;
  return std::unique_ptr<RecordCipher>(new RecordCipher(std::move(aead), a, iv, false));
}

Bytes RecordCipher::nonce() const {
  if (!tls13_ && alg_ != AeadAlg::ChaCha20Poly1305) {
    // GCM in TLS 1.2 (RFC 5288): salt || explicit part; the explicit part is the sequence number.
    Bytes n = iv_;
    put_u64(n, seq_);
    return n;
  }
  Bytes n = iv_;
  for (int i = 0; i < 8; ++i) n[4 + static_cast<size_t>(i)] ^= static_cast<uint8_t>(seq_ >> (8 * (7 - i)));
  return n;
}

Bytes RecordCipher::seal(ContentType type, ByteView plaintext) {
  if (plaintext.size() > kMaxPlaintext) base::fatal("record plaintext over the limit");
  if (seq_ == UINT64_MAX) base::fatal("record sequence number wrapped");
  const Bytes n = nonce();
  // The record is built in one buffer: header, then (TLS 1.2 GCM) the explicit nonce, then what the
  // AEAD writes straight into place.
  Bytes out;
  if (tls13_) {
    const uint8_t inner_type = static_cast<uint8_t>(type);
    const size_t total = 5 + plaintext.size() + 1 + 16;
    out.reserve(total);
    put_header(out, ContentType::ApplicationData, 0x0303, total - 5);
    out.resize(total);
    if (!aead_->seal_into(n, ByteView(out.data(), 5), plaintext, ByteView(&inner_type, 1), out.data() + 5)) {
      base::fatal("AEAD seal failed");
    }
  } else {
    Bytes ad;
    ad.reserve(13);
    put_u64(ad, seq_);
    put_header(ad, type, 0x0303, plaintext.size());
    const size_t explicit_nonce = alg_ != AeadAlg::ChaCha20Poly1305 ? 8 : 0;
    const size_t total = 5 + explicit_nonce + plaintext.size() + 16;
    out.reserve(total);
    put_header(out, type, 0x0303, total - 5);
    out.insert(out.end(), n.end() - static_cast<ptrdiff_t>(explicit_nonce), n.end());
    const size_t at = out.size();
    out.resize(total);
    if (!aead_->seal_into(n, ad, plaintext, {}, out.data() + at)) base::fatal("AEAD seal failed");
  }
  ++seq_;
  return out;
}

std::optional<std::pair<ContentType, Bytes>> RecordCipher::open(ContentType outer, ByteView fragment,
                                                                RecordError& err) {
  err = RecordError::None;
  Bytes plain;
  if (tls13_) {
    if (outer != ContentType::ApplicationData || fragment.size() < 17 ||
        fragment.size() > kMaxPlaintext + 256) {
      err = fragment.size() > kMaxPlaintext + 256 ? RecordError::Overflow : RecordError::Decode;
      return std::nullopt;
    }
    Bytes ad;
    put_header(ad, ContentType::ApplicationData, 0x0303, fragment.size());
    if (!aead_->open(nonce(), ad, fragment, plain)) {
      err = RecordError::BadMac;
      return std::nullopt;
    }
    ++seq_;
    // Strip the zero padding; the last non-zero byte is the real content type.
    while (!plain.empty() && plain.back() == 0) plain.pop_back();
    if (plain.empty() || !known_type(plain.back())) {
      err = RecordError::Decode;
      return std::nullopt;
    }
    const auto type = static_cast<ContentType>(plain.back());
    plain.pop_back();
    if (plain.size() > kMaxPlaintext) {
      err = RecordError::Overflow;
      return std::nullopt;
    }
    return std::make_pair(type, std::move(plain));
  }
  const bool explicit_nonce = alg_ != AeadAlg::ChaCha20Poly1305;
  const size_t overhead = 16 + (explicit_nonce ? 8 : 0);
  if (fragment.size() < overhead) {
    err = RecordError::Decode;
    return std::nullopt;
  }
  Bytes n = iv_;
  if (explicit_nonce) {
    n.insert(n.end(), fragment.begin(), fragment.begin() + 8);
    fragment = fragment.subspan(8);
  } else {
    n = nonce();
  }
  const size_t plain_len = fragment.size() - 16;
  if (plain_len > kMaxPlaintext) {
    err = RecordError::Overflow;
    return std::nullopt;
  }
  Bytes ad;
  put_u64(ad, seq_);
  put_header(ad, outer, 0x0303, plain_len);
  if (!aead_->open(n, ad, fragment, plain)) {
    err = RecordError::BadMac;
    return std::nullopt;
  }
  ++seq_;
  return std::make_pair(outer, std::move(plain));
}

Bytes plain_record(ContentType type, ByteView fragment, uint16_t version) {
  Bytes out;
  put_header(out, type, version, fragment.size());
  out.insert(out.end(), fragment.begin(), fragment.end());
  return out;
}

}  // namespace tls
