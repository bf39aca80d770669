/*
 * Walks DER elements front to back and decodes a few primitive types. Reader keeps a view of the
 * unread bytes, which next() shortens only on success; expect and optional build on it. Results
 * are views into the caller's buffer, which must outlive them.
 */
#include "der.h"

namespace tls::der {

std::optional<Element> Reader::next() {
  if (data_.size() < 2) return std::nullopt;
  const uint8_t tag = data_[0];
  if ((tag & 0x1f) == 0x1f) return std::nullopt;  // high tag numbers do not occur in certificates
  size_t len = data_[1];
  size_t header = 2;
  // Long form: the low seven bits count the length bytes. 82 01 00 gives n = 2, len = 256 and
  // header = 4.
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 4 || data_.size() < 2 + n) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data_[2 + i];
    // Minimal form: long form only from 128 on, and no leading zero byte.
    if (len < 0x80 || data_[2] == 0) return std::nullopt;
    header += n;
  }
  // The header is known to fit, so this subtraction cannot wrap, whereas adding len to header
  // first might overflow.
  if (data_.size() - header < len) return std::nullopt;
  Element e{tag, data_.subspan(header, len), data_.subspan(0, header + len)};
  data_ = data_.subspan(header + len);
  return e;
}

std::optional<ByteView> Reader::expect(uint8_t tag) {
  // An element with the wrong tag is still consumed.
  auto e = next();
  if (!e || e->tag != tag) return std::nullopt;
  return e->content;
}

std::optional<ByteView> Reader::optional(uint8_t tag, bool& bad) {
  if (data_.empty() || data_[0] != tag) return std::nullopt;
  auto e = next();
  if (!e) {
    bad = true;
    return std::nullopt;
  }
  return e->content;
}

std::optional<ByteView> unsigned_integer(ByteView c) {
  if (c.empty() || (c[0] & 0x80)) return std::nullopt;
  // A leading zero is allowed only to keep the sign bit clear: 00 80 yields 80, 00 7f is rejected,
  // and a lone 00 stays as zero.
  if (c.size() > 1 && c[0] == 0 && !(c[1] & 0x80)) return std::nullopt;
  if (c.size() > 1 && c[0] == 0) c = c.subspan(1);
  return c;
}

std::optional<int64_t> small_integer(ByteView c) {
  auto u = unsigned_integer(c);
  // Seven bytes keep the value below 2^56, so the shifts never reach the sign bit.
  if (!u || u->size() > 7) return std::nullopt;
  int64_t v = 0;
  for (uint8_t b : *u) v = (v << 8) | b;
  return v;
}

std::optional<ByteView> bit_string_bytes(ByteView c) {
  if (c.empty() || c[0] != 0) return std::nullopt;
  return c.subspan(1);
}

}  // namespace tls::der
