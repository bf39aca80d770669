#pragma once
// Bytes: an immutable byte buffer shared by reference count. Copies and slices share the storage,
// so bodies and header values travel through clones, retries and chunks without copying.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"

namespace klt_tamber_types::bytes {

class Bytes {
 public:
  // Empty, with no allocation.
  Bytes() = default;
  // Takes over the string's storage.
  explicit Bytes(std::string s) {
    if (s.empty()) return;
    owner_ = std::make_shared<const std::string>(std::move(s));
    view_ = *owner_;
  }
  explicit Bytes(const std::vector<unsigned char>& v)
      : Bytes(std::string(reinterpret_cast<const char*>(v.data()), v.size())) {}
  // Refers to text that lives for the whole program (a literal); nothing is copied.
  static Bytes from_static(std::string_view s) {
    Bytes b;
    b.view_ = s;
    return b;
  }
  static Bytes copy_from(std::string_view s) { return Bytes(std::string(s)); }

  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  std::string_view as_view() const { return view_; }
  std::string to_string() const { return std::string(view_); }

  // A share of `len` bytes from `offset` (both clamped to the buffer).
  Bytes slice(size_t offset, size_t len = std::string_view::npos) const {
    Bytes b(*this);
    b.view_ = view_.substr(std::min(offset, view_.size()), len);
    return b;
  }
  // Two Bytes share storage (for tests of the no-copy rule).
  bool shares_storage_with(const Bytes& o) const {
    return view_.data() == o.view_.data() && view_.size() == o.view_.size();
  }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view_ == b.view_; }
  friend bool operator==(const Bytes& a, std::string_view b) { return a.view_ == b; }

  // Byte-string notation: b"abc", with \n \r \t \" \\ escaped and other bytes as \xNN.
  void debug_fmt(base::Formatter& f) const;

 private:
  std::shared_ptr<const std::string> owner_;
  std::string_view view_;
};

// Writes `bytes` in byte-string notation (see Bytes::debug_fmt).
void debug_byte_str(base::Formatter& f, std::string_view bytes);

}  // namespace klt_tamber_types::bytes

namespace klt_tamber_types {
using bytes::Bytes;
}
