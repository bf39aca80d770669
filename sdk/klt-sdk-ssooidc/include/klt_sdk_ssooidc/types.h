#pragma once
// The inputs and outputs of the sign-in service's three operations. Secrets are kept in the wiped
// string type and print redacted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/secret.h"

namespace klt_sdk_ssooidc::types {

using base::SecretString;
using Text = std::optional<std::string>;
using List = std::optional<std::vector<std::string>>;

struct RegisterClientInput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_ssooidc::operation::register_client::RegisterClientInput";
  Text client_name{};
  Text client_type{};
  List scopes{};
  List redirect_uris{};
  List grant_types{};
  Text issuer_url{};
  Text entitled_application_brn{};
  void debug_fmt(base::Formatter& f) const;
};

struct RegisterClientOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_ssooidc::operation::register_client::RegisterClientOutput";
  Text client_id{};
  std::optional<SecretString> client_secret{};
  int64_t client_id_issued_at = 0;
  int64_t client_secret_expires_at = 0;
  Text authorization_endpoint{};
  Text token_endpoint{};
  Text request_id{};
  void debug_fmt(base::Formatter& f) const;
};

struct StartDeviceAuthorizationInput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_ssooidc::operation::start_device_authorization::StartDeviceAuthorizationInput";
  Text client_id{};
  std::optional<SecretString> client_secret{};
  Text start_url{};
  void debug_fmt(base::Formatter& f) const;
};

struct StartDeviceAuthorizationOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_ssooidc::operation::start_device_authorization::StartDeviceAuthorizationOutput";
  // Whoever holds the device code can poll for the user's token: it is a secret.
  std::optional<SecretString> device_code{};
  Text user_code{};
  Text verification_uri{};
  Text verification_uri_complete{};
  int32_t expires_in = 0;
  int32_t interval = 0;
  Text request_id{};
  void debug_fmt(base::Formatter& f) const;
};

struct CreateTokenInput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_ssooidc::operation::create_token::CreateTokenInput";
  Text client_id{};
  std::optional<SecretString> client_secret{};
  Text grant_type{};
  std::optional<SecretString> device_code{};
  std::optional<SecretString> code{};
  std::optional<SecretString> refresh_token{};
  List scope{};
  Text redirect_uri{};
  std::optional<SecretString> code_verifier{};
  void debug_fmt(base::Formatter& f) const;
};

struct CreateTokenOutput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_ssooidc::operation::create_token::CreateTokenOutput";
  std::optional<SecretString> access_token{};
  Text token_type{};
  int32_t expires_in = 0;
  std::optional<SecretString> refresh_token{};
  std::optional<SecretString> id_token{};
  Text request_id{};
  void debug_fmt(base::Formatter& f) const;
};

// The grant types the system sends.
inline constexpr std::string_view GRANT_REFRESH_TOKEN = "refresh_token";
inline constexpr std::string_view GRANT_DEVICE_CODE = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view GRANT_AUTHORIZATION_CODE = "authorization_code";

}  // namespace klt_sdk_ssooidc::types
