#pragma once
// The security-token service client: AssumeRole (signed with SigV4) and AssumeRoleWithWebIdentity
// (unsigned), form-encoded requests and XML answers.

#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/fluent.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_sdk_parvan/types.h"

namespace klt_sdk_parvan {

using namespace klt_client_frame::exports;  // Config, Builder, ConstructionError, SdkError, service_error
namespace op = klt_client_frame::operation;

namespace config::endpoint {
// The operations never ask for the global endpoint; the flag shows, false, in the Debug text.
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_parvan::config::endpoint::Params";
  Params() { use_global_endpoint = false; }
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "PARVAN";
  static constexpr std::string_view API_ID = "parvan";
  static constexpr std::string_view API_VERSION = "1.88.0";
  static constexpr std::string_view RETRY_PARTITION = "parvan";
  static constexpr std::string_view SERVICE_LAYER = "KLTSecurityTokenServiceV20110615";
  static constexpr std::string_view SIGNING_NAME = "parvan";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "PARVAN";
  static constexpr bool AUTH_AND_ENDPOINT_V2 = true;
  static constexpr std::string_view METRICS_SCOPE = "klt-sdk-parvan";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::SECURITY_TOKEN_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

namespace operation {
struct AssumeRole : op::Shape<AssumeRole, types::AssumeRoleInput, types::AssumeRoleOutput, true> {
  static constexpr std::string_view NAME = "AssumeRole";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role::AssumeRoleError";
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
  static void configure(klt_tamber_types::config_bag::Layer& layer,
                        const klt_client_frame::client::Handle& h);
};
struct AssumeRoleWithWebIdentity : op::Shape<AssumeRoleWithWebIdentity, types::AssumeRoleWithWebIdentityInput,
                                             types::AssumeRoleWithWebIdentityOutput> {
  static constexpr std::string_view NAME = "AssumeRoleWithWebIdentity";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityError";
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};

namespace assume_role::builders {
class AssumeRoleFluentBuilder : public op::FluentBuilder<AssumeRole, Traits, AssumeRoleFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  AssumeRoleFluentBuilder& role_brn(std::string v) { return set(&Input::role_brn, std::move(v)); }
  AssumeRoleFluentBuilder& role_session_name(std::string v) {
    return set(&Input::role_session_name, std::move(v));
  }
  AssumeRoleFluentBuilder& policy(std::string v) { return set(&Input::policy, std::move(v)); }
  AssumeRoleFluentBuilder& duration_seconds(int32_t v) {
    return put(&Input::duration_seconds, std::optional<int32_t>(v));
  }
  AssumeRoleFluentBuilder& external_id(std::string v) { return set(&Input::external_id, std::move(v)); }
  AssumeRoleFluentBuilder& serial_number(std::string v) { return set(&Input::serial_number, std::move(v)); }
  AssumeRoleFluentBuilder& token_code(std::string v) { return set(&Input::token_code, std::move(v)); }
  AssumeRoleFluentBuilder& source_identity(std::string v) {
    return set(&Input::source_identity, std::move(v));
  }
  AssumeRoleFluentBuilder& transitive_tag_keys(std::string v) {
    return add(&Input::transitive_tag_keys, std::move(v));
  }
};
}  // namespace assume_role::builders

namespace assume_role_with_web_identity::builders {
class AssumeRoleWithWebIdentityFluentBuilder
    : public op::FluentBuilder<AssumeRoleWithWebIdentity, Traits, AssumeRoleWithWebIdentityFluentBuilder> {
 public:
  using FluentBuilder::FluentBuilder;
  AssumeRoleWithWebIdentityFluentBuilder& role_brn(std::string v) {
    return set(&Input::role_brn, std::move(v));
  }
  AssumeRoleWithWebIdentityFluentBuilder& role_session_name(std::string v) {
    return set(&Input::role_session_name, std::move(v));
  }
  AssumeRoleWithWebIdentityFluentBuilder& web_identity_token(std::string v) {
    return set(&Input::web_identity_token, std::move(v));
  }
  AssumeRoleWithWebIdentityFluentBuilder& provider_id(std::string v) {
    return set(&Input::provider_id, std::move(v));
  }
  AssumeRoleWithWebIdentityFluentBuilder& policy(std::string v) { return set(&Input::policy, std::move(v)); }
  AssumeRoleWithWebIdentityFluentBuilder& duration_seconds(int32_t v) {
    return put(&Input::duration_seconds, std::optional<int32_t>(v));
  }
};
}  // namespace assume_role_with_web_identity::builders
}  // namespace operation

using AssumeRoleError = operation::AssumeRole::Error;
using AssumeRoleWithWebIdentityError = operation::AssumeRoleWithWebIdentity::Error;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  base::Task<base::Result<types::AssumeRoleOutput, SdkError<operation::AssumeRole>>> assume_role(
      types::AssumeRoleInput input) const;
  base::Task<
      base::Result<types::AssumeRoleWithWebIdentityOutput, SdkError<operation::AssumeRoleWithWebIdentity>>>
  assume_role_with_web_identity(types::AssumeRoleWithWebIdentityInput input) const;
  operation::assume_role::builders::AssumeRoleFluentBuilder assume_role() const {
    return fluent<operation::assume_role::builders::AssumeRoleFluentBuilder>();
  }
  operation::assume_role_with_web_identity::builders::AssumeRoleWithWebIdentityFluentBuilder
  assume_role_with_web_identity() const {
    return fluent<
        operation::assume_role_with_web_identity::builders::AssumeRoleWithWebIdentityFluentBuilder>();
  }
};

}  // namespace klt_sdk_parvan
