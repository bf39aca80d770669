/*
 * Implements the metrics client's operation hooks, sample validation and debug output. A call
 * starts in Client::post_metrics, which passes the handle and input to the frame's send; serialize
 * writes the JSON body, configure sets up signing, and read_output or read_error interprets the
 * response. The member names in serialize are the wire format and are separate from the snake_case
 * labels used for debugging.
 */
#include "blvn_bramble_telemetry_client/client.h"

#include "klt_client_frame/shapes.h"
#include "klt_client_frame/signing.h"
#include "klt_tamber_json/serialize.h"

namespace blvn_bramble_telemetry_client {

namespace {
namespace errors = klt_client_frame::errors;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::Number;
}  // namespace

// The table is a function-local static: built once on the first call, with thread-safe
// initialisation, so the returned reference stays usable after the call.
const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table(
      "blvn_bramble_telemetry_client::endpoint_lib");
  return table;
}

namespace types {
void MetadataEntry::debug_fmt(base::Formatter& f) const {
  f.debug_struct("MetadataEntry").field("key", key).field("value", value).finish();
}
void MetricDatum::debug_fmt(base::Formatter& f) const {
  f.debug_struct("MetricDatum")
      .field("metric_name", metric_name)
      .field("epoch_timestamp", epoch_timestamp)
      .field("unit", unit)
      .field("value", value)
      .field("metadata", metadata)
      .field("passive", passive)
      .finish();
}
// Checks the name before the unit, so a builder lacking both reports only metric_name. The unit is
// required here even though a directly constructed MetricDatum defaults to None.
base::Result<MetricDatum, klt_tamber_types::error::BuildError> MetricDatumBuilder::build() && {
  using klt_tamber_types::error::BuildError;
  if (!metric_name)
    return base::err(BuildError::missing_field(
        "metric_name", "metric_name was not specified but it is required when building MetricDatum"));
  if (!unit)
    return base::err(BuildError::missing_field(
        "unit", "unit was not specified but it is required when building MetricDatum"));
  // Unset optional fields fall back here: a builder given only a name and Count yields timestamp
  // 0, value 0.0, no metadata and passive false. The initialisers follow the declaration order of
  // MetricDatum, so reordering its members means reordering these too.
  return MetricDatum{std::move(*metric_name), epoch_timestamp.value_or(0), std::move(*unit),
                     value.value_or(0.0),     std::move(metadata),         passive.value_or(false)};
}
void PostMetricsInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PostMetricsInput")
      .field("klt_product", klt_product)
      .field("klt_product_version", klt_product_version)
      .field("client_id", client_id)
      .field("metric_data", metric_data)
      .field("os", os)
      .field("os_architecture", os_architecture)
      .field("os_version", os_version)
      .field("parent_product", parent_product)
      .field("parent_product_version", parent_product_version)
      .finish();
}
void PostMetricsOutput::debug_fmt(base::Formatter& f) const {
  // The debug label has a leading underscore that the field name lacks.
  f.debug_struct("PostMetricsOutput").field("_request_id", request_id).finish();
}
}  // namespace types

namespace operation {

// Members are appended to body in the order of the statements below. A batch of one Count sample
// named "a" at timestamp 5 gives a MetricData array of one object holding MetricName "a",
// EpochTimestamp 5, Unit "Count" and its Value, with no Metadata or Passive member.
base::Result<Request, base::BoxError> PostMetrics::serialize(const Input& in) {
  std::string body;
  JsonObjectWriter o(body);
  // Skips an absent value entirely instead of writing null; a present but empty string is still
  // written.
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) o.key(key).string(*v);
  };
  // as_str gives the wire string for a known product and the kept text for an unknown one, so both
  // go out through the same line.
  if (in.klt_product) o.key("KLTProduct").string(in.klt_product->as_str());
  text("KLTProductVersion", in.klt_product_version);
  text("ClientID", in.client_id);
  if (in.metric_data) {
    auto a = o.key("MetricData").start_array();
    for (const auto& d : *in.metric_data) {
      auto m = a.value().start_object();
      m.key("MetricName").string(d.metric_name);
      // The signed form serves every timestamp, positive ones included, because the field is an
      // int64_t.
      m.key("EpochTimestamp").number(Number::neg_int(d.epoch_timestamp));
      m.key("Unit").string(d.unit.as_str());
      m.key("Value").number(Number::float_(d.value));
      if (d.metadata) {
        auto md = m.key("Metadata").start_array();
        for (const auto& e : *d.metadata) {
          auto eo = md.value().start_object();
          if (e.key) eo.key("Key").string(*e.key);
          if (e.value) eo.key("Value").string(*e.value);
          // Writers are finished from the innermost outwards, entry, metadata array, sample, then
          // batch, because JSON brackets must close in nesting order.
          eo.finish();
        }
        md.finish();
      }
      if (d.passive) m.key("Passive").boolean(true);
      m.finish();
    }
    a.finish();
  }
  text("OS", in.os);
  text("OSArchitecture", in.os_architecture);
  text("OSVersion", in.os_version);
  text("ParentProduct", in.parent_product);
  text("ParentProductVersion", in.parent_product_version);
  // The writer appends to body by reference, so it has to finish before body is moved into the
  // request below.
  o.finish();
  return klt_client_frame::shapes::body_request("POST", "/metrics", "application/json", std::move(body));
}

// Never looks at the body or returns an error: the id header is the only thing read. It is copied
// into a string so the output does not depend on the response.
base::Result<PostMetrics::Output, PostMetrics::Error> PostMetrics::read_output(const Response& r) {
  Output out;
  if (auto id = r.headers().request_id()) out.request_id = std::string(*id);
  return out;
}

void PostMetrics::configure(klt_tamber_types::config_bag::Layer& layer,
                            const klt_client_frame::client::Handle& h) {
  klt_client_frame::signing::sign_in_headers(layer, h, Traits::SIGNING_NAME);
}

// A body whose bytes are not available is treated as empty text, leaving the headers as the source
// of error details.
PostMetrics::Error PostMetrics::read_error(const Response& r) {
  return errors::de_json_error<PostMetrics>({}, r.headers(), r.body().bytes().value_or(std::string_view()));
}

}  // namespace operation

base::Task<base::Result<types::PostMetricsOutput, SdkError>> Client::post_metrics(
    types::PostMetricsInput input) const {
  return klt_client_frame::operation::send<operation::PostMetrics, Traits>(handle(), std::move(input));
}

}  // namespace blvn_bramble_telemetry_client
