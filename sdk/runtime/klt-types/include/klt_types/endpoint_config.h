#pragma once
// Whether endpoints built from the account id are preferred, disabled or required, and the endpoint
// settings a client's configuration layer holds.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"

namespace klt_types::endpoint_config {

enum class AccountIdEndpointMode { Preferred, Disabled, Required };
void debug_fmt(base::Formatter& f, AccountIdEndpointMode m);
void display_fmt(base::Formatter& f, AccountIdEndpointMode m);

class AccountIdEndpointModeParseError : public base::Error {
 public:
  explicit AccountIdEndpointModeParseError(std::string s) : mode_string_(std::move(s)) {}
  const std::string& mode_string() const { return mode_string_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("AccountIdEndpointModeParseError").field("mode_string", mode_string_).finish();
  }

 private:
  std::string mode_string_;
};

// The FIPS and dual-stack flags and the endpoint URL as a client's layer stores them (or marks them
// explicitly unset when the shared configuration has none).
class UseFips {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::endpoint_config::UseFips";
  explicit UseFips(bool v) : v_(v) {}
  bool value() const { return v_; }
  friend bool operator==(const UseFips&, const UseFips&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("UseFips").field(v_).finish(); }

 private:
  bool v_;
};

class UseDualStack {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::endpoint_config::UseDualStack";
  explicit UseDualStack(bool v) : v_(v) {}
  bool value() const { return v_; }
  friend bool operator==(const UseDualStack&, const UseDualStack&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("UseDualStack").field(v_).finish(); }

 private:
  bool v_;
};

class EndpointUrl {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::endpoint_config::EndpointUrl";
  explicit EndpointUrl(std::string url) : url_(std::move(url)) {}
  std::string_view as_str() const { return url_; }
  friend bool operator==(const EndpointUrl&, const EndpointUrl&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("EndpointUrl").field(url_).finish(); }

 private:
  std::string url_;
};

// Exact words ignoring ASCII case; nothing is trimmed.
[[nodiscard]] base::Result<AccountIdEndpointMode, AccountIdEndpointModeParseError>
parse_account_id_endpoint_mode(std::string_view text);

}  // namespace klt_types::endpoint_config
