#pragma once
// The abstract profile chain turned into working providers: one for the base step and one
// assume-role hop per role. Building performs no request.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "klt_config/profile/credentials/repr.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_async/time.h"
#include "klt_types/sdk_config.h"

namespace klt_config::profile::credentials::exec {

using SharedProvider = std::shared_ptr<const klt_credential_types::provider::credentials::ProvideCredentials>;

namespace named {

// A text that stays borrowed when it is already lower case.
class LowerCow {
 public:
  bool is_borrowed() const { return std::holds_alternative<std::string_view>(v_); }
  std::string_view view() const {
    return is_borrowed() ? std::get<std::string_view>(v_) : std::string_view(std::get<std::string>(v_));
  }
  std::string into_owned() && {
    return is_borrowed() ? std::string(std::get<std::string_view>(v_)) : std::move(std::get<std::string>(v_));
  }

 private:
  friend LowerCow lower_cow(std::string_view s);
  friend LowerCow lower_cow(std::string s);
  std::variant<std::string_view, std::string> v_;
};
// Only ASCII "A" to "Z" change; any other byte stays as it is.
LowerCow lower_cow(std::string_view s);
LowerCow lower_cow(std::string s);

// The providers a profile's `credential_source` may name, matched ignoring ASCII case.
class NamedProviderFactory {
 public:
  // A later name that lowers to an earlier one's key replaces it.
  explicit NamedProviderFactory(const std::map<std::string, SharedProvider>& providers);
  SharedProvider provider(std::string_view name) const;
  void debug_fmt(base::Formatter& f) const;

 private:
  // Looked up by view, so a lower-case name is never copied.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, SharedProvider, Hash, std::equal_to<>> providers_;
};

}  // namespace named

// One role hop: AssumeRole signed with the credentials of the step before.
class AssumeRoleProvider {
 public:
  AssumeRoleProvider(std::string role_brn, std::optional<std::string> external_id,
                     std::optional<std::string> session_name, klt_tamber_async::time::SharedTimeSource ts)
      : role_brn_(std::move(role_brn)),
        external_id_(std::move(external_id)),
        session_name_(std::move(session_name)),
        time_source_(std::move(ts)) {}

  // `conf` is the shared configuration the hop's client is made from; it must outlive the task.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials(
      klt_credential_types::Credentials input, const klt_types::sdk_config::SdkConfig& conf) const;
  void debug_fmt(base::Formatter& f) const;

  const std::string& role_brn() const { return role_brn_; }

 private:
  std::string role_brn_;
  std::optional<std::string> external_id_;
  std::optional<std::string> session_name_;
  klt_tamber_async::time::SharedTimeSource time_source_;
};

class ProviderChain {
 public:
  // Copies every text it keeps: the result does not depend on the profile set.
  [[nodiscard]] static base::Result<ProviderChain, ProfileFileError> from_repr(
      const provider_config::ProviderConfig& conf, ProfileChain repr,
      const named::NamedProviderFactory& factory);

  const SharedProvider& base() const { return base_; }
  const std::vector<AssumeRoleProvider>& chain() const { return chain_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  ProviderChain(SharedProvider base, std::vector<AssumeRoleProvider> chain)
      : base_(std::move(base)), chain_(std::move(chain)) {}
  SharedProvider base_;
  std::vector<AssumeRoleProvider> chain_;
};

}  // namespace klt_config::profile::credentials::exec
