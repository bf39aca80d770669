#pragma once
// The security-token service client: AssumeRole (signed with SigV4) and AssumeRoleWithWebIdentity
// (unsigned), form-encoded requests and XML answers.

#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_sdk_parvan/types.h"

namespace klt_sdk_parvan {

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
  static constexpr klt_endpoint_lib::rules::RuleSet RULES = klt_endpoint_lib::rules::SECURITY_TOKEN_RULES;
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

using Config = klt_client_frame::client::Config;
using Builder = klt_client_frame::client::Builder;
using ConstructionError = klt_client_frame::client::ConstructionError;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

namespace operation {
struct AssumeRole {
  static constexpr std::string_view NAME = "AssumeRole";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role::AssumeRoleError";
  static constexpr bool SIGNED = true;
  using Input = types::AssumeRoleInput;
  using Output = types::AssumeRoleOutput;
  using Error = klt_client_frame::errors::OperationError<AssumeRole>;
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
  static void configure(klt_tamber_types::config_bag::Layer& layer,
                        const klt_client_frame::client::Handle& h);
};
struct AssumeRoleWithWebIdentity {
  static constexpr std::string_view NAME = "AssumeRoleWithWebIdentity";
  static constexpr std::string_view ERROR_TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityError";
  static constexpr bool SIGNED = false;
  using Input = types::AssumeRoleWithWebIdentityInput;
  using Output = types::AssumeRoleWithWebIdentityOutput;
  using Error = klt_client_frame::errors::OperationError<AssumeRoleWithWebIdentity>;
  static base::Result<Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const Response& r);
  static Error read_error(const Response& r);
};
}  // namespace operation

using AssumeRoleError = operation::AssumeRole::Error;
using AssumeRoleWithWebIdentityError = operation::AssumeRoleWithWebIdentity::Error;
template <class Op>
using SdkError = klt_client_frame::operation::SdkError<Op>;
using klt_client_frame::operation::service_error;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  base::Task<base::Result<types::AssumeRoleOutput, SdkError<operation::AssumeRole>>> assume_role(
      types::AssumeRoleInput input) const;
  base::Task<
      base::Result<types::AssumeRoleWithWebIdentityOutput, SdkError<operation::AssumeRoleWithWebIdentity>>>
  assume_role_with_web_identity(types::AssumeRoleWithWebIdentityInput input) const;
};

}  // namespace klt_sdk_parvan
