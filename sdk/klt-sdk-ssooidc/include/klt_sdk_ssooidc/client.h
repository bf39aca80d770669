#pragma once
// The OIDC sign-in service client: RegisterClient, StartDeviceAuthorization and CreateToken, all
// unsigned JSON calls. Build one with `Client::from_conf(Builder()...build())`; each operation is
// called with its input record, or through its fluent builder:
//
//   client.create_token().client_id(id).grant_type("refresh_token").send()
//
// Either way the task yields the output or an SdkError typed for the operation.

#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/fluent.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_sdk_ssooidc/types.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_sdk_ssooidc {

using namespace klt_client_frame::exports;  // Config, Builder, ConstructionError, SdkError, service_error

namespace config::endpoint {
using Params = klt_endpoint_lib::rules::TypedParams<"klt_sdk_ssooidc::config::endpoint::Params">;
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "SSO OIDC";
  static constexpr std::string_view API_ID = "ssooidc";
  static constexpr std::string_view API_VERSION = "1.89.0";
  static constexpr std::string_view RETRY_PARTITION = "ssooidc";
  static constexpr std::string_view SERVICE_LAYER = "KLTSSOOIDCService";
  static constexpr std::string_view SIGNING_NAME = "sso-oauth";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "SSO OIDC";
  static constexpr bool AUTH_AND_ENDPOINT_V2 = true;
  static constexpr std::string_view METRICS_SCOPE = "klt-sdk-ssooidc";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::OIDC_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
namespace op = klt_client_frame::operation;

namespace operation {
struct RegisterClient : op::Shape<RegisterClient, types::RegisterClientInput, types::RegisterClientOutput> {
  static constexpr std::string_view NAME = "RegisterClient";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::register_client::RegisterClientError";
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
struct StartDeviceAuthorization : op::Shape<StartDeviceAuthorization, types::StartDeviceAuthorizationInput,
                                            types::StartDeviceAuthorizationOutput> {
  static constexpr std::string_view NAME = "StartDeviceAuthorization";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::start_device_authorization::StartDeviceAuthorizationError";
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
struct CreateToken : op::Shape<CreateToken, types::CreateTokenInput, types::CreateTokenOutput> {
  static constexpr std::string_view NAME = "CreateToken";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_ssooidc::operation::create_token::CreateTokenError";
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};

namespace register_client::builders {
class RegisterClientFluentBuilder
    : public op::FluentBuilder<RegisterClient, Traits, RegisterClientFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  RegisterClientFluentBuilder& client_name(std::string v) { return set(&Input::client_name, std::move(v)); }
  RegisterClientFluentBuilder& client_type(std::string v) { return set(&Input::client_type, std::move(v)); }
  RegisterClientFluentBuilder& scopes(std::string v) { return add(&Input::scopes, std::move(v)); }
  RegisterClientFluentBuilder& redirect_uris(std::string v) {
    return add(&Input::redirect_uris, std::move(v));
  }
  RegisterClientFluentBuilder& grant_types(std::string v) { return add(&Input::grant_types, std::move(v)); }
  RegisterClientFluentBuilder& issuer_url(std::string v) { return set(&Input::issuer_url, std::move(v)); }
  RegisterClientFluentBuilder& entitled_application_brn(std::string v) {
    return set(&Input::entitled_application_brn, std::move(v));
  }
};
}  // namespace register_client::builders

namespace start_device_authorization::builders {
class StartDeviceAuthorizationFluentBuilder
    : public op::FluentBuilder<StartDeviceAuthorization, Traits, StartDeviceAuthorizationFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  StartDeviceAuthorizationFluentBuilder& client_id(std::string v) {
    return set(&Input::client_id, std::move(v));
  }
  StartDeviceAuthorizationFluentBuilder& client_secret(std::string v) {
    return set(&Input::client_secret, std::move(v));
  }
  StartDeviceAuthorizationFluentBuilder& start_url(std::string v) {
    return set(&Input::start_url, std::move(v));
  }
};
}  // namespace start_device_authorization::builders

namespace create_token::builders {
class CreateTokenFluentBuilder : public op::FluentBuilder<CreateToken, Traits, CreateTokenFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  CreateTokenFluentBuilder& client_id(std::string v) { return set(&Input::client_id, std::move(v)); }
  CreateTokenFluentBuilder& client_secret(std::string v) { return set(&Input::client_secret, std::move(v)); }
  CreateTokenFluentBuilder& grant_type(std::string v) { return set(&Input::grant_type, std::move(v)); }
  CreateTokenFluentBuilder& device_code(std::string v) { return set(&Input::device_code, std::move(v)); }
  CreateTokenFluentBuilder& code(std::string v) { return set(&Input::code, std::move(v)); }
  CreateTokenFluentBuilder& refresh_token(std::string v) { return set(&Input::refresh_token, std::move(v)); }
  CreateTokenFluentBuilder& scope(std::string v) { return add(&Input::scope, std::move(v)); }
  CreateTokenFluentBuilder& redirect_uri(std::string v) { return set(&Input::redirect_uri, std::move(v)); }
  CreateTokenFluentBuilder& code_verifier(std::string v) { return set(&Input::code_verifier, std::move(v)); }
};
}  // namespace create_token::builders
}  // namespace operation

using RegisterClientError = operation::RegisterClient::Error;
using StartDeviceAuthorizationError = operation::StartDeviceAuthorization::Error;
using CreateTokenError = operation::CreateToken::Error;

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

  operation::register_client::builders::RegisterClientFluentBuilder register_client() const {
    return fluent<operation::register_client::builders::RegisterClientFluentBuilder>();
  }
  operation::start_device_authorization::builders::StartDeviceAuthorizationFluentBuilder
  start_device_authorization() const {
    return fluent<operation::start_device_authorization::builders::StartDeviceAuthorizationFluentBuilder>();
  }
  operation::create_token::builders::CreateTokenFluentBuilder create_token() const {
    return fluent<operation::create_token::builders::CreateTokenFluentBuilder>();
  }
};

}  // namespace klt_sdk_ssooidc
