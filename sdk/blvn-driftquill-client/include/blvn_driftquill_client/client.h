#pragma once
// The code-assistant service's bearer-token client: ListAvailableProfiles and
// ListAvailableCustomizations (each read page by page through a paginator) and SendTelemetryEvent.
// Every call is a JSON POST to "/" naming its operation in "x-blv-target", signed only with the
// bearer token of the resolver the client is built with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/result.h"
#include "blvn_driftquill_client/errors.h"
#include "blvn_driftquill_client/serde.h"
#include "blvn_driftquill_client/types.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_tamber_async/fn_stream.h"
#include "klt_tamber_runtime_api/client/identity.h"

namespace blvn_driftquill_client {

namespace config::endpoint {
// The service has no endpoint rules: every call goes to the endpoint the client is built with.
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::config::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "driftquillruntime";
  static constexpr std::string_view API_ID = "driftquillruntime";
  static constexpr std::string_view API_VERSION = "0.1.10231";
  static constexpr std::string_view RETRY_PARTITION = "driftquillruntime";
  static constexpr std::string_view SERVICE_LAYER = "BelvaneDriftquillService";
  static constexpr std::string_view SIGNING_NAME = "driftquill";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES{"driftquill", "driftquill-fips",
                                                          klt_endpoint_lib::rules::RuleSetKind::Regional};
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

inline constexpr std::string_view CONTENT_TYPE = "application/x-blv-json-1.0";

namespace types {
struct ListAvailableProfilesInput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::ListAvailableProfilesInput";
  std::optional<int32_t> max_results{};
  std::optional<std::string> next_token{};
  void debug_fmt(base::Formatter& f) const;
};
struct ListAvailableProfilesOutput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::ListAvailableProfilesOutput";
  std::vector<Profile> profiles{};
  std::optional<std::string> next_token{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
struct ListAvailableCustomizationsInput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::ListAvailableCustomizationsInput";
  std::optional<int32_t> max_results{};
  std::optional<std::string> next_token{};
  std::optional<std::string> profile_brn{};
  void debug_fmt(base::Formatter& f) const;
};
struct ListAvailableCustomizationsOutput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::ListAvailableCustomizationsOutput";
  std::vector<Customization> customizations{};
  std::optional<std::string> next_token{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
struct SendTelemetryEventInput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::SendTelemetryEventInput";
  std::optional<std::string> client_token{};
  std::optional<TelemetryEvent> telemetry_event{};
  std::optional<OptOutPreference> opt_out_preference{};
  std::optional<UserContext> user_context{};
  std::optional<std::string> profile_brn{};
  std::optional<std::string> model_id{};
  void debug_fmt(base::Formatter& f) const;
};
struct SendTelemetryEventOutput {
  static constexpr std::string_view TYPE_PATH = "blvn_driftquill_client::SendTelemetryEventOutput";
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
}  // namespace types

// The four modelled exceptions every operation of this service names.
extern const klt_client_frame::errors::ExceptionShape SERVICE_ERRORS[4];

namespace operation {
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

#define BLVN_OPERATION(Op, InputT, OutputT)                                                     \
  struct Op {                                                                                   \
    static constexpr std::string_view NAME = #Op;                                               \
    static constexpr std::string_view ERROR_TYPE_PATH = "blvn_driftquill_client::" #Op "Error"; \
    static constexpr bool SIGNED = false;                                                       \
    static constexpr bool BEARER = true;                                                        \
    using Input = types::InputT;                                                                \
    using Output = types::OutputT;                                                              \
    using Error = klt_client_frame::errors::OperationError<Op>;                                 \
    static base::Result<Request, base::BoxError> serialize(const Input& in);                    \
    static base::Result<Output, Error> read_output(const Response& r);                          \
    static Error read_error(const Response& r);                                                 \
  };
BLVN_OPERATION(ListAvailableProfiles, ListAvailableProfilesInput, ListAvailableProfilesOutput)
BLVN_OPERATION(ListAvailableCustomizations, ListAvailableCustomizationsInput,
               ListAvailableCustomizationsOutput)
BLVN_OPERATION(SendTelemetryEvent, SendTelemetryEventInput, SendTelemetryEventOutput)
#undef BLVN_OPERATION
}  // namespace operation

template <class Op>
using SdkError = klt_client_frame::operation::SdkError<Op>;
template <class Op>
using PageResult = base::Result<typename Op::Output, SdkError<Op>>;
template <class Op>
using PageStream = klt_tamber_async::future::pagination_stream::PaginationStream<PageResult<Op>>;

// A fresh idempotency token: the layout of a version-4 UUID from 128 random bits.
std::string make_idempotency_token();
// The token text of two 64-bit halves (high, low).
std::string idempotency_token_from(uint64_t high, uint64_t low);

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;

  // The frame's client with the bearer scheme and `token_resolver` added; no other scheme is
  // offered to any operation.
  [[nodiscard]] static base::Result<Client, klt_client_frame::client::ConstructionError> from_conf(
      klt_client_frame::client::Config conf,
      klt_tamber_runtime_api::client::identity::SharedIdentityResolver token_resolver);

  // One page per next(); the stream ends after an error, an absent or empty token, or a token
  // equal to the one just sent. Dropping the stream stops it.
  PageStream<operation::ListAvailableProfiles> list_available_profiles(
      types::ListAvailableProfilesInput input = {}) const;
  PageStream<operation::ListAvailableCustomizations> list_available_customizations(
      types::ListAvailableCustomizationsInput input) const;
  base::Task<PageResult<operation::SendTelemetryEvent>> send_telemetry_event(
      types::SendTelemetryEventInput input) const;
};

}  // namespace blvn_driftquill_client
