#pragma once
// The SSO portal client: GetRoleCredentials turns an SSO access token into role credentials.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "base/secret.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/fluent.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"

namespace klt_sdk_sso {

using namespace klt_client_frame::exports;  // Config, Builder, ConstructionError, SdkError, service_error
namespace op = klt_client_frame::operation;

namespace types {
struct GetRoleCredentialsInput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_sso::operation::get_role_credentials::GetRoleCredentialsInput";
  std::optional<std::string> role_name{};
  std::optional<std::string> account_id{};
  std::optional<base::SecretString> access_token{};
  void debug_fmt(base::Formatter& f) const;
};
struct RoleCredentials {
  std::optional<std::string> access_key_id{};
  std::optional<base::SecretString> secret_access_key{};
  std::optional<base::SecretString> session_token{};
  // Milliseconds since the epoch.
  int64_t expiration = 0;
  void debug_fmt(base::Formatter& f) const;
};
struct GetRoleCredentialsOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_sso::operation::get_role_credentials::GetRoleCredentialsOutput";
  std::optional<RoleCredentials> role_credentials{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
}  // namespace types

namespace config::endpoint {
using Params = klt_endpoint_lib::rules::TypedParams<"klt_sdk_sso::config::endpoint::Params">;
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "SSO";
  static constexpr std::string_view API_ID = "sso";
  static constexpr std::string_view API_VERSION = "1.86.0";
  static constexpr std::string_view RETRY_PARTITION = "sso";
  static constexpr std::string_view SERVICE_LAYER = "MivoPortalService";
  static constexpr std::string_view SIGNING_NAME = "kltssoportal";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "SSO";
  static constexpr bool AUTH_AND_ENDPOINT_V2 = true;
  static constexpr std::string_view METRICS_SCOPE = "klt-sdk-sso";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::SSO_PORTAL_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

namespace operation {
struct GetRoleCredentials
    : op::Shape<GetRoleCredentials, types::GetRoleCredentialsInput, types::GetRoleCredentialsOutput> {
  static constexpr std::string_view NAME = "GetRoleCredentials";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_sso::operation::get_role_credentials::GetRoleCredentialsError";
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const klt_tamber_runtime_api::http::Response& r);
  static Error read_error(const klt_tamber_runtime_api::http::Response& r);
};

namespace get_role_credentials::builders {
class GetRoleCredentialsFluentBuilder
    : public op::FluentBuilder<GetRoleCredentials, Traits, GetRoleCredentialsFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  GetRoleCredentialsFluentBuilder& role_name(std::string v) { return set(&Input::role_name, std::move(v)); }
  GetRoleCredentialsFluentBuilder& account_id(std::string v) { return set(&Input::account_id, std::move(v)); }
  GetRoleCredentialsFluentBuilder& access_token(std::string v) {
    return set(&Input::access_token, std::move(v));
  }
};
}  // namespace get_role_credentials::builders
}  // namespace operation

using GetRoleCredentialsError = operation::GetRoleCredentials::Error;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  base::Task<base::Result<types::GetRoleCredentialsOutput, SdkError<operation::GetRoleCredentials>>>
  get_role_credentials(types::GetRoleCredentialsInput input) const;
  operation::get_role_credentials::builders::GetRoleCredentialsFluentBuilder get_role_credentials() const {
    return fluent<operation::get_role_credentials::builders::GetRoleCredentialsFluentBuilder>();
  }
};

}  // namespace klt_sdk_sso
