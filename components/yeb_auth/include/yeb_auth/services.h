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
#include "base/secret.h"
#include "klt_sdk_ssooidc/types.h"
#include "yeb_auth/secret_store.h"

namespace yeb_auth::services {

using secret_store::Secret;

// The sign-in service's calls take and give its client's own records. The refresh fills client id,
// secret, refresh token and grant type of a CreateToken call; the device-code poll the device code;
// the code exchange the code, redirect and verifier.
using klt_sdk_ssooidc::types::CreateTokenInput;
using klt_sdk_ssooidc::types::CreateTokenOutput;
using klt_sdk_ssooidc::types::RegisterClientInput;
using klt_sdk_ssooidc::types::RegisterClientOutput;
using klt_sdk_ssooidc::types::StartDeviceAuthorizationInput;
using klt_sdk_ssooidc::types::StartDeviceAuthorizationOutput;

// The client carries secrets in its own type; the store in ours.
inline base::SecretString wire_secret(const Secret& s) { return base::SecretString(s.expose()); }
inline std::optional<Secret> stored_secret(const std::optional<base::SecretString>& s) {
  if (!s) return std::nullopt;
  return Secret(s->expose_secret());
}

// A failed call of the sign-in service, in the terms the refresh judges it by.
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

// The OIDC sign-in service's three calls; every failure is judged the same way.
class OidcApi {
 public:
  virtual ~OidcApi() = default;
  [[nodiscard]] virtual base::Task<base::Result<CreateTokenOutput, CreateTokenError>> create_token(
      CreateTokenInput request) const = 0;
  [[nodiscard]] virtual base::Task<base::Result<RegisterClientOutput, CreateTokenError>> register_client(
      RegisterClientInput request) const = 0;
  [[nodiscard]] virtual base::Task<base::Result<StartDeviceAuthorizationOutput, CreateTokenError>>
  start_device_authorization(StartDeviceAuthorizationInput request) const = 0;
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
