#include "yeb_auth/error.h"

#include "base/overload.h"
#include "klt_tamber_types/error/display.h"
#include "wire.h"
#include "yeb_auth/services.h"

namespace yeb_auth::error {

namespace {

std::string utf8_failure(std::size_t valid_up_to, std::optional<uint8_t> error_len) {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

}  // namespace

std::string Error::display() const {
  return std::visit(
      base::Overload{
          [](const Io& e) { return e.io.display(); },
          [](const Json& e) {
            if (e.line == 0) return e.message;
            return e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
          },
          [](const Security& e) { return "Security error: " + e.text; },
          [](const StrFromUtf8& e) { return utf8_failure(e.valid_up_to, e.error_len); },
          [](const DbOpenError& e) { return e.inner.display(); },
          [](const Setting& e) { return e.inner.display(); },
          [](const NoToken&) { return std::string("No token"); },
          [](const SdkCreateToken& e) { return e.inner->display(); },
          [](const OAuthCustomError& e) { return "OAuth error: " + e.text; },
          [](const HttpClient& e) { return e.text; },
          [](const OAuthStateMismatch& e) {
            return "OAuth state mismatch. Actual: " + e.actual + " | Expected: " + e.expected;
          },
          [](const OAuthTimeout&) { return std::string("Timeout waiting for authentication to complete"); },
          [](const OAuthMissingCode&) { return std::string("No code received on redirect"); },
          [](const SdkRegisterClient& e) { return e.inner->display(); },
          [](const SdkStartDeviceAuthorization& e) { return e.inner->display(); },
          [](const Ssooidc& e) { return e.inner->display(); },
          [](const TimeComponentRange& e) {
            std::string text = e.name + " must be in the range " + std::to_string(e.minimum) +
                               "..=" + std::to_string(e.maximum);
            if (e.condition) text += " " + *e.condition;
            return text;
          },
          [](const Directories& e) { return e.inner.display(); },
          [](const StringFromUtf8& e) { return utf8_failure(e.valid_up_to, e.error_len); },
          [](const OAuthInvalidQueryParams&) { return std::string("OAuth invalid query parameters"); },
          [](const HttpStatus& e) { return "HTTP error: " + wire::status_text(e.code); },
          [](const SocialAuthProviderDeniedAccess&) {
            return std::string(
                "Authentication failed: The identity provider denied access. Please ensure you grant all "
                "required permissions.");
          },
          [](const SocialAuthProviderFailure& e) {
            return "Authentication failed: The identity provider reported an error: " + e.text;
          },
          [](const SocialInvalidInvitationCode&) {
            return std::string("Invalid access code. Please check your invitation code and try again.");
          },
      },
      v_);
}

void Error::debug_fmt(base::Formatter& f) const {
  std::visit(
      base::Overload{
          [&](const Io& e) { f.debug_tuple("Io").field(e.io).finish(); },
          [&](const Json&) { f.debug_tuple("Json").field(display()).finish(); },
          [&](const Security& e) { f.debug_tuple("Security").field(e.text).finish(); },
          [&](const StrFromUtf8&) { f.debug_tuple("StrFromUtf8").field(display()).finish(); },
          [&](const DbOpenError& e) { f.debug_tuple("DbOpenError").field(e.inner).finish(); },
          [&](const Setting& e) { f.debug_tuple("Setting").field(e.inner).finish(); },
          [&](const NoToken&) { f.write("NoToken"); },
          [&](const SdkCreateToken& e) { f.debug_tuple("SdkCreateToken").field(*e.inner).finish(); },
          [&](const OAuthCustomError& e) { f.debug_tuple("OAuthCustomError").field(e.text).finish(); },
          [&](const HttpClient& e) { f.debug_tuple("HttpClient").field(e.text).finish(); },
          [&](const OAuthStateMismatch& e) {
            f.debug_struct("OAuthStateMismatch")
                .field("actual", e.actual)
                .field("expected", e.expected)
                .finish();
          },
          [&](const OAuthTimeout&) { f.write("OAuthTimeout"); },
          [&](const OAuthMissingCode&) { f.write("OAuthMissingCode"); },
          [&](const SdkRegisterClient& e) { f.debug_tuple("SdkRegisterClient").field(*e.inner).finish(); },
          [&](const SdkStartDeviceAuthorization& e) {
            f.debug_tuple("SdkStartDeviceAuthorization").field(*e.inner).finish();
          },
          [&](const Ssooidc& e) { f.debug_tuple("Ssooidc").field(*e.inner).finish(); },
          [&](const TimeComponentRange& e) {
            f.debug_struct("TimeComponentRange")
                .field("name", e.name)
                .field("minimum", e.minimum)
                .field("maximum", e.maximum)
                .field("condition", e.condition)
                .finish();
          },
          [&](const Directories& e) { f.debug_tuple("Directories").field(e.inner).finish(); },
          [&](const StringFromUtf8&) { f.debug_tuple("StringFromUtf8").field(display()).finish(); },
          [&](const OAuthInvalidQueryParams& e) {
            f.debug_tuple("OAuthInvalidQueryParams").field(e.text).finish();
          },
          [&](const HttpStatus& e) { f.debug_tuple("HttpStatus").field(e.code).finish(); },
          [&](const SocialAuthProviderDeniedAccess&) { f.write("SocialAuthProviderDeniedAccess"); },
          [&](const SocialAuthProviderFailure& e) {
            f.debug_tuple("SocialAuthProviderFailure").field(e.text).finish();
          },
          [&](const SocialInvalidInvitationCode&) { f.write("SocialInvalidInvitationCode"); },
      },
      v_);
}

std::string Error::to_verbose_string() const {
  if (const auto* e = get<Ssooidc>()) {
    return klt_tamber_types::error::DisplayErrorContext(*e->inner).display();
  }
  if (const auto* e = get<SdkCreateToken>()) return e->inner->context();
  if (const auto* e = get<SdkRegisterClient>()) return e->inner->context();
  if (const auto* e = get<SdkStartDeviceAuthorization>()) return e->inner->context();
  return display();
}

const base::Error* Error::source() const {
  if (const auto* e = get<Io>()) return e->io.source();
  if (const auto* e = get<Setting>()) return e->inner.source();
  if (const auto* e = get<Directories>()) return e->inner.source();
  if (const auto* e = get<Ssooidc>()) return e->inner->source();
  if (const auto* e = get<SdkCreateToken>()) return e->inner->source();
  if (const auto* e = get<SdkRegisterClient>()) return e->inner->source();
  if (const auto* e = get<SdkStartDeviceAuthorization>()) return e->inner->source();
  return nullptr;
}

}  // namespace yeb_auth::error
