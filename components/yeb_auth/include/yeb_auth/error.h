#pragma once
// The sign-in error: every fallible operation of the sign-in library returns it. A variant that wraps
// a lower layer's error shows that error's text unchanged and passes on that error's own cause.
// The service calls are seen through the narrow interfaces of services.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"
#include "yeb_settings/error.h"
#include "yeb_util/error.h"

namespace yeb_auth::services {
class CreateTokenError;
}

namespace yeb_auth::error {

struct ErrorCases {
  struct Io {
    base::IoError io;
  };
  // A record's JSON could not be read or written; `line` 0 when no position is known.
  struct Json {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
  };
  // The keychain's own failure text.
  struct Security {
    std::string text;
  };
  struct StrFromUtf8 {
    std::size_t valid_up_to = 0;
    std::optional<uint8_t> error_len;
  };
  struct DbOpenError {
    yeb_settings::error::DbOpenError inner;
  };
  struct Setting {
    yeb_settings::error::Error inner;
  };
  struct NoToken {};
  // A failed CreateToken call; shared so the error stays cheap to copy.
  struct SdkCreateToken {
    std::shared_ptr<const services::CreateTokenError> inner;
  };
  struct OAuthCustomError {
    std::string text;
  };
  // The HTTP client's failure: the request was not sent, its reply not received or not readable.
  struct HttpClient {
    std::string text;
  };
  // A browser sign-in's redirect carried another state than the one the sign-in sent.
  struct OAuthStateMismatch {
    std::string actual;
    std::string expected;
  };
  struct OAuthTimeout {};
  struct OAuthMissingCode {};
  // Failed RegisterClient and StartDeviceAuthorization calls.
  struct SdkRegisterClient {
    std::shared_ptr<const services::CreateTokenError> inner;
  };
  struct SdkStartDeviceAuthorization {
    std::shared_ptr<const services::CreateTokenError> inner;
  };
  // The OIDC service client's own error (not one of an operation).
  struct Ssooidc {
    std::shared_ptr<const base::Error> inner;
  };
  // A date-time component outside its range: "hour must be in the range 0..=23".
  struct TimeComponentRange {
    std::string name;
    int64_t minimum = 0;
    int64_t maximum = 0;
    std::optional<std::string> condition;
  };
  struct Directories {
    yeb_util::directories::DirectoryError inner;
  };
  // Owned bytes that are not UTF-8, with where decoding failed.
  struct StringFromUtf8 {
    std::string bytes;
    std::size_t valid_up_to = 0;
    std::optional<uint8_t> error_len;
  };
  // The redirect's query could not be read; the text is kept for the debug form only.
  struct OAuthInvalidQueryParams {
    std::string text;
  };
  struct HttpStatus {
    uint16_t code = 0;
  };
  struct SocialAuthProviderDeniedAccess {};
  // The error the identity provider reported.
  struct SocialAuthProviderFailure {
    std::string text;
  };
  struct SocialInvalidInvitationCode {};
  using Variant =
      std::variant<Io, Json, Security, StrFromUtf8, DbOpenError, Setting, NoToken, SdkCreateToken,
                   OAuthCustomError, HttpClient, OAuthStateMismatch, OAuthTimeout, OAuthMissingCode,
                   SdkRegisterClient, SdkStartDeviceAuthorization, Ssooidc, TimeComponentRange, Directories,
                   StringFromUtf8, OAuthInvalidQueryParams, HttpStatus, SocialAuthProviderDeniedAccess,
                   SocialAuthProviderFailure, SocialInvalidInvitationCode>;
};

class Error : public base::Error {
 public:
  using Io = ErrorCases::Io;
  using Json = ErrorCases::Json;
  using Security = ErrorCases::Security;
  using StrFromUtf8 = ErrorCases::StrFromUtf8;
  using DbOpenError = ErrorCases::DbOpenError;
  using Setting = ErrorCases::Setting;
  using NoToken = ErrorCases::NoToken;
  using SdkCreateToken = ErrorCases::SdkCreateToken;
  using OAuthCustomError = ErrorCases::OAuthCustomError;
  using HttpClient = ErrorCases::HttpClient;
  using OAuthStateMismatch = ErrorCases::OAuthStateMismatch;
  using OAuthTimeout = ErrorCases::OAuthTimeout;
  using OAuthMissingCode = ErrorCases::OAuthMissingCode;
  using SdkRegisterClient = ErrorCases::SdkRegisterClient;
  using SdkStartDeviceAuthorization = ErrorCases::SdkStartDeviceAuthorization;
  using Ssooidc = ErrorCases::Ssooidc;
  using TimeComponentRange = ErrorCases::TimeComponentRange;
  using Directories = ErrorCases::Directories;
  using StringFromUtf8 = ErrorCases::StringFromUtf8;
  using OAuthInvalidQueryParams = ErrorCases::OAuthInvalidQueryParams;
  using HttpStatus = ErrorCases::HttpStatus;
  using SocialAuthProviderDeniedAccess = ErrorCases::SocialAuthProviderDeniedAccess;
  using SocialAuthProviderFailure = ErrorCases::SocialAuthProviderFailure;
  using SocialInvalidInvitationCode = ErrorCases::SocialInvalidInvitationCode;

  template <class V>
  requires std::is_constructible_v<ErrorCases::Variant, V&&> Error(V&& v) : v_(std::forward<V>(v)) {}
  Error(base::IoError e) : v_(Io{std::move(e)}) {}
  Error(yeb_settings::error::DbOpenError e) : v_(DbOpenError{std::move(e)}) {}
  Error(yeb_settings::error::Error e) : v_(Setting{std::move(e)}) {}
  Error(yeb_util::directories::DirectoryError e) : v_(Directories{std::move(e)}) {}

  const ErrorCases::Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
  // The text for the user: for a failed service call the error with its causes, else the display text.
  std::string to_verbose_string() const;

 private:
  ErrorCases::Variant v_;
};

template <class T>
using Result = base::Result<T, Error>;

}  // namespace yeb_auth::error
