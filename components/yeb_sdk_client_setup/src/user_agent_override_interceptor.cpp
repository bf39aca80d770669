/*
 * Sets the user-agent header before signing, either from a model the configuration supplies or
 * from one rebuilt with the application's own entries. The rebuilt path needs the API metadata
 * from the config bag and passes free text through the sanitiser before adding it. Both paths end
 * in the same header check, and an error returns before the request is changed. The wording for
 * connector error kinds, used by the error display template, is defined here too.
 */
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"

#include "klt_runtime/user_agent.h"
#include "klt_types/app_name.h"
#include "yeb_sdk_client_setup/sdk_error_display.h"

namespace yeb_sdk_client_setup {

namespace {
// The metadata check's own character set decides what stays.
bool token_char(unsigned char c) {
  // The range test comes first, so a lone byte of a multi-byte character never reaches the
  // validator.
  return c < 0x80 &&
         klt_runtime::user_agent::validate_metadata(std::string(1, static_cast<char>(c))).has_value();
}
}  // namespace

std::string sanitize_metadata(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (token_char(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // For "é" (0xC3 0xA9) the lead byte writes the hyphen and the loop below skips 0xA9. A stray
    // continuation byte has no lead to absorb it and gets a hyphen of its own.
    out += '-';
    // A multi-byte character is one hyphen: skip its continuation bytes.
    if (c >= 0xC0) {
      while (i + 1 < value.size() && (static_cast<unsigned char>(value[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

void UserAgentOverrideInterceptor::debug_fmt(base::Formatter& f) const {
  f.debug_struct("UserAgentOverrideInterceptor").field("env", env_).finish();
}

klt_tamber_runtime_api::client::interceptors::HookResult UserAgentOverrideInterceptor::modify_before_signing(
    klt_tamber_runtime_api::client::interceptors::context::RequestViewMut& view,
    const klt_tamber_runtime_api::client::interceptors::RuntimeComponents&,
    klt_tamber_types::config_bag::ConfigBag& bag) const {
  namespace ua = klt_runtime::user_agent;
  std::string header;
  // A model the configuration provides is rendered as it is; the one the SDK's own interceptor
  // left in this call's state is rebuilt, so the application's entries are added.
  const auto* given = bag.load<ua::KltUserAgent>();
  // This compares addresses, not contents: a configured model counts as given even if it equals
  // the one in the interceptor state.
  if (given != nullptr && given == bag.interceptor_state().load<ua::KltUserAgent>()) given = nullptr;
  if (given != nullptr) {
    header = given->klt_ua_header();
  } else {
    const auto* api = bag.load<ua::ApiMetadata>();
    if (api == nullptr)
      return base::err(base::BoxError(
          UserAgentOverrideInterceptorError(UserAgentOverrideInterceptorError::Kind::MissingApiMetadata)));
    auto tooling = env_.get("KLT_TOOLING_USER_AGENT");
    auto model = ua::KltUserAgent::new_from_environment(env_, *api);
    // Sanitised values always pass the metadata check.
    model.add_additional_metadata(
        *ua::AdditionalMetadata::new_(sanitize_metadata("Version/" + std::string(APP_VERSION))));
    // The name is optional; without one in the bag the model stays as built.
    if (const auto* app = bag.load<klt_types::app_name::AppName>()) model.set_app_name(*app);
    if (tooling) model.add_additional_metadata(*ua::AdditionalMetadata::new_(sanitize_metadata(*tooling)));
    header = model.klt_ua_header();
  }
  auto value = klt_tamber_runtime_api::http::HeaderValue::from_string(std::move(header));
  if (!value)
    return base::err(base::BoxError(
        UserAgentOverrideInterceptorError(UserAgentOverrideInterceptorError::Kind::InvalidHeaderValue,
                                          base::BoxError(std::move(value.error())))));
  // The value is already validated here, so a failed call leaves the old header in place.
  view.request_mut().headers().insert("user-agent", std::move(*value));
  return {};
}

// The first matching test wins, so an error that is both a timeout and an I/O error reads
// "timeout", shown as "dispatch failure (timeout): ...".
std::string_view sdk_error_display::connector_kind_word(const result::ConnectorError& e) {
  if (e.is_timeout_kind()) return "timeout";
  if (e.is_user_kind()) return "user error";
  if (e.is_io_kind()) return "io error";
  return "other";
}

}  // namespace yeb_sdk_client_setup
