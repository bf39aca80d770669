/*
 * Callers fill a PostMetricsInput, usually with samples finished by MetricDatumBuilder, and hand
 * it to Client::post_metrics. That call goes to the frame's generic send, which is given two
 * compile-time descriptions: Traits for the service's names and endpoint rules, and
 * operation::PostMetrics for turning the input into a request and the response into an output or
 * error. The enumerations reuse the code-assistant client's OpenEnum, so text outside the known
 * set can still be sent.
 */
#pragma once
// The metrics service's client: one operation, PostMetrics, a SigV4-signed JSON POST to
// "/metrics" of a batch of samples and a description of the sending product and machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/result.h"
#include "blvn_driftquill_client/types.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_tamber_types/error/operation.h"

namespace blvn_bramble_telemetry_client {

namespace config::endpoint {
// No endpoint rules: every call goes to the endpoint the client is built with.
struct Params : klt_endpoint_lib::rules::ParamsFields {
  static constexpr std::string_view TYPE_PATH = "blvn_bramble_telemetry_client::config::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
}  // namespace config::endpoint

// Constants the shared client frame takes as a template argument, both through ServiceClient and
// through send. Nothing here is per-instance state.
struct Traits {
  static constexpr std::string_view SERVICE_NAME = "brambletelemetry";
  static constexpr std::string_view API_ID = "brambletelemetry";
  static constexpr std::string_view API_VERSION = "1.0.0";
  static constexpr std::string_view RETRY_PARTITION = "brambletelemetry";
  static constexpr std::string_view SERVICE_LAYER = "BrambleTelemetryService";
  // PostMetrics::configure passes this name to the signer. SigV4 puts the service name into the
  // signed scope, so changing it changes every signature the service has to verify.
  static constexpr std::string_view SIGNING_NAME = "execute-api";
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
  static constexpr klt_endpoint_lib::rules::RuleSet RULES{"telemetry", "telemetry-fips",
                                                          klt_endpoint_lib::rules::RuleSetKind::Regional};
  using Params = config::endpoint::Params;
  static const klt_endpoint_lib::partition::DefaultPartitionResolver& partitions();
};

namespace types {
using blvn_driftquill_client::types::OpenEnum;

// The name and the wire string differ: debug output shows DriftquillForTerminal, while the JSON
// carries "Driftquill for Terminal" with spaces.
struct KltProductTag {
  enum Known { DriftquillForTerminal };
  static constexpr std::string_view NAMES[] = {"DriftquillForTerminal"};
  static constexpr std::string_view WIRE[] = {"Driftquill for Terminal"};
};
using KltProduct = OpenEnum<KltProductTag>;

// None is a unit of its own, sent as the text "None"; it does not leave the Unit member out.
struct UnitTag {
  enum Known { Bytes, Count, Milliseconds, None, Percent };
  static constexpr std::string_view NAMES[] = {"Bytes", "Count", "Milliseconds", "None", "Percent"};
  static constexpr std::string_view WIRE[] = {"Bytes", "Count", "Milliseconds", "None", "Percent"};
};
using Unit = OpenEnum<UnitTag>;

// Key and value are optional independently, and serialize leaves out whichever is absent, so an
// entry with neither becomes an empty JSON object.
struct MetadataEntry {
  std::optional<std::string> key;
  std::optional<std::string> value;
  void debug_fmt(base::Formatter& f) const;
};

// One sample. Name, timestamp, unit and value are written for every sample, so a timestamp left at
// its default goes out as 0 instead of being omitted.
struct MetricDatum {
  std::string metric_name;
  int64_t epoch_timestamp = 0;
  Unit unit = UnitTag::None;
  double value = 0;
  std::optional<std::vector<MetadataEntry>> metadata;
  // Written only when true; on the wire, false looks the same as a member that was never set.
  bool passive = false;
  void debug_fmt(base::Formatter& f) const;
};

// Holds every field as an optional so that build() can tell a field that was not set from one set
// to its default.
class MetricDatumBuilder {
 public:
  std::optional<std::string> metric_name;
  std::optional<int64_t> epoch_timestamp;
  std::optional<Unit> unit;
  std::optional<double> value;
  std::optional<std::vector<MetadataEntry>> metadata;
  std::optional<bool> passive;
  // Callable only on an rvalue, as in std::move(b).build(), because it moves the strings and
  // metadata out of the builder.
  [[nodiscard]] base::Result<MetricDatum, klt_tamber_types::error::BuildError> build() &&;
};

// An absent field leaves its JSON member out. For metric_data, absent and empty differ: an empty
// vector is still written as an empty array.
struct PostMetricsInput {
  static constexpr std::string_view TYPE_PATH = "blvn_bramble_telemetry_client::PostMetricsInput";
  std::optional<KltProduct> klt_product;
  std::optional<std::string> klt_product_version;
  std::optional<std::string> client_id;
  std::optional<std::vector<MetricDatum>> metric_data;
  std::optional<std::string> os;
  std::optional<std::string> os_architecture;
  std::optional<std::string> os_version;
  std::optional<std::string> parent_product;
  std::optional<std::string> parent_product_version;
  void debug_fmt(base::Formatter& f) const;
};
struct PostMetricsOutput {
  static constexpr std::string_view TYPE_PATH = "blvn_bramble_telemetry_client::PostMetricsOutput";
  // Comes from the response headers, not the body, and stays absent when they carry no id.
  std::optional<std::string> request_id;
  void debug_fmt(base::Formatter& f) const;
};
}  // namespace types

namespace operation {
// A set of static hooks passed to send as a template argument; it has no data members, so
// everything a call needs arrives through the parameters.
struct PostMetrics {
  static constexpr std::string_view NAME = "PostMetrics";
  static constexpr std::string_view ERROR_TYPE_PATH = "blvn_bramble_telemetry_client::PostMetricsError";
  static constexpr bool SIGNED = true;
  using Input = types::PostMetricsInput;
  using Output = types::PostMetricsOutput;
  // No modelled errors: always Unhandled, with the code and message read from the response.
  using Error = klt_client_frame::errors::OperationError<PostMetrics>;
  static base::Result<klt_tamber_runtime_api::http::Request, base::BoxError> serialize(const Input& in);
  static base::Result<Output, Error> read_output(const klt_tamber_runtime_api::http::Response& r);
  static Error read_error(const klt_tamber_runtime_api::http::Response& r);
  // SigV4 in the headers, with the client's signing region and "execute-api".
  static void configure(klt_tamber_types::config_bag::Layer& layer,
                        const klt_client_frame::client::Handle& h);
};
}  // namespace operation

using PostMetricsError = operation::PostMetrics::Error;
using SdkError = klt_client_frame::operation::SdkError<operation::PostMetrics>;

class Client : public klt_client_frame::client::ServiceClient<Traits, Client> {
 public:
  using ServiceClient::ServiceClient;
  // Takes the input by value: a caller finished with a large batch can move it in and avoid
  // copying the samples.
  base::Task<base::Result<types::PostMetricsOutput, SdkError>> post_metrics(
      types::PostMetricsInput input) const;
};

}  // namespace blvn_bramble_telemetry_client
