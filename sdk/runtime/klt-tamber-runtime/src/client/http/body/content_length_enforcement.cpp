/*
 * Checks that a GET response body delivers as many bytes as its Content-Length header announced.
 * The interceptor first leaves a marker in the config bag before transmit; before deserialization
 * it looks for that marker, reads the header and swaps the response body for an Enforcing stream.
 * That stream counts bytes as they pass and compares the total when the inner body ends, so a
 * mismatch surfaces as a read error, not when the headers arrive.
 */
#include "klt_tamber_runtime/client/http/body/content_length_enforcement.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "base/numbers.h"

namespace klt_tamber_runtime::client::http::body::content_length_enforcement {

using klt_tamber_types::SdkBody;
using klt_tamber_types::body::BodyStream;
using klt_tamber_types::body::Chunk;
using klt_tamber_types::body::SizeHint;
using klt_tamber_types::body::TrailersResult;

std::string ContentLengthError::display() const {
  return "Invalid Content-Length: Expected " + std::to_string(expected_) + " bytes but " +
         std::to_string(received_) + " bytes were received";
}

namespace {

class Enforcing final : public BodyStream {
 public:
  Enforcing(SdkBody inner, uint64_t expected) : inner_(std::move(inner)), expected_(expected) {}

  base::Task<Chunk> next() override {
    Chunk c = co_await inner_.next();
    // A transport error passes through as it is; no length error replaces it.
    if (!c) co_return c;
    if (*c) {
      received_ += (*c)->size();
      co_return c;
    }
    // An empty chunk value means the end, the first moment the total is known. With 10 bytes
    // expected and chunks of 4 and 3, both chunks are delivered and this read then fails with 10
    // expected, 7 received.
    if (received_ != expected_) co_return base::err(base::BoxError(ContentLengthError(expected_, received_)));
    co_return c;
  }
  base::Task<TrailersResult> trailers() override { return inner_.trailers(); }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  SizeHint size_hint() const override { return inner_.size_hint(); }
  bool next_ready() const override { return inner_.next_ready(); }

 private:
  SdkBody inner_;
  uint64_t expected_;
  uint64_t received_ = 0;
};

// Statuses whose responses never carry a body, whatever their headers announce (a 304 states the
// length of the representation it did not send).
bool has_no_body(uint16_t status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

SdkBody ContentLengthEnforcingBody::wrap(SdkBody body, uint64_t expected_length) {
  return std::move(body).map_preserve_contents([expected_length](SdkBody inner) {
    return SdkBody::from_stream(std::make_unique<Enforcing>(std::move(inner), expected_length));
  });
}

// Has three outcomes: an empty optional when the header is absent, the number when there is
// exactly one valid value, and an error for repeated or unparsable values. Repeated headers are
// refused even if they agree.
base::Result<std::optional<uint64_t>, base::BoxError> extract_content_length(
    const klt_tamber_runtime_api::http::Headers& headers) {
  auto values = headers.get_all("content-length");
  if (values.empty()) {
    BASE_TRACE(TARGET, "No content length header was set. Will not validate content length");
    return std::optional<uint64_t>();
  }
  if (values.size() > 1) {
    return base::err(
        base::BoxError(base::StringError("Found multiple content length headers. This is invalid")));
  }
  auto n = base::parse_int<uint64_t>(values.front());
  if (!n) return base::err(base::BoxError(std::move(n).error()));
  return std::optional<uint64_t>(*n);
}

base::Result<void, base::BoxError> EnforceContentLengthInterceptor::read_before_transmit(
    const api::interceptors::context::RequestView& ctx, const api::runtime_components::RuntimeComponents&,
    klt_tamber_types::config_bag::ConfigBag& bag) const {
  // The marker restricts the check to GET. A HEAD response, for one, may announce a length while
  // sending no body, and would fail the comparison.
  if (ctx.request().method() == "GET") bag.interceptor_state().store_put(EnableContentLengthEnforcement{});
  return {};
}

base::Result<void, base::BoxError> EnforceContentLengthInterceptor::modify_before_deserialization(
    api::interceptors::context::ResponseViewMut& ctx, const api::runtime_components::RuntimeComponents&,
    klt_tamber_types::config_bag::ConfigBag& bag) const {
  // Without the marker from read_before_transmit the response is left untouched.
  if (bag.load<EnableContentLengthEnforcement>() == nullptr) return {};
  auto& response = ctx.response_mut();
  if (has_no_body(response.status().as_u16())) return {};
  auto length = extract_content_length(response.headers());
  if (!length) {
    BASE_WARN(TARGET,
              "could not parse content length from content-length header. This header will be ignored",
              base::log::Field{"err", length.error()->display()});
    return {};
  }
  // The outer result was fine but held no length, so there is nothing to compare with.
  if (!*length) return {};
  BASE_TRACE(TARGET, "Wrapping response body in content-length enforcement.",
             base::log::f("expected_length", **length));
  // The right side is evaluated first: the old body is moved out and wrapped, then put back in its
  // place.
  response.body() = ContentLengthEnforcingBody::wrap(response.take_body(), **length);
  return {};
}

// The interceptor is registered once, at construction; runtime_components hands out this same
// builder and ignores the one passed in.
EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin()
    : components_(api::runtime_components::RuntimeComponentsBuilder("EnforceContentLength")
                      .with_interceptor(EnforceContentLengthInterceptor{})) {}

api::runtime_plugin::CowBuilder EnforceContentLengthRuntimePlugin::runtime_components(
    const api::runtime_components::RuntimeComponentsBuilder&) const {
  return components_;
}

}  // namespace klt_tamber_runtime::client::http::body::content_length_enforcement
