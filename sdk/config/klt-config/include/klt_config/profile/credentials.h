#pragma once
// Credentials from the selected profile of the config and credentials files. The first request
// loads the files, resolves the profile's chain and builds its providers; the outcome, or the
// failure, is kept for the provider's life. Every request then runs the base step and each role
// hop in order.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "klt_config/profile/cell.h"
#include "klt_config/profile/credentials/exec.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"
#include "klt_runtime/env_config/file.h"

namespace klt_config::profile::credentials {

struct Config {
  exec::named::NamedProviderFactory factory;
  provider_config::ProviderConfig provider_config;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Config").field("factory", factory).field("provider_config", provider_config).finish();
  }
};

class ChainProvider {
 public:
  ChainProvider(std::shared_ptr<const Config> config, std::shared_ptr<const exec::ProviderChain> chain)
      : config_(std::move(config)), chain_(std::move(chain)) {}
  // Without a chain the profile files hold no credentials: not loaded.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> provide_credentials() const;
  void debug_fmt(base::Formatter& f) const {
    auto s = f.debug_struct("ChainProvider");
    s.field("config", *config_);
    if (chain_) {
      s.field("chain", *chain_);
    } else {
      s.field_with("chain", [](base::Formatter& ff) { ff.write("None"); });
    }
    s.finish();
  }

 private:
  std::shared_ptr<const Config> config_;
  std::shared_ptr<const exec::ProviderChain> chain_;
};

class ProfileFileCredentialsProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;

  base::Task<klt_credential_types::provider::credentials::CredentialsResult> load_credentials() const;
  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;

 private:
  using Cell =
      cell::ErrorTakingOnceCell<ChainProvider, klt_credential_types::provider::error::CredentialsError>;
  explicit ProfileFileCredentialsProvider(std::shared_ptr<const Config> c)
      : config_(std::move(c)), inner_provider_(std::make_shared<Cell>()) {}
  std::shared_ptr<const Config> config_;
  std::shared_ptr<Cell> inner_provider_;
};

class ProfileFileCredentialsProvider::Builder {
 public:
  Builder configure(provider_config::ProviderConfig c) && {
    provider_config_ = std::move(c);
    return std::move(*this);
  }
  Builder profile_name(std::string name) && {
    profile_name_ = std::move(name);
    return std::move(*this);
  }
  Builder profile_files(klt_runtime::env_config::file::EnvConfigFiles files) && {
    profile_files_ = std::move(files);
    return std::move(*this);
  }
  // A provider a profile's `credential_source` may name, beside the standard ones.
  Builder with_custom_provider(std::string name, exec::SharedProvider p) && {
    custom_providers_.insert_or_assign(std::move(name), std::move(p));
    return std::move(*this);
  }
  // Reads no file and makes no request.
  ProfileFileCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<klt_runtime::env_config::file::EnvConfigFiles> profile_files_;
  std::map<std::string, exec::SharedProvider> custom_providers_;
};
using Builder = ProfileFileCredentialsProvider::Builder;

// Loads the profile set, resolves the chain and builds its providers.
base::Task<base::Result<exec::ProviderChain, ProfileFileError>> build_provider_chain(
    std::shared_ptr<const Config> config);

}  // namespace klt_config::profile::credentials
