/*
 * Reader walks a borrowed view from the front: a read that fits shrinks the view, and one that
 * does not returns nullopt. Writer appends to a buffer it owns; a length-prefixed vector reserves
 * its prefix first and has it patched once the body is written, so nested vectors close innermost
 * first.
 */
#pragma once
// Big-endian readers and writers for the TLS presentation language (RFC 8446 section 3).

#include <cstdint>
#include <optional>
#include <string_view>

#include "tls/provider.h"

namespace tls::wire {

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  bool empty() const { return data_.empty(); }
  size_t remaining() const { return data_.size(); }
  ByteView rest() const { return data_; }

  std::optional<uint64_t> uint(size_t n) {
    if (data_.size() < n) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[i];
    data_ = data_.subspan(n);
    return v;
  }
  std::optional<uint8_t> u8() {
    auto v = uint(1);
    return v ? std::optional<uint8_t>(static_cast<uint8_t>(*v)) : std::nullopt;
  }
  std::optional<uint16_t> u16() {
    auto v = uint(2);
    return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
  }
  std::optional<uint32_t> u24() {
    auto v = uint(3);
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  }
  std::optional<ByteView> bytes(size_t n) {
    if (data_.size() < n) return std::nullopt;
    ByteView out = data_.subspan(0, n);
    data_ = data_.subspan(n);
    return out;
  }
  // A vector with an n-byte length prefix.
  std::optional<ByteView> vec(size_t prefix) {
    // The prefix stays consumed even when the body is too short: 00 03 61 62 with prefix 2 fails
    // and leaves 61 62.
    auto len = uint(prefix);
    if (!len) return std::nullopt;
    return bytes(static_cast<size_t>(*len));
  }

 private:
  ByteView data_;
};

class Writer {
 public:
  Bytes& out() { return out_; }
  Bytes take() { return std::move(out_); }
  void uint(uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { uint(v, 2); }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void str(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  // Starts a vector with an n-byte length prefix; close() fills the length in.
  size_t open(size_t prefix) {
    const size_t at = out_.size();
    out_.resize(at + prefix);
    return at;
  }
  // Needs the offset open() returned and the same prefix width. With at 10, prefix 2 and 15 bytes
  // in the buffer, the length 3 is stored as 00 03; a length too big for the prefix loses its high
  // bytes.
  void close(size_t at, size_t prefix) {
    const size_t len = out_.size() - at - prefix;
    for (size_t i = 0; i < prefix; ++i) out_[at + i] = static_cast<uint8_t>(len >> (8 * (prefix - 1 - i)));
  }
  template <class F>
  void vec(size_t prefix, F&& body) {
    const size_t at = open(prefix);
    body();
    close(at, prefix);
  }

 private:
  Bytes out_;
};

}  // namespace tls::wire
