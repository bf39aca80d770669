#pragma once
// Whether endpoints built from the account id are preferred, disabled or required.

#include <string>
#include <string_view>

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

// Exact words ignoring ASCII case; nothing is trimmed.
[[nodiscard]] base::Result<AccountIdEndpointMode, AccountIdEndpointModeParseError>
parse_account_id_endpoint_mode(std::string_view text);

}  // namespace klt_types::endpoint_config
