#pragma once
// Opens a URL with the user's default handler for its scheme.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace yeb_util::open {

// What peers see is the fixed text; the opener's own reason is kept for the logs.
class Error : public base::Error {
 public:
  Error() = default;
  explicit Error(std::string reason) : reason_(std::move(reason)) {}
  std::string display() const override { return "Failed to open URL"; }
  void debug_fmt(base::Formatter& f) const override;
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

[[nodiscard]] base::Result<void, Error> open_macos(std::string_view url);
[[nodiscard]] base::Result<void, Error> open_url(std::string url);
// open_url does not wait for the opened application, so async tasks call it directly.

// For URLs that come from outside (a desktop-socket command, a page): only http, https and the
// product's own scheme are opened; anything else fails like an invalid URL.
[[nodiscard]] base::Result<void, Error> open_external_url(std::string_view url);
bool is_openable_external_url(std::string_view url);

}  // namespace yeb_util::open
