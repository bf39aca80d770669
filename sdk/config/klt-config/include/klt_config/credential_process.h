#pragma once
// Credentials from a program named by the profile's `credential_process`: the command line runs
// through /bin/sh, and its standard output is a version 1 JSON credential document.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/time.h"
#include "klt_config/json_credentials.h"
#include "klt_config/sensitive_command.h"
#include "klt_credential_types/provider.h"

namespace klt_config::credential_process {

// The captured output is bounded so that a runaway program cannot exhaust memory; only the start
// of its standard error goes into an error text.
inline constexpr size_t MAX_STDOUT_BYTES = 1 << 20;
inline constexpr size_t MAX_STDERR_BYTES = 64 << 10;
inline constexpr size_t STDERR_BYTES_IN_ERROR = 4 << 10;

class CredentialProcessProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

 private:
  CredentialProcessProvider(sensitive_command::CommandWithSensitiveArgs c, std::optional<std::string> account)
      : command_(std::move(c)), profile_account_id_(std::move(account)) {}
  sensitive_command::CommandWithSensitiveArgs command_;
  std::optional<std::string> profile_account_id_;
};

class CredentialProcessProvider::Builder {
 public:
  Builder command(std::string c) && {
    command_ = std::move(c);
    return std::move(*this);
  }
  Builder account_id(std::optional<std::string> a) && {
    account_id_ = std::move(a);
    return std::move(*this);
  }
  CredentialProcessProvider build() &&;

 private:
  std::optional<std::string> command_;
  std::optional<std::string> account_id_;
};
using Builder = CredentialProcessProvider::Builder;

// "exit status: 3", "signal: 9 (SIGKILL)", with " (core dumped)" when the child left a core.
std::string exit_status_text(int wait_status);

[[nodiscard]] base::Result<klt_credential_types::Credentials, json_credentials::InvalidJsonCredentials>
parse_credential_process_json_credentials(std::string_view text,
                                          std::optional<std::string_view> profile_account_id);
[[nodiscard]] base::Result<base::SystemTime, json_credentials::InvalidJsonCredentials> parse_expiration(
    std::string_view text);

}  // namespace klt_config::credential_process
