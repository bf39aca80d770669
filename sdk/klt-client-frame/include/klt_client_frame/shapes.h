#pragma once
// Small pieces the operations' wire shapes share: the request every body-carrying operation sends,
// and the Debug text of a member that holds a secret.

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/secret.h"
#include "klt_tamber_runtime_api/http/request.h"

namespace klt_client_frame::shapes {

// What a secret member prints in an input's or output's Debug form, set or not.
inline constexpr std::string_view SENSITIVE = "*** Sensitive Data Redacted ***";

inline void redacted(base::DebugStruct& s, std::string_view name) {
  s.field_with(name, [](base::Formatter& f) { f.debug_str(SENSITIVE); });
}

// A request with `body`, its content type, and its length unless the body is empty and unsized.
klt_tamber_runtime_api::http::Request body_request(std::string method, std::string_view uri,
                                                   std::string_view content_type, std::string body);

// Reads a secret text from an optional text, keeping nothing else of it.
inline std::optional<base::SecretString> secret(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  return base::SecretString(std::move(*s));
}

}  // namespace klt_client_frame::shapes
