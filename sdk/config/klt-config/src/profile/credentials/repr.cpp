#include "klt_config/profile/credentials/repr.h"

#include <algorithm>

#include "base/log.h"
#include "base/overload.h"

namespace klt_config::profile::credentials {

using klt_runtime::env_config::section::EnvConfigSections;
using klt_runtime::env_config::section::Profile;

namespace {

constexpr std::string_view TARGET = "klt_config::profile::credentials::repr";

std::optional<std::string_view> get(const klt_runtime::env_config::section::Section& s,
                                    std::string_view key) {
  const std::string* v = s.get(key);
  if (v == nullptr) return std::nullopt;
  return std::string_view(*v);
}

std::string quoted_list(const std::vector<std::string>& names) { return base::debug(names); }

base::Result<BaseProvider, ProfileFileError> sso_provider(const EnvConfigSections& set, const Profile& p) {
  auto region = get(p, "sso_region");
  auto start_url = get(p, "sso_start_url");
  auto session = get(p, "sso_session");
  if (session) {
    if (start_url || region) {
      const std::string key = start_url ? "sso_start_url" : "sso_region";
      return base::err(ProfileFileError::InvalidSsoConfig{
          p.name(),
          "`" + key + "` can only be specified in the [sso-session] config when a session name is given"});
    }
    const auto* section = set.sso_session(*session);
    if (section == nullptr)
      return base::err(ProfileFileError::MissingSsoSession{p.name(), std::string(*session)});
    region = get(*section, "sso_region");
    start_url = get(*section, "sso_start_url");
  }
  auto account = get(p, "sso_account_id");
  auto role = get(p, "sso_role_name");
  if (account.has_value() != role.has_value()) {
    const std::string present = account ? "sso_account_id" : "sso_role_name";
    const std::string missing = account ? "sso_role_name" : "sso_account_id";
    return base::err(ProfileFileError::InvalidSsoConfig{
        p.name(), "if `" + present + "` is set, then `" + missing + "` must also be set"});
  }
  if (!region) return base::err(ProfileFileError::MissingProfile{p.name(), "`sso_region` was missing"});
  if (!start_url) return base::err(ProfileFileError::MissingProfile{p.name(), "`sso_start_url` was missing"});
  return BaseProvider(Sso{session, *region, *start_url, account, role});
}

}  // namespace

std::string ProfileFileError::display() const {
  return std::visit(
      base::Overload{
          [](const InvalidProfile& v) { return "invalid profile: " + v.error.display(); },
          [](const NoProfilesDefined&) { return std::string("No profiles were defined"); },
          [](const ProfileDidNotContainCredentials& v) {
            return "profile `" + v.profile + "` did not contain credential information";
          },
          [](const CredentialLoop& v) {
            return "profile formed an infinite loop. first we loaded " + quoted_list(v.profiles) +
                   ", then attempted to reload " + v.next;
          },
          [](const InvalidCredentialSource& v) {
            return "invalid credential source in `" + v.profile + "`: " + v.message;
          },
          [](const MissingProfile& v) { return "profile `" + v.profile + "` was not defined: " + v.message; },
          [](const UnknownProvider& v) {
            return "profile referenced `" + v.name + "` provider but that provider is not supported";
          },
          [](const MissingSsoSession& v) {
            return "sso-session named `" + v.sso_session + "` (referenced by profile `" + v.profile +
                   "`) was not found";
          },
          [](const InvalidSsoConfig& v) {
            return "profile `" + v.profile + "` has invalid SSO config: " + v.message;
          },
          [](const TokenProviderConfig&) {
            return std::string(
                "selected profile will resolve an access token instead of credentials since it doesn't have "
                "`sso_account_id` and `sso_role_name` set. Specify both `sso_account_id` and `sso_role_name` "
                "to let this profile resolve credentials.");
          },
      },
      inner_);
}

void ProfileFileError::debug_fmt(base::Formatter& f) const {
  std::visit(
      base::Overload{
          [&](const InvalidProfile& v) { f.debug_tuple("InvalidProfile").field(v.error).finish(); },
          [&](const NoProfilesDefined&) { f.write("NoProfilesDefined"); },
          [&](const ProfileDidNotContainCredentials& v) {
            f.debug_struct("ProfileDidNotContainCredentials").field("profile", v.profile).finish();
          },
          [&](const CredentialLoop& v) {
            f.debug_struct("CredentialLoop").field("profiles", v.profiles).field("next", v.next).finish();
          },
          [&](const InvalidCredentialSource& v) {
            f.debug_struct("InvalidCredentialSource")
                .field("profile", v.profile)
                .field("message", v.message)
                .finish();
          },
          [&](const MissingProfile& v) {
            f.debug_struct("MissingProfile").field("profile", v.profile).field("message", v.message).finish();
          },
          [&](const UnknownProvider& v) { f.debug_struct("UnknownProvider").field("name", v.name).finish(); },
          [&](const MissingSsoSession& v) {
            f.debug_struct("MissingSsoSession")
                .field("profile", v.profile)
                .field("sso_session", v.sso_session)
                .finish();
          },
          [&](const InvalidSsoConfig& v) {
            f.debug_struct("InvalidSsoConfig")
                .field("profile", v.profile)
                .field("message", v.message)
                .finish();
          },
          [&](const TokenProviderConfig&) { f.write("TokenProviderConfig"); },
      },
      inner_);
}

const base::Error* ProfileFileError::source() const {
  const auto* v = as<InvalidProfile>();
  return v ? &v->error : nullptr;
}

void debug_fmt(base::Formatter& f, const BaseProvider& b) {
  std::visit(base::Overload{
                 [&](const NamedSource& v) { f.debug_tuple("NamedSource").field(v.name).finish(); },
                 [&](const AccessKey& v) { f.debug_tuple("AccessKey").field(v.credentials).finish(); },
                 [&](const WebIdentityTokenRole& v) {
                   f.debug_struct("WebIdentityTokenRole")
                       .field("role_brn", v.role_brn)
                       .field("web_identity_token_file", v.web_identity_token_file)
                       .field("session_name", v.session_name)
                       .finish();
                 },
                 [&](const Sso& v) {
                   f.debug_struct("Sso")
                       .field("sso_session_name", v.sso_session_name)
                       .field("sso_region", v.sso_region)
                       .field("sso_start_url", v.sso_start_url)
                       .field("sso_account_id", v.sso_account_id)
                       .field("sso_role_name", v.sso_role_name)
                       .finish();
                 },
                 [&](const CredentialProcess& v) {
                   f.debug_struct("CredentialProcess")
                       .field("command_with_sensitive_args", v.command_with_sensitive_args)
                       .field("account_id", v.account_id)
                       .finish();
                 },
             },
             b);
}

void RoleBrn::debug_fmt(base::Formatter& f) const {
  f.debug_struct("RoleBrn")
      .field("role_brn", role_brn)
      .field("external_id", external_id)
      .field("session_name", session_name)
      .finish();
}

void ProfileChain::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProfileChain")
      .field_with("base", [&](base::Formatter& ff) { credentials::debug_fmt(ff, base); })
      .field("chain", chain)
      .finish();
}

base::Result<klt_credential_types::Credentials, ProfileFileError> static_creds_from_profile(
    const Profile& p) {
  auto key = get(p, "klt_access_key_id");
  auto secret = get(p, "klt_secret_access_key");
  auto token = get(p, "klt_session_token");
  if (!key && !secret && !token)
    return base::err(ProfileFileError::ProfileDidNotContainCredentials{p.name()});
  if (!key)
    return base::err(
        ProfileFileError::InvalidCredentialSource{p.name(), "profile missing klt_access_key_id"});
  if (!secret)
    return base::err(
        ProfileFileError::InvalidCredentialSource{p.name(), "profile missing klt_secret_access_key"});
  std::optional<std::string> account;
  if (auto a = get(p, "klt_account_id")) account = std::string(*a);
  auto b = klt_credential_types::CredentialsBuilder()
               .access_key_id(std::string(*key))
               .secret_access_key(std::string(*secret))
               .account_id(std::move(account))
               .provider_name("ProfileFile");
  if (token) b.set_session_token(std::string(*token));
  return std::move(b).build();
}

base::Result<BaseProvider, ProfileFileError> base_provider(const EnvConfigSections& set, const Profile& p) {
  if (auto source = get(p, "credential_source")) return BaseProvider(NamedSource{*source});
  auto role = get(p, "role_brn");
  auto token_file = get(p, "web_identity_token_file");
  if (token_file) {
    if (!role)
      return base::err(ProfileFileError::InvalidCredentialSource{
          p.name(), "`web_identity_token_file` was specified but `role_brn` was missing"});
    return BaseProvider(WebIdentityTokenRole{*role, *token_file, get(p, "role_session_name")});
  }
  for (std::string_view key :
       {"sso_account_id", "sso_region", "sso_role_name", "sso_start_url", "sso_session"}) {
    if (get(p, key)) return sso_provider(set, p);
  }
  if (auto command = get(p, "credential_process")) {
    return BaseProvider(CredentialProcess{sensitive_command::CommandWithSensitiveArgs(std::string(*command)),
                                          get(p, "klt_account_id")});
  }
  auto creds = static_creds_from_profile(p);
  if (!creds) return base::err(std::move(creds.error()));
  return BaseProvider(AccessKey{*std::move(creds)});
}

base::Result<ProfileChain, ProfileFileError> resolve_chain(const EnvConfigSections& set) {
  if (set.profile_count() == 0) return base::err(ProfileFileError::NoProfilesDefined{});
  if (set.selected_profile() == "default" && set.get_profile("default") == nullptr) {
    BASE_DEBUG(TARGET, "No default profile defined");
    return base::err(ProfileFileError::NoProfilesDefined{});
  }
  std::string_view current = set.selected_profile();
  std::vector<std::string> visited;
  std::vector<RoleBrn> hops;
  const auto finish = [&](BaseProvider base) {
    std::reverse(hops.begin(), hops.end());
    return ProfileChain{std::move(base), std::move(hops)};
  };
  for (;;) {
    const Profile* p = set.get_profile(current);
    if (p == nullptr) {
      return base::err(ProfileFileError::MissingProfile{
          std::string(current), "could not find source profile " + std::string(current) +
                                    " referenced from " +
                                    (visited.empty() ? std::string("the root profile") : visited.back())});
    }
    if (std::find(visited.begin(), visited.end(), current) != visited.end())
      return base::err(ProfileFileError::CredentialLoop{std::move(visited), std::string(current)});
    visited.emplace_back(current);
    const bool selected = visited.size() == 1;

    // After the first profile, static keys end the chain, whatever else the profile says.
    if (!selected) {
      if (auto creds = static_creds_from_profile(*p)) return finish(AccessKey{*std::move(creds)});
    }
    const auto base_or_wrapped = [&]() -> base::Result<ProfileChain, ProfileFileError> {
      auto base = base_provider(set, *p);
      if (base) return finish(*std::move(base));
      if (selected) return base::err(std::move(base.error()));
      return base::err(ProfileFileError::InvalidCredentialSource{
          p->name(), "could not load source profile: " + base.error().display()});
    };
    if (get(*p, "web_identity_token_file")) return base_or_wrapped();
    auto role = get(*p, "role_brn");
    if (!role) return base_or_wrapped();

    auto session_name = get(*p, "role_session_name");
    auto external_id = get(*p, "external_id");
    auto source_profile = get(*p, "source_profile");
    auto credential_source = get(*p, "credential_source");
    if (source_profile && credential_source) {
      return base::err(ProfileFileError::InvalidCredentialSource{
          p->name(),
          "profile contained both source_profile and credential_source. Only one or the other can be "
          "defined"});
    }
    if (!source_profile && !credential_source) {
      return base::err(ProfileFileError::InvalidCredentialSource{
          p->name(),
          "profile must contain `source_profile` or `credential_source` but neither were defined"});
    }
    hops.push_back(RoleBrn{*role, external_id, session_name});
    if (source_profile && *source_profile != p->name()) {
      current = *source_profile;
      continue;
    }
    auto base = base_provider(set, *p);
    if (!base) return base::err(std::move(base.error()));
    return finish(*std::move(base));
  }
}

}  // namespace klt_config::profile::credentials
