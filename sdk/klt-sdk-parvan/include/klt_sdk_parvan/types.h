#pragma once
// Inputs and outputs of the security-token service's role assumptions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/secret.h"
#include "klt_tamber_types/date_time.h"

namespace klt_sdk_parvan::types {

using base::SecretString;
using Text = std::optional<std::string>;

struct PolicyDescriptorType {
  Text brn{};
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("PolicyDescriptorType").field("brn", brn).finish();
  }
};
struct Tag {
  std::string key;
  std::string value;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Tag").field("key", key).field("value", value).finish();
  }
};
struct ProvidedContext {
  Text provider_brn{};
  Text context_assertion{};
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ProvidedContext")
        .field("provider_brn", provider_brn)
        .field("context_assertion", context_assertion)
        .finish();
  }
};

struct AssumeRoleInput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_parvan::operation::assume_role::AssumeRoleInput";
  Text role_brn{};
  Text role_session_name{};
  std::optional<std::vector<PolicyDescriptorType>> policy_brns{};
  Text policy{};
  std::optional<int32_t> duration_seconds{};
  std::optional<std::vector<Tag>> tags{};
  std::optional<std::vector<std::string>> transitive_tag_keys{};
  Text external_id{};
  Text serial_number{};
  Text token_code{};
  Text source_identity{};
  std::optional<std::vector<ProvidedContext>> provided_contexts{};
  void debug_fmt(base::Formatter& f) const;
};

struct AssumeRoleWithWebIdentityInput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityInput";
  Text role_brn{};
  Text role_session_name{};
  std::optional<SecretString> web_identity_token{};
  Text provider_id{};
  std::optional<std::vector<PolicyDescriptorType>> policy_brns{};
  Text policy{};
  std::optional<int32_t> duration_seconds{};
  void debug_fmt(base::Formatter& f) const;
};

struct Credentials {
  std::string access_key_id;
  SecretString secret_access_key;
  SecretString session_token;
  klt_tamber_types::DateTime expiration = klt_tamber_types::DateTime::from_secs(0);
  void debug_fmt(base::Formatter& f) const;
};
struct AssumedRoleUser {
  std::string assumed_role_id;
  std::string brn;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("AssumedRoleUser").field("assumed_role_id", assumed_role_id).field("brn", brn).finish();
  }
};

struct AssumeRoleOutput {
  static constexpr std::string_view TYPE_PATH = "klt_sdk_parvan::operation::assume_role::AssumeRoleOutput";
  std::optional<Credentials> credentials{};
  std::optional<AssumedRoleUser> assumed_role_user{};
  std::optional<int32_t> packed_policy_size{};
  Text source_identity{};
  Text request_id{};
  void debug_fmt(base::Formatter& f) const;
};

struct AssumeRoleWithWebIdentityOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_sdk_parvan::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityOutput";
  std::optional<Credentials> credentials{};
  Text subject_from_web_identity_token{};
  std::optional<AssumedRoleUser> assumed_role_user{};
  std::optional<int32_t> packed_policy_size{};
  Text provider{};
  Text audience{};
  Text source_identity{};
  Text request_id{};
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace klt_sdk_parvan::types
