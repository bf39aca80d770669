#pragma once
// What telemetry reads of the stored sign-in. The sign-in library provides it at start; until then
// nobody is signed in.

#include <functional>
#include <optional>
#include <string>

#include "base/async/runtime.h"

namespace yeb_telemetry {

struct SignInSource {
  // The stored personal-ID token's start URL, read without refreshing it: an event must not
  // trigger a refresh, and a refresh keeps the start URL anyway. None without a token or URL.
  std::function<base::Task<std::optional<std::string>>()> start_url;
  // The stored token's region, read without refresh; none without a token or region.
  std::function<base::Task<std::optional<std::string>>()> region;
};

void set_sign_in_source(SignInSource source);
// The sign-in library's stored personal-ID token, read without refresh; a failed read counts as
// none, which lets telemetry through.
SignInSource stored_sign_in_source();
base::Task<std::optional<std::string>> token_start_url();
base::Task<std::optional<std::string>> token_region();

}  // namespace yeb_telemetry
