#pragma once
// The error of loading the internal single-sign-on cookie file.

#include <string>
#include <variant>

#include "base/error.h"
#include "yeb_os_shim/io.h"
#include "yeb_util/error.h"

namespace yeb_request::halfpost {

class HalfpostError : public base::Error {
 public:
  struct Dir {
    yeb_util::directories::DirectoryError error;
  };
  struct Io {
    yeb_os_shim::IoError error;
  };
  struct NoCookie {};
  struct Parse {
    std::string message;
  };
  using Variant = std::variant<Dir, Io, NoCookie, Parse>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> HalfpostError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Variant v_;
};

}  // namespace yeb_request::halfpost
