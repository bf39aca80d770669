#pragma once
// The code-assistant service's SigV4-signed client, used inside the browser-based shell: it lists
// the customisations of the signed-in account, page by page.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "blvn_driftquill_client/errors.h"
#include "blvn_driftquill_client/types.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_tamber_async/fn_stream.h"
#include "klt_tamber_types/date_time.h"

namespace blvn_marwick_client {

namespace config::endpoint {
// No endpoint rules: every call goes to the endpoint the client is built with.
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = "blvn_marwick_client::config::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
}  // namespace config::endpoint

struct Traits {
  static constexpr std::string_view SERVICE_NAME = "driftquill";
  static constexpr std::string_view API_ID = "driftquill";
  static constexpr std::string_view API_VERSION = "0.1.10231";
  static constexpr std::string_view RETRY_PARTITION = "driftquill";
  static constexpr std::string_view SERVICE_LAYER = "KLTDriftquillService";
  static constexpr std::string_view SIGNING_NAME = "driftquill";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES{"driftquill", "driftquill-fips",
                                                          klt_endpoint_lib::rules::RuleSetKind::Regional};
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

namespace types {
struct CustomizationStatusTag {
  enum Known {
    Activated,
    Activating,
    ActivationFailed,
    Created,
    Creating,
    CreationFailed,
    Deactivating,
    DeactivationFailed,
    Deleting,
    DeletionFailed,
    Updated,
    UpdateFailed,
    Updating
  };
  static constexpr std::string_view NAMES[] = {
      "Activated", "Activating",     "ActivationFailed", "Created",
      "Creating",  "CreationFailed", "Deactivating",     "DeactivationFailed",
      "Deleting",  "DeletionFailed", "Updated",          "UpdateFailed",
      "Updating"};
  static constexpr std::string_view WIRE[] = {
      "ACTIVATED", "ACTIVATING",      "ACTIVATION_FAILED", "CREATED",
      "CREATING",  "CREATION_FAILED", "DEACTIVATING",      "DEACTIVATION_FAILED",
      "DELETING",  "DELETION_FAILED", "UPDATED",           "UPDATE_FAILED",
      "UPDATING"};
};
using CustomizationStatus = blvn_driftquill_client::types::OpenEnum<CustomizationStatusTag>;
// Any text: a known wire string exactly, else Unknown keeping it.
CustomizationStatus customization_status_from(std::string_view text);

struct CustomizationSummary {
  std::string brn;
  std::optional<int64_t> version;
  std::string customization_name;
  std::optional<std::string> description;
  CustomizationStatus status = CustomizationStatus::unknown("no value was set");
  klt_tamber_types::DateTime updated_at;
  void debug_fmt(base::Formatter& f) const;
};

struct ListCustomizationsInput {
  static constexpr std::string_view TYPE_PATH = "blvn_marwick_client::ListCustomizationsInput";
  std::optional<int32_t> max_results{};
  std::optional<std::string> next_token{};
  void debug_fmt(base::Formatter& f) const;
};
struct ListCustomizationsOutput {
  static constexpr std::string_view TYPE_PATH = "blvn_marwick_client::ListCustomizationsOutput";
  std::vector<CustomizationSummary> customizations{};
  std::optional<std::string> next_token{};
  std::optional<std::string> request_id{};
  void debug_fmt(base::Formatter& f) const;
};
}  // namespace types

namespace operation {
struct ListCustomizations {
  static constexpr std::string_view NAME = "ListCustomizations";
  static constexpr std::string_view ERROR_TYPE_PATH = "blvn_marwick_client::ListCustomizationsError";
  static constexpr bool SIGNED = true;
  using Input = types::ListCustomizationsInput;
  using Output = types::ListCustomizationsOutput;
  using Error = klt_client_frame::errors::OperationError<ListCustomizations>;
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const klt_tamber_runtime_api::http::Response& r);
  static Error read_error(const klt_tamber_runtime_api::http::Response& r);
  static void configure(klt_tamber_types::config_bag::Layer& layer,
                        const klt_client_frame::client::Handle& h);
};
}  // namespace operation

// The error of the service's recommendation operation, which this client never calls; the
// application's handle can hold it.
namespace operation::generate_recommendations {
struct Tag {
  static constexpr std::string_view ERROR_TYPE_PATH =
      "blvn_marwick_client::operation::generate_recommendations::GenerateRecommendationsError";
};
using GenerateRecommendationsError = klt_client_frame::errors::OperationError<Tag>;
// Its exceptions, in variant order: the service's four, throttling before the internal error.
inline const std::span<const klt_client_frame::errors::ExceptionShape> ERRORS =
    blvn_driftquill_client::operation::GENERATE_COMPLETIONS_ERRORS;
}  // namespace operation::generate_recommendations
using GenerateRecommendationsError = operation::generate_recommendations::GenerateRecommendationsError;

using ListCustomizationsError = operation::ListCustomizations::Error;
using SdkError = klt_client_frame::operation::SdkError<operation::ListCustomizations>;
using Page = base::Result<types::ListCustomizationsOutput, SdkError>;
using PageStream = klt_tamber_async::future::pagination_stream::PaginationStream<Page>;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;
  // One page per next(); stops after an error, an absent or empty token, or a repeated one.
  PageStream list_customizations(types::ListCustomizationsInput input = {}) const;
};

}  // namespace blvn_marwick_client
