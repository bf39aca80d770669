#pragma once
// The identity-pool client: GetId and GetCredentialsForIdentity, JSON calls dispatched by target
// header. It has no environment endpoint override: its caller sets the endpoint URL.

#include <map>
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
#include "klt_tamber_types/date_time.h"

namespace klt_sdk_sagaroidentity {

using namespace klt_client_frame::exports;  // Config, Builder, ConstructionError, SdkError, service_error
namespace op = klt_client_frame::operation;

namespace types {
// Provider name to the provider's token; the tokens are secrets.
using Logins = std::map<std::string, base::SecretString>;

struct GetIdInput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_sagaroidentity::operation::get_id::GetIdInput";
  std::optional<std::string> account_id{};
  std::optional<std::string> identity_pool_id{};
  std::optional<Logins> logins{};
  void debug_fmt(base::Formatter& f) const;
};
struct GetIdOutput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_sagaroidentity::operation::get_id::GetIdOutput";
  std::optional<std::string> identity_id{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
struct GetCredentialsForIdentityInput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_sagaroidentity::operation::get_credentials_for_identity::GetCredentialsForIdentityInput";
  std::optional<std::string> identity_id{};
  std::optional<Logins> logins{};
  std::optional<std::string> custom_role_brn{};
  void debug_fmt(base::Formatter& f) const;
};
struct Credentials {
  std::optional<std::string> access_key_id{};
  std::optional<base::SecretString> secret_key{};
  std::optional<base::SecretString> session_token{};
  std::optional<klt_tamber_types::DateTime> expiration{};
  void debug_fmt(base::Formatter& f) const;
};
struct GetCredentialsForIdentityOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_sagaroidentity::operation::get_credentials_for_identity::GetCredentialsForIdentityOutput";
  std::optional<std::string> identity_id{};
  std::optional<Credentials> credentials{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
}  // namespace types

namespace config::endpoint {
using Params = klt_endpoint_lib::rules::TypedParams<"klt_sdk_sagaroidentity::config::endpoint::Params">;
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "Sagaro Identity";
  static constexpr std::string_view API_ID = "sagaroidentity";
  static constexpr std::string_view API_VERSION = "1.88.0";
  static constexpr std::string_view RETRY_PARTITION = "sagaroidentity";
  static constexpr std::string_view SERVICE_LAYER = "KLTSagaroIdentityService";
  static constexpr std::string_view SIGNING_NAME = "sagaro-identity";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
  static constexpr bool AUTH_AND_ENDPOINT_V2 = true;
  static constexpr std::string_view METRICS_SCOPE = "klt-sdk-sagaroidentity";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::IDENTITY_POOL_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

namespace operation {
struct GetId : op::Shape<GetId, types::GetIdInput, types::GetIdOutput> {
  static constexpr std::string_view NAME = "GetId";
  static constexpr std::string_view ERROR_TYPE_PATH = "klt_sdk_sagaroidentity::operation::get_id::GetIdError";
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const klt_tamber_runtime_api::http::Response& r);
  static Error read_error(const klt_tamber_runtime_api::http::Response& r);
};
struct GetCredentialsForIdentity : op::Shape<GetCredentialsForIdentity, types::GetCredentialsForIdentityInput,
                                             types::GetCredentialsForIdentityOutput> {
  static constexpr std::string_view NAME = "GetCredentialsForIdentity";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_sagaroidentity::operation::get_credentials_for_identity::GetCredentialsForIdentityError";
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const klt_tamber_runtime_api::http::Response& r);
  static Error read_error(const klt_tamber_runtime_api::http::Response& r);
};

namespace get_id::builders {
class GetIdFluentBuilder : public op::FluentBuilder<GetId, Traits, GetIdFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  GetIdFluentBuilder& account_id(std::string v) { return set(&Input::account_id, std::move(v)); }
  GetIdFluentBuilder& identity_pool_id(std::string v) { return set(&Input::identity_pool_id, std::move(v)); }
  GetIdFluentBuilder& set_logins(std::optional<types::Logins> v) { return put(&Input::logins, std::move(v)); }
};
}  // namespace get_id::builders

namespace get_credentials_for_identity::builders {
class GetCredentialsForIdentityFluentBuilder
    : public op::FluentBuilder<GetCredentialsForIdentity, Traits, GetCredentialsForIdentityFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  GetCredentialsForIdentityFluentBuilder& identity_id(std::string v) {
    return set(&Input::identity_id, std::move(v));
  }
  GetCredentialsForIdentityFluentBuilder& set_logins(std::optional<types::Logins> v) {
    return put(&Input::logins, std::move(v));
  }
  GetCredentialsForIdentityFluentBuilder& custom_role_brn(std::string v) {
    return set(&Input::custom_role_brn, std::move(v));
  }
};
}  // namespace get_credentials_for_identity::builders
}  // namespace operation

using GetIdError = operation::GetId::Error;
using GetCredentialsForIdentityError = operation::GetCredentialsForIdentity::Error;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  base::Task<base::Result<types::GetIdOutput, SdkError<operation::GetId>>> get_id(
      types::GetIdInput input) const;
  base::Task<
      base::Result<types::GetCredentialsForIdentityOutput, SdkError<operation::GetCredentialsForIdentity>>>
  get_credentials_for_identity(types::GetCredentialsForIdentityInput input) const;
  operation::get_id::builders::GetIdFluentBuilder get_id() const {
    return fluent<operation::get_id::builders::GetIdFluentBuilder>();
  }
  operation::get_credentials_for_identity::builders::GetCredentialsForIdentityFluentBuilder
  get_credentials_for_identity() const {
    return fluent<
        operation::get_credentials_for_identity::builders::GetCredentialsForIdentityFluentBuilder>();
  }
};

}  // namespace klt_sdk_sagaroidentity
