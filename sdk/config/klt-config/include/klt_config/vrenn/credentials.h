#pragma once
// Credentials of the role attached to the virtual machine, from the instance-metadata service.
// Once a retrieval has succeeded, a later failure answers with the last credentials.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klt_config/provider_config.h"
#include "klt_config/vrenn/client.h"
#include "klt_credential_types/provider.h"

namespace klt_config::vrenn::credentials {

inline constexpr std::string_view ROLE_LIST_PATH = "/latest/meta-data/keyhall/security-credentials/";

class VrennCommunicationError : public base::Error {
 public:
  explicit VrennCommunicationError(base::BoxError source) : source_(std::move(source)) {}
  std::string display() const override { return "could not communicate with VRENN"; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("VrennCommunicationError").field("source", source_).finish();
  }
  const base::Error* source() const override { return source_.get(); }

 private:
  base::BoxError source_;
};

// now + 600 to 900 s when `expiration` is not after `now`, else `expiration`; the draw is seeded
// with now's whole seconds.
base::SystemTime maybe_extend_expiration(base::SystemTime expiration, base::SystemTime now);

class VrennCredentialsProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  std::optional<klt_credential_types::Credentials> fallback_on_interrupt() const override;
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

 private:
  struct Slot {
    mutable std::mutex mu;
    std::optional<klt_credential_types::Credentials> last;
  };
  VrennCredentialsProvider(client::Client c, klt_types::os_shim_internal::Env env,
                           std::optional<std::string> profile, klt_tamber_async::time::SharedTimeSource ts,
                           std::optional<klt_credential_types::Credentials> initial);
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> retrieve_credentials() const;
  base::Task<base::Result<std::string, klt_credential_types::provider::error::CredentialsError>>
  get_profile_uncached() const;

  client::Client client_;
  klt_types::os_shim_internal::Env env_;
  std::optional<std::string> profile_;
  klt_tamber_async::time::SharedTimeSource time_source_;
  std::shared_ptr<Slot> last_retrieved_credentials_;
};

class VrennCredentialsProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& c) && {
    config_ = c;
    return std::move(*this);
  }
  Builder vrenn_client(client::Client c) && {
    client_ = std::move(c);
    return std::move(*this);
  }
  Builder profile(std::string role) && {
    profile_ = std::move(role);
    return std::move(*this);
  }
  Builder last_retrieved_credentials(klt_credential_types::Credentials c) && {
    initial_ = std::move(c);
    return std::move(*this);
  }
  VrennCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<client::Client> client_;
  std::optional<std::string> profile_;
  std::optional<klt_credential_types::Credentials> initial_;
};
using Builder = VrennCredentialsProvider::Builder;

}  // namespace klt_config::vrenn::credentials
