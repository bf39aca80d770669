#include "klt_config/credential_process.h"

#include <string.h>
#include <sys/wait.h>

#include <cstring>

#include "base/ascii.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/process.h"
#include "base/utf8.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_config::credential_process {

using json_credentials::InvalidJsonCredentials;
using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;

namespace {

constexpr std::string_view TARGET = "klt_config::credential_process";

std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

CredentialsError fail(std::string text) { return CredentialsError::provider_error(std::move(text)); }

}  // namespace

std::string exit_status_text(int ws) {
  if (WIFEXITED(ws)) return "exit status: " + std::to_string(WEXITSTATUS(ws));
  if (WIFSIGNALED(ws)) {
    int sig = WTERMSIG(ws);
    std::string s = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig)) s += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(ws)) s += " (core dumped)";
    return s;
  }
  return "wait status: " + std::to_string(ws);
}

CredentialProcessProvider CredentialProcessProvider::Builder::build() && {
  if (!command_) base::fatal("command is required");
  return CredentialProcessProvider(sensitive_command::CommandWithSensitiveArgs(*std::move(command_)),
                                   std::move(account_id_));
}

void CredentialProcessProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials CredentialProcessProvider::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

base::Task<CredentialsResult> CredentialProcessProvider::credentials() const {
  BASE_DEBUG(TARGET, "loading credentials from external process", base::log::disp("command", command_));
  // A group of its own, so that ending it also ends what the shell started: a caller that gives
  // up (a deadline, a cancelled request) ends the helper rather than leaving one that never exits
  // running for the life of the application; it is then still read to its end and reaped.
  std::vector<std::string> argv{"/bin/sh", "-c"};
  argv.push_back(command_.unredacted());
  base::process::Options options;
  options.inherit_stdin = true;
  options.process_group = true;
  options.output_cap = MAX_STDOUT_BYTES;
  options.stderr_cap = MAX_STDERR_BYTES;
  auto run = base::process::run_async(std::move(argv), std::move(options));
  auto ran = co_await std::move(run);
  if (!ran)
    co_return base::err(fail("Error retrieving credentials from external process: " +
                             os_error_text(ran.error().raw_os_error())));
  if (!ran->reaped)
    co_return base::err(
        fail("Error retrieving credentials from external process: the child's wait was lost"));
  BASE_TRACE(TARGET, "executed command (unredacted)", base::log::dbg("command", command_),
             base::log::disp("status", exit_status_text(ran->wait_status)));
  if (ran->wait_status != 0) {
    std::string err_text;
    if (base::utf8::is_valid(ran->err)) {
      err_text = base::utf8::clip_for_log(std::move(ran->err), STDERR_BYTES_IN_ERROR);
    } else if (ran->err_truncated && base::utf8::check(ran->err) && !base::utf8::check(ran->err)->error_len) {
      // Cut inside a character at the capture limit: still text.
      err_text = base::utf8::clip_for_log(std::move(ran->err), STDERR_BYTES_IN_ERROR);
    } else {
      err_text = "could not decode stderr as UTF-8";
    }
    co_return base::err(fail("Error retrieving credentials: external process exited with code " +
                             exit_status_text(ran->wait_status) + ". Stderr: " + err_text));
  }
  if (ran->out_truncated) {
    co_return base::err(fail("Error retrieving credentials from external process: output larger than " +
                             std::to_string(MAX_STDOUT_BYTES) + " bytes"));
  }
  if (auto bad = base::utf8::check(ran->out)) {
    std::string why = bad->error_len
                          ? "invalid utf-8 sequence of " + std::to_string(*bad->error_len) +
                                " bytes from index " + std::to_string(bad->valid_up_to)
                          : "incomplete utf-8 byte sequence from index " + std::to_string(bad->valid_up_to);
    co_return base::err(
        fail("Error retrieving credentials from external process: could not decode output as UTF-8: " + why));
  }
  std::optional<std::string_view> account;
  if (profile_account_id_) account = *profile_account_id_;
  auto c = parse_credential_process_json_credentials(ran->out, account);
  base::secure_wipe(ran->out.data(), ran->out.capacity());
  if (!c) {
    co_return base::err(
        fail("Error retrieving credentials from external process, could not parse response: " +
             c.error().display()));
  }
  c->record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsProcess);
  co_return std::move(*c);
}

base::Result<base::SystemTime, InvalidJsonCredentials> parse_expiration(std::string_view text) {
  auto dt = klt_tamber_types::date_time::format::rfc3339::parse(text, true);
  if (!dt) return base::err(InvalidJsonCredentials::invalid_field("Expiration", base::BoxError(dt.error())));
  auto st = dt->to_system_time();
  if (!st)
    return base::err(
        InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  return *st;
}

base::Result<klt_credential_types::Credentials, InvalidJsonCredentials>
parse_credential_process_json_credentials(std::string_view text,
                                          std::optional<std::string_view> profile_account_id) {
  std::optional<int32_t> version;
  std::optional<std::string> access_key_id, secret, token, expiration, account_id;
  if (profile_account_id) account_id = std::string(*profile_account_id);
  const json_credentials::StringSlot slots[] = {{"AccessKeyId", &access_key_id},
                                                {"SecretAccessKey", &secret},
                                                {"SessionToken", &token},
                                                {"Expiration", &expiration},
                                                {"AccountId", &account_id}};
  using json_credentials::Token;
  auto loop = json_credentials::json_parse_loop(
      text, [&](std::string_view key, const Token& value) -> base::Result<void, InvalidJsonCredentials> {
        if (base::ascii::iequals(key, "Version") && value.kind == Token::Kind::ValueNumber) {
          auto v = value.number.to_i32();
          if (!v)
            return base::err(InvalidJsonCredentials::invalid_field("Version", base::BoxError(v.error())));
          version = *v;
          return {};
        }
        return json_credentials::fill_string_slot(slots, key, value);
      });
  base::SecretString secret_box(secret ? std::move(*secret) : std::string());
  base::SecretString token_box(token ? std::move(*token) : std::string());
  if (!loop) return base::err(std::move(loop.error()));
  if (!version) return base::err(InvalidJsonCredentials::missing_field("Version"));
  if (*version != 1) {
    return base::err(InvalidJsonCredentials::invalid_field(
        "version", "unknown version number: " + std::to_string(*version)));
  }
  if (!access_key_id) return base::err(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!secret) return base::err(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  std::optional<base::SystemTime> expiry;
  if (expiration) {
    auto e = parse_expiration(*expiration);
    if (!e) return base::err(std::move(e.error()));
    expiry = *e;
  } else {
    BASE_DEBUG(TARGET,
               "no expiration provided for credentials provider credentials. these credentials will never be "
               "refreshed.");
  }
  auto b = klt_credential_types::CredentialsBuilder()
               .access_key_id(*std::move(access_key_id))
               .secret_access_key(secret_box.expose_secret())
               .account_id(std::move(account_id))
               .expiry(expiry)
               .provider_name("CredentialProcess");
  if (token) b.set_session_token(token_box.expose_secret());
  return std::move(b).build();
}

}  // namespace klt_config::credential_process
