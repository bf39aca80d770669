#pragma once
// What the token refreshes need of the network, as small interfaces the application fills in once
// at start-up: the OIDC sign-in service (one client per region) and a plain HTTPS poster for the
// social sign-in service and external identity providers. Tests install fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_auth/secret_store.h"

namespace yeb_auth::services {

using secret_store::Secret;

// One CreateToken call: the refresh fills client id, secret, refresh token and grant type; the
// device-code poll the device code; the code exchange the code, redirect and verifier.
struct CreateTokenRequest {
  std::string client_id;
  Secret client_secret{""};
  std::optional<Secret> refresh_token;
  std::string grant_type;
  std::optional<Secret> device_code;
  std::optional<Secret> code;
  std::optional<std::string> redirect_uri;
  std::optional<Secret> code_verifier;
};

struct CreateTokenOutput {
  std::optional<Secret> access_token;
  int32_t expires_in = 0;
  std::optional<Secret> refresh_token;
  std::optional<std::string> request_id;
};

// A failed CreateToken call, in the terms the refresh judges it by.
class CreateTokenError : public base::Error {
 public:
  enum class Kind { Service, Construction, Timeout, Dispatch, Response };
  CreateTokenError(Kind kind, std::string code, std::string text, std::string context,
                   std::optional<std::string> request_id = std::nullopt)
      : kind_(kind),
        code_(std::move(code)),
        text_(std::move(text)),
        context_(std::move(context)),
        request_id_(std::move(request_id)) {}

  Kind kind() const { return kind_; }
  // The service's error name for a service error ("InvalidGrantException", ...), else empty.
  const std::string& code() const { return code_; }
  // The error with its causes and debug form, as logged and reported.
  const std::string& context() const { return context_; }
  const std::optional<std::string>& request_id() const { return request_id_; }

  std::string display() const override { return text_; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("CreateTokenError").field("code", code_).field("text", text_).finish();
  }

 private:
  Kind kind_;
  std::string code_, text_, context_;
  std::optional<std::string> request_id_;
};

struct RegisterClientRequest {
  std::string client_name;
  std::string client_type;
  std::vector<std::string> scopes;
  // Empty lists are left out of the request.
  std::vector<std::string> redirect_uris;
  std::vector<std::string> grant_types;
  std::optional<std::string> issuer_url;
};

struct RegisterClientOutput {
  std::optional<std::string> client_id;
  std::optional<Secret> client_secret;
  // Seconds since the epoch.
  int64_t client_secret_expires_at = 0;
};

struct DeviceAuthorizationRequest {
  std::string client_id;
  Secret client_secret{""};
  std::string start_url;
};

struct DeviceAuthorizationOutput {
  std::optional<Secret> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  int32_t expires_in = 0;
  int32_t interval = 0;
};

// The OIDC sign-in service's three calls; every failure is judged the same way.
class OidcApi {
 public:
  virtual ~OidcApi() = default;
  [[nodiscard]] virtual base::Task<base::Result<CreateTokenOutput, CreateTokenError>> create_token(
      CreateTokenRequest request) const = 0;
  [[nodiscard]] virtual base::Task<base::Result<RegisterClientOutput, CreateTokenError>> register_client(
      RegisterClientRequest request) const = 0;
  [[nodiscard]] virtual base::Task<base::Result<DeviceAuthorizationOutput, CreateTokenError>>
  start_device_authorization(DeviceAuthorizationRequest request) const = 0;
};

// A reply of any status.
struct HttpReply {
  uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
};
// The request was not sent or its reply not received.
struct HttpFailure {
  std::string text;
};

class HttpApi {
 public:
  virtual ~HttpApi() = default;
  // One POST through a client with default settings; headers in the order given.
  [[nodiscard]] virtual base::Task<base::Result<HttpReply, HttpFailure>> post(
      std::string url, std::vector<std::pair<std::string, std::string>> headers, std::string body) const = 0;
  // One GET without headers of its own (a provider's discovery document).
  [[nodiscard]] virtual base::Task<base::Result<HttpReply, HttpFailure>> get(std::string url) const;
};

// Opens a URL in the user's browser; the failure's text says why it could not.
using UrlOpener = std::function<base::Result<void, std::string>(const std::string& url)>;

struct Services {
  // The OIDC client of a region (already checked to be a region name).
  std::function<std::shared_ptr<const OidcApi>(const std::string& region)> oidc;
  std::shared_ptr<const HttpApi> http;
};

// Fills the process-wide services; a later call replaces them (tests install their fakes).
void install(Services services);
// Replaces the system's URL opener (tests put a stand-in browser there); empty restores it.
void install_url_opener(UrlOpener opener);
// Opens `url` with the installed opener, else the system's.
base::Result<void, std::string> open_url(const std::string& url);
// The installed services; members are empty until installed.
Services installed();

}  // namespace yeb_auth::services

namespace yeb_auth::services {

// A region name: lower-case letters and digits in dash-separated runs ("us-east-1"). Anything
// else would become part of the service's host name.
bool is_region_name(std::string_view region);
// Sign-in secrets go only to https:// addresses, or to http:// on this machine's loopback.
bool is_safe_endpoint(std::string_view url);

}  // namespace yeb_auth::services
