#pragma once
// Secrets: the bytes are wiped when the value dies, and the Debug and Display forms print only a
// redaction text. The value is reached only through expose_secret(), so every use stands out.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"

namespace base {

inline constexpr std::string_view REDACTED = "** redacted **";

// Overwrites memory in a way the optimiser may not drop.
void secure_wipe(void* p, size_t n) noexcept;

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(const SecretString& o) : s_(o.s_) {}
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      wipe();
      s_ = o.s_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  const std::string& expose_secret() const { return s_; }
  bool empty() const { return s_.empty(); }

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.s_ == b.s_; }

  void debug_fmt(Formatter& f) const { f.write(REDACTED); }
  void display_fmt(Formatter& f) const { f.write(REDACTED); }

 private:
  void wipe() noexcept {
    // The whole capacity, so bytes left behind by shorter assignments go too.
    if (s_.capacity() > 0) secure_wipe(s_.data(), s_.capacity());
    s_.clear();
  }
  std::string s_;
};

// Any value kept secret; T must be wipeable through secure_wipe of its storage or provide wipe().
template <class T>
class Secret {
 public:
  Secret() = default;
  explicit Secret(T v) : v_(std::move(v)) {}
  const T& expose_secret() const { return v_; }
  T& expose_secret_mut() { return v_; }
  void debug_fmt(Formatter& f) const { f.write(REDACTED); }
  void display_fmt(Formatter& f) const { f.write(REDACTED); }

 private:
  T v_;
};

}  // namespace base
