#pragma once
// The OIDC sign-in service client: RegisterClient, StartDeviceAuthorization and CreateToken, all
// unsigned JSON calls. Build one with `Client::from_conf(Builder()...build())`; every operation
// returns a task that yields its output or an SdkError typed for the operation.

#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_sdk_ssooidc/types.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_sdk_ssooidc {

namespace config::endpoint {
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_ssooidc::config::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "SSO OIDC";
  static constexpr std::string_view API_ID = "ssooidc";
  static constexpr std::string_view API_VERSION = "1.89.0";
  static constexpr std::string_view RETRY_PARTITION = "ssooidc";
  static constexpr std::string_view SERVICE_LAYER = "KLTSSOOIDCService";
  static constexpr std::string_view SIGNING_NAME = "sso-oauth";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "SSO OIDC";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::OIDC_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

using Config = klt_client_frame::client::Config;
using Builder = klt_client_frame::client::Builder;
using ConstructionError = klt_client_frame::client::ConstructionError;
using klt_tamber_runtime_api::http::Response;

namespace operation {
struct RegisterClient {
  static constexpr std::string_view NAME = "RegisterClient";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::register_client::RegisterClientError";
  static constexpr bool SIGNED = false;
  using Input = types::RegisterClientInput;
  using Output = types::RegisterClientOutput;
  using Error = klt_client_frame::errors::OperationError<RegisterClient>;
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
struct StartDeviceAuthorization {
  static constexpr std::string_view NAME = "StartDeviceAuthorization";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::start_device_authorization::StartDeviceAuthorizationError";
  static constexpr bool SIGNED = false;
  using Input = types::StartDeviceAuthorizationInput;
  using Output = types::StartDeviceAuthorizationOutput;
  using Error = klt_client_frame::errors::OperationError<StartDeviceAuthorization>;
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
struct CreateToken {
  static constexpr std::string_view NAME = "CreateToken";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::create_token::CreateTokenError";
  static constexpr bool SIGNED = false;
  using Input = types::CreateTokenInput;
  using Output = types::CreateTokenOutput;
  using Error = klt_client_frame::errors::OperationError<CreateToken>;
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
}  // namespace operation

using RegisterClientError = operation::RegisterClient::Error;
using StartDeviceAuthorizationError = operation::StartDeviceAuthorization::Error;
using CreateTokenError = operation::CreateToken::Error;
template <class Op>
using SdkError = klt_client_frame::operation::SdkError<Op>;
using klt_client_frame::operation::service_error;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  base::Task<base::Result<types::RegisterClientOutput, SdkError<operation::RegisterClient>>> register_client(
      types::RegisterClientInput input) const;
  base::Task<
      base::Result<types::StartDeviceAuthorizationOutput, SdkError<operation::StartDeviceAuthorization>>>
  start_device_authorization(types::StartDeviceAuthorizationInput input) const;
  base::Task<base::Result<types::CreateTokenOutput, SdkError<operation::CreateToken>>> create_token(
      types::CreateTokenInput input) const;
};

}  // namespace klt_sdk_ssooidc
