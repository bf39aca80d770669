#include "blvn_driftquill_client/client.h"

#include <random>

#include "base/log.h"
#include "klt_client_frame/paginator.h"
#include "klt_client_frame/shapes.h"
#include "klt_runtime/invocation_id.h"
#include "klt_tamber_runtime/client/auth/http.h"
#include "klt_types/app_name.h"

namespace blvn_driftquill_client {

namespace {
namespace errors = klt_client_frame::errors;
namespace api = klt_tamber_runtime_api::client;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::Number;

namespace reasons = types::error;
template <class Tag>
constexpr errors::ExceptionKey KEYS[] = {{"message", "message"},
                                         {"reason", "reason", reasons::VARIANTS_OF<Tag>}};

// The four exceptions: only the body's "message" gives their message, never the metadata's.
constexpr errors::ExceptionShape VALIDATION{"ValidationException",
                                            "ValidationError",
                                            KEYS<reasons::ValidationExceptionReasonTag>,
                                            std::nullopt,
                                            "ValidationError [ValidationException]",
                                            true};
constexpr errors::ExceptionShape ACCESS_DENIED{"AccessDeniedException",
                                               "AccessDeniedError",
                                               KEYS<reasons::AccessDeniedExceptionReasonTag>,
                                               std::nullopt,
                                               "AccessDeniedError [AccessDeniedException]",
                                               true};
constexpr errors::ExceptionShape INTERNAL{"InternalServerException",
                                          "InternalServerError",
                                          KEYS<reasons::InternalServerExceptionReasonTag>,
                                          errors::ErrorKind::ServerError,
                                          "InternalServerError [InternalServerException]",
                                          true};
constexpr errors::ExceptionShape THROTTLING{"ThrottlingException",
                                            "ThrottlingError",
                                            KEYS<reasons::ThrottlingExceptionReasonTag>,
                                            errors::ErrorKind::ThrottlingError,
                                            "ThrottlingError [ThrottlingException]",
                                            true};

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }
std::optional<std::string> request_id_of(const Response& r) {
  if (auto id = r.headers().request_id()) return std::string(*id);
  return std::nullopt;
}

Request rpc(std::string_view op, std::string body) {
  auto r = klt_client_frame::shapes::body_request("POST", "/", CONTENT_TYPE, std::move(body));
  r.headers().insert("x-blv-target", "BelvaneDriftquillService." + std::string(op));
  return r;
}

template <class Op>
typename Op::Error read_service_error(const Response& r) {
  return errors::de_json_error<Op>(SERVICE_ERRORS, r.headers(), body_of(r));
}

uint64_t thread_draw() {
  thread_local uint64_t state = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
  return klt_runtime::invocation_id::wyrand(state);
}

}  // namespace

const errors::ExceptionShape SERVICE_ERRORS[4] = {VALIDATION, ACCESS_DENIED, INTERNAL, THROTTLING};
const errors::ExceptionShape operation::GENERATE_COMPLETIONS_ERRORS[4] = {VALIDATION, ACCESS_DENIED,
                                                                          THROTTLING, INTERNAL};

const klt_endpoint_lib::partition::DefaultPartitionResolver& Traits::partitions() {
  static const klt_endpoint_lib::partition::DefaultPartitionResolver table(
      "blvn_driftquill_client::endpoint_lib");
  return table;
}

std::string idempotency_token_from(uint64_t high, uint64_t low) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s(36, '-');
  unsigned group = 0;
  auto take = [&] {
    unsigned __int128 v = (static_cast<unsigned __int128>(high) << 64) | low;
    return static_cast<unsigned>((v >> (4 * group++)) & 0xF);
  };
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (i == 14) {
      s[i] = '4';
      continue;
    }
    unsigned g = take();
    if (i == 19) g |= 0x8;
    s[i] = HEX[g];
  }
  return s;
}

std::string make_idempotency_token() {
  const uint64_t high = thread_draw();
  const uint64_t low = thread_draw();
  return idempotency_token_from(high, low);
}

namespace types {
void ListAvailableProfilesInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListAvailableProfilesInput")
      .field("max_results", max_results)
      .field("next_token", next_token)
      .finish();
}
void ListAvailableProfilesOutput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListAvailableProfilesOutput")
      .field("profiles", profiles)
      .field("next_token", next_token)
      .field("_request_id", request_id)
      .finish();
}
void ListAvailableCustomizationsInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListAvailableCustomizationsInput")
      .field("max_results", max_results)
      .field("next_token", next_token)
      .field("profile_brn", profile_brn)
      .finish();
}
void ListAvailableCustomizationsOutput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ListAvailableCustomizationsOutput")
      .field("customizations", customizations)
      .field("next_token", next_token)
      .field("_request_id", request_id)
      .finish();
}
void SendTelemetryEventInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SendTelemetryEventInput")
      .field("client_token", client_token)
      .field("telemetry_event", telemetry_event)
      .field("opt_out_preference", opt_out_preference)
      .field("user_context", user_context)
      .field("profile_brn", profile_brn)
      .field("model_id", model_id)
      .finish();
}
void SendTelemetryEventOutput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SendTelemetryEventOutput").field("_request_id", request_id).finish();
}
}  // namespace types

namespace operation {

base::Result<Request, base::BoxError> ListAvailableProfiles::serialize(const Input& in) {
  std::string body;
  JsonObjectWriter o(body);
  if (in.max_results) o.key("maxResults").number(Number::neg_int(*in.max_results));
  if (in.next_token) o.key("nextToken").string(*in.next_token);
  o.finish();
  return rpc(NAME, std::move(body));
}

base::Result<Request, base::BoxError> ListAvailableCustomizations::serialize(const Input& in) {
  std::string body;
  JsonObjectWriter o(body);
  if (in.max_results) o.key("maxResults").number(Number::neg_int(*in.max_results));
  if (in.next_token) o.key("nextToken").string(*in.next_token);
  if (in.profile_brn) o.key("profileBrn").string(*in.profile_brn);
  o.finish();
  return rpc(NAME, std::move(body));
}

base::Result<Request, base::BoxError> SendTelemetryEvent::serialize(const Input& in) {
  std::string body;
  JsonObjectWriter o(body);
  // Serialisation runs once per call, before the attempts: every retry carries this token.
  o.key("clientToken").string(in.client_token ? *in.client_token : make_idempotency_token());
  if (in.telemetry_event) {
    auto u = o.key("telemetryEvent").start_object();
    auto r = serde::ser_telemetry_event(u, *in.telemetry_event);
    if (!r) return base::err(base::BoxError(std::move(r.error())));
    u.finish();
  }
  if (in.opt_out_preference) o.key("optOutPreference").string(in.opt_out_preference->as_str());
  if (in.user_context) {
    auto c = o.key("userContext").start_object();
    serde::ser_user_context(c, *in.user_context);
    c.finish();
  }
  if (in.profile_brn) o.key("profileBrn").string(*in.profile_brn);
  if (in.model_id) o.key("modelId").string(*in.model_id);
  o.finish();
  return rpc(NAME, std::move(body));
}

base::Result<ListAvailableProfiles::Output, ListAvailableProfiles::Error> ListAvailableProfiles::read_output(
    const Response& r) {
  auto page = serde::de_profiles_page(body_of(r));
  if (!page) return base::err(Error::unhandled(base::BoxError(std::move(page.error()))));
  return Output{std::move(page->profiles), std::move(page->next_token), request_id_of(r)};
}

base::Result<ListAvailableCustomizations::Output, ListAvailableCustomizations::Error>
ListAvailableCustomizations::read_output(const Response& r) {
  auto page = serde::de_customizations_page(body_of(r));
  if (!page) return base::err(Error::unhandled(base::BoxError(std::move(page.error()))));
  return Output{std::move(page->customizations), std::move(page->next_token), request_id_of(r)};
}

base::Result<SendTelemetryEvent::Output, SendTelemetryEvent::Error> SendTelemetryEvent::read_output(
    const Response& r) {
  return Output{request_id_of(r)};
}

ListAvailableProfiles::Error ListAvailableProfiles::read_error(const Response& r) {
  return read_service_error<ListAvailableProfiles>(r);
}
ListAvailableCustomizations::Error ListAvailableCustomizations::read_error(const Response& r) {
  return read_service_error<ListAvailableCustomizations>(r);
}
SendTelemetryEvent::Error SendTelemetryEvent::read_error(const Response& r) {
  return read_service_error<SendTelemetryEvent>(r);
}

}  // namespace operation

base::Result<Client, klt_client_frame::client::ConstructionError> Client::from_conf(
    klt_client_frame::client::Config conf, api::identity::SharedIdentityResolver token_resolver) {
  auto app_name = conf.app_name;
  auto base_client = ServiceClient::from_conf(std::move(conf));
  if (!base_client) return base::err(std::move(base_client.error()));
  auto handle = std::make_shared<klt_client_frame::client::Handle>(*base_client->handle());
  api::runtime_components::RuntimeComponentsBuilder bearer("bearer_auth");
  bearer.push_auth_scheme(klt_tamber_runtime::client::auth::http::BearerAuthScheme{})
      .set_identity_resolver(api::auth::HTTP_BEARER_AUTH_SCHEME_ID, std::move(token_resolver));
  klt_tamber_types::config_bag::Layer layer{"bearer_auth"};
  // The user agent names the application.
  if (app_name) layer.store_put(klt_types::app_name::AppName(*app_name));
  handle->runtime_plugins = std::move(handle->runtime_plugins)
                                .with_client_plugin(api::runtime_plugin::StaticRuntimePlugin()
                                                        .with_config(std::move(layer).freeze())
                                                        .with_runtime_components(std::move(bearer)));
  return Client(std::shared_ptr<const klt_client_frame::client::Handle>(std::move(handle)));
}

PageStream<operation::ListAvailableProfiles> Client::list_available_profiles(
    types::ListAvailableProfilesInput input) const {
  return klt_client_frame::paginator::paginate<operation::ListAvailableProfiles, Traits>(handle(),
                                                                                         std::move(input));
}

PageStream<operation::ListAvailableCustomizations> Client::list_available_customizations(
    types::ListAvailableCustomizationsInput input) const {
  return klt_client_frame::paginator::paginate<operation::ListAvailableCustomizations, Traits>(
      handle(), std::move(input));
}

base::Task<PageResult<operation::SendTelemetryEvent>> Client::send_telemetry_event(
    types::SendTelemetryEventInput input) const {
  return klt_client_frame::operation::send<operation::SendTelemetryEvent, Traits>(handle(), std::move(input));
}

}  // namespace blvn_driftquill_client
