#include "yeb_auth/error.h"

#include "base/overload.h"
#include "yeb_auth/services.h"

namespace yeb_auth::error {

std::string Error::display() const {
  return std::visit(
      base::Overload{
          [](const Io& e) { return e.io.display(); },
          [](const Json& e) {
            if (e.line == 0) return e.message;
            return e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
          },
          [](const Security& e) { return "Security error: " + e.text; },
          [](const StrFromUtf8& e) {
            if (e.error_len) {
              return "invalid utf-8 sequence of " + std::to_string(*e.error_len) + " bytes from index " +
                     std::to_string(e.valid_up_to);
            }
            return "incomplete utf-8 byte sequence from index " + std::to_string(e.valid_up_to);
          },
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
      },
      v_);
}

std::string Error::to_verbose_string() const {
  if (const auto* e = get<SdkCreateToken>()) return e->inner->context();
  if (const auto* e = get<SdkRegisterClient>()) return e->inner->context();
  if (const auto* e = get<SdkStartDeviceAuthorization>()) return e->inner->context();
  return display();
}

const base::Error* Error::source() const {
  if (const auto* e = get<Io>()) return e->io.source();
  if (const auto* e = get<Setting>()) return e->inner.source();
  if (const auto* e = get<SdkCreateToken>()) return e->inner->source();
  if (const auto* e = get<SdkRegisterClient>()) return e->inner->source();
  if (const auto* e = get<SdkStartDeviceAuthorization>()) return e->inner->source();
  return nullptr;
}

}  // namespace yeb_auth::error
