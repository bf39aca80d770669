/*
 * Frames and protects TLS records. RecordReader cuts buffered input into records and hands out
 * views into its own buffer, which RecordCipher::open can decrypt in place. On the way out,
 * seal_append builds a protected record at the end of a buffer, and plain_record builds an
 * unprotected one. Each RecordCipher counts its records in seq_, which feeds the nonce, so records
 * must be opened in the order they were sealed.
 */
#include "record.h"

#include "base/fatal.h"

namespace tls {

namespace {
// RFC 8446 5.2: ciphertext up to 2^14 + 256; RFC 5246 6.2.3: up to 2^14 + 2048.
constexpr size_t MAX_FRAGMENT = MAX_PLAINTEXT + 2048;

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

// An empty result with err at None means that more input is needed; any other err means the stream
// is bad. pos_ does not move on an error, so calling again meets the same header.
std::optional<Record> RecordReader::next(RecordError& err) {
  err = RecordError::None;
  // Drop what earlier records used; the fragments handed out for them end here.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 65536) {
    // Moving the tail forward costs a copy, so it waits until more than 64 KiB has been consumed.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ = 0;
  }
  const size_t avail = buf_.size() - pos_;
  if (avail < 5) return std::nullopt;
  uint8_t* h = buf_.data() + pos_;
  const size_t len = (size_t{h[3]} << 8) | h[4];
  if (!known_type(h[0]) || h[1] != 0x03) {
    err = RecordError::Decode;
    return std::nullopt;
  }
  // Tested before waiting for the body, so an oversized record is refused from its header alone.
  if (len > MAX_FRAGMENT) {
    err = RecordError::Overflow;
    return std::nullopt;
  }
  if (avail < 5 + len) return std::nullopt;
  Record r;
  r.type = static_cast<ContentType>(h[0]);
  r.version = static_cast<uint16_t>((h[1] << 8) | h[2]);
  // A writable view into buf_, valid only until the buffer is next changed, whether by another
  // call here or by new input.
  r.fragment = std::span<uint8_t>(h + 5, len);
  pos_ += 5 + len;
  return r;
}

std::unique_ptr<RecordCipher> RecordCipher::tls13(const Provider& p, AeadAlg a, ByteView key, ByteView iv,
                                                  RecordDirection d) {
  auto aead = p.record_aead(a, RecordProtocol::Tls13, d, key);
  if (!aead || iv.size() != 12) return nullptr;
  return std::unique_ptr<RecordCipher>(new RecordCipher(std::move(aead), a, iv, true));
}

std::unique_ptr<RecordCipher> RecordCipher::tls12(const Provider& p, AeadAlg a, ByteView key, ByteView iv,
                                                  RecordDirection d) {
  auto aead = p.record_aead(a, RecordProtocol::Tls12, d, key);
  // ChaCha20-Poly1305 takes a full 12-byte IV in TLS 1.2, while GCM takes a 4-byte salt and gets
  // the other 8 nonce bytes per record.
  const size_t want = a == AeadAlg::ChaCha20Poly1305 ? 12 : 4;
  if (!aead || iv.size() != want) return nullptr;
  return std::unique_ptr<RecordCipher>(new RecordCipher(std::move(aead), a, iv, false));
}

std::array<uint8_t, 12> RecordCipher::nonce() const {
  std::array<uint8_t, 12> n{};
  if (!tls13_ && alg_ != AeadAlg::ChaCha20Poly1305) {
    // GCM in TLS 1.2 (RFC 5288): salt || explicit part; the explicit part is the sequence number.
    std::copy(iv_.begin(), iv_.end(), n.begin());
    for (int i = 0; i < 8; ++i) n[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(seq_ >> (8 * (7 - i)));
    return n;
  }
  std::copy(iv_.begin(), iv_.end(), n.begin());
  // The big-endian sequence number is XORed into the last 8 bytes, and the first 4 stay as in the
  // IV. For sequence number 1 only the lowest bit of n[11] changes.
  for (int i = 0; i < 8; ++i) n[4 + static_cast<size_t>(i)] ^= static_cast<uint8_t>(seq_ >> (8 * (7 - i)));
  return n;
}

void RecordCipher::seal_append(ContentType type, ByteView plaintext, Bytes& out) {
  if (plaintext.size() > MAX_PLAINTEXT) base::fatal("record plaintext over the limit");
  // Going on would repeat a nonce under the same key, which breaks these ciphers.
  if (seq_ == UINT64_MAX) base::fatal("record sequence number wrapped");
  const auto n = nonce();
  // The record is built where it goes: header, then (TLS 1.2 GCM) the explicit nonce, then what the
  // AEAD writes straight into place.
  const size_t start = out.size();
  const size_t explicit_nonce = !tls13_ && alg_ != AeadAlg::ChaCha20Poly1305 ? 8 : 0;
  const uint8_t inner_type = static_cast<uint8_t>(type);
  // TLS 1.3 hides the real content type by encrypting it as one byte behind the plaintext; the
  // outer header says application data.
  const ByteView extra = tls13_ ? ByteView(&inner_type, 1) : ByteView();
  // For 100 bytes of plaintext, TLS 1.3 gives 101 + TAG_LENGTH and TLS 1.2 with GCM gives 108 +
  // TAG_LENGTH.
  const size_t body = explicit_nonce + plaintext.size() + extra.size() + Aead::TAG_LENGTH;
  uint8_t ad12[13] = {};
  reserve_more(out, 5 + body);
  if (tls13_) {
    put_header(out, ContentType::ApplicationData, 0x0303, body);
  } else {
    // The TLS 1.2 associated data is sequence number, type, version and plaintext length: 8 + 1 +
    // 2 + 2 = 13 bytes. The length leaves out the explicit nonce and the tag, unlike the one in
    // the header.
    for (int i = 0; i < 8; ++i) ad12[i] = static_cast<uint8_t>(seq_ >> (8 * (7 - i)));
    ad12[8] = inner_type;
    ad12[9] = 0x03;
    ad12[10] = 0x03;
    ad12[11] = static_cast<uint8_t>(plaintext.size() >> 8);
    ad12[12] = static_cast<uint8_t>(plaintext.size());
    put_header(out, type, 0x0303, body);
    // Sends the last 8 nonce bytes in the clear for GCM. For ChaCha20-Poly1305 explicit_nonce is 0
    // and nothing is inserted.
    out.insert(out.end(), n.end() - static_cast<ptrdiff_t>(explicit_nonce), n.end());
  }
  const size_t at = out.size();
  // Resizing may move the buffer, so the views of the header and the output are taken only after
  // it.
  out.resize(start + 5 + body);
  const ByteView ad = tls13_ ? ByteView(out.data() + start, 5) : ByteView(ad12, sizeof ad12);
  if (!aead_->seal_into(n, ad, plaintext, extra, std::span<uint8_t>(out).subspan(at))) {
    base::fatal("AEAD seal failed");
  }
  ++seq_;
}

Bytes RecordCipher::seal(ContentType type, ByteView plaintext) {
  Bytes out;
  seal_append(type, plaintext, out);
  return out;
}

// Decrypts fragment in place, and the returned view points into it. seq_ advances only after the
// tag has been verified.
std::optional<std::pair<ContentType, ByteView>> RecordCipher::open(ContentType outer,
                                                                   std::span<uint8_t> fragment,
                                                                   RecordError& err) {
  err = RecordError::None;
  if (tls13_) {
    // 17 bytes is the least a record can hold: the inner type byte and the tag.
    if (outer != ContentType::ApplicationData || fragment.size() < 17 ||
        fragment.size() > MAX_PLAINTEXT + 256) {
      err = fragment.size() > MAX_PLAINTEXT + 256 ? RecordError::Overflow : RecordError::Decode;
      return std::nullopt;
    }
    uint8_t ad[5];
    ad[0] = static_cast<uint8_t>(ContentType::ApplicationData);
    ad[1] = 0x03;
    ad[2] = 0x03;
    ad[3] = static_cast<uint8_t>(fragment.size() >> 8);
    ad[4] = static_cast<uint8_t>(fragment.size());
    // The associated data is the record header, rebuilt here because the caller passes only the
    // fragment.
    if (!aead_->open_in_place(nonce(), ad, fragment)) {
      err = RecordError::BadMac;
      return std::nullopt;
    }
    ++seq_;
    // Strip the zero padding; the last non-zero byte is the real content type.
    size_t len = fragment.size() - Aead::TAG_LENGTH;
    while (len > 0 && fragment[len - 1] == 0) --len;
    // For a decrypted 68 69 16 00 00, the padding loop leaves len at 3, 0x16 is the type and the
    // content is the 2 bytes before it. A record of nothing but zeros has no type and is refused.
    if (len == 0 || !known_type(fragment[len - 1])) {
      err = RecordError::Decode;
      return std::nullopt;
    }
    const auto type = static_cast<ContentType>(fragment[len - 1]);
    --len;
    if (len > MAX_PLAINTEXT) {
      err = RecordError::Overflow;
      return std::nullopt;
    }
    return std::make_pair(type, ByteView(fragment.data(), len));
  }
  const bool explicit_nonce = alg_ != AeadAlg::ChaCha20Poly1305;
  const size_t overhead = Aead::TAG_LENGTH + (explicit_nonce ? 8 : 0);
  if (fragment.size() < overhead) {
    err = RecordError::Decode;
    return std::nullopt;
  }
  auto n = nonce();
  if (explicit_nonce) {
    // The explicit part is taken from the wire, replacing the sequence number that nonce() put
    // there. The record's position is still checked, through seq_ in the associated data.
    std::copy(fragment.begin(), fragment.begin() + 8, n.begin() + 4);
    fragment = fragment.subspan(8);
  }
  const size_t plain_len = fragment.size() - Aead::TAG_LENGTH;
  if (plain_len > MAX_PLAINTEXT) {
    err = RecordError::Overflow;
    return std::nullopt;
  }
  Bytes ad;
  // Must give the same 13 bytes that seal_append puts in ad12, hence the plaintext length and not
  // the fragment size.
  put_u64(ad, seq_);
  put_header(ad, outer, 0x0303, plain_len);
  if (!aead_->open_in_place(n, ad, fragment)) {
    err = RecordError::BadMac;
    return std::nullopt;
  }
  ++seq_;
  return std::make_pair(outer, ByteView(fragment.data(), plain_len));
}

// The length field has two bytes, so the fragment must not exceed 65535 bytes; keeping to the
// record limit is up to the caller.
Bytes plain_record(ContentType type, ByteView fragment, uint16_t version) {
  Bytes out;
  put_header(out, type, version, fragment.size());
  out.insert(out.end(), fragment.begin(), fragment.end());
  return out;
}

}  // namespace tls
