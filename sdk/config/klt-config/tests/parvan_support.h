#pragma once
// A security-token service on the loopback (the scripted server) and a provider configuration
// whose clients reach it, with a clock fixed 1.5 s after the epoch.

#include <atomic>
#include <memory>
#include <string>

#include "klt_config/provider_config.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "vrenn_support.h"

namespace parvan_test {

class FixedTime final : public klt_tamber_async::time::TimeSource {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("FixedTime"); }
  base::SystemTime now() const override { return *base::SystemTime::from_unix(1, 500'000'000); }
};

// Each reading is one second after the one before.
class TickingTime final : public klt_tamber_async::time::TimeSource {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("TickingTime"); }
  base::SystemTime now() const override { return *base::SystemTime::from_unix(1000 + (*ticks_)++, 0); }

 private:
  std::shared_ptr<std::atomic<int64_t>> ticks_ = std::make_shared<std::atomic<int64_t>>(0);
};

inline std::string credentials_xml(const std::string& key, const std::string& brn) {
  return "<AssumedRoleUser><Brn>" + brn + "</Brn><AssumedRoleId>ARO:s</AssumedRoleId></AssumedRoleUser>" +
         "<Credentials><AccessKeyId>" + key + "</AccessKeyId><SecretAccessKey>secret-" + key +
         "</SecretAccessKey><SessionToken>token-" + key +
         "</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials>";
}

// An AssumeRole answer whose key is `key`.
inline std::string assume_role_reply(
    const std::string& key, const std::string& brn = "brn:klt:parvan::123456789012:assumed-role/r/s") {
  return vrenn_test::reply(200, "<AssumeRoleResponse><AssumeRoleResult>" + credentials_xml(key, brn) +
                                    "</AssumeRoleResult></AssumeRoleResponse>");
}

inline std::string web_identity_reply(const std::string& key) {
  return vrenn_test::reply(200, "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>" +
                                    credentials_xml(key, "brn:klt:parvan::210987654321:assumed-role/w/s") +
                                    "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>");
}

inline std::string error_reply(int status, const std::string& code) {
  return vrenn_test::reply(status, "<ErrorResponse><Error><Code>" + code +
                                       "</Code><Message>no</Message></Error>"
                                       "</ErrorResponse>");
}

// `vars` and `files` plus the endpoint of `server` and a region; instance metadata stays off.
// The config file is "/config" (when `files` holds it).
inline klt_config::provider_config::ProviderConfig config(
    const test_servers::H1Server& server, klt_types::os_shim_internal::VarMap vars,
    klt_types::os_shim_internal::FileMap files = {},
    klt_tamber_async::time::SharedTimeSource time =
        klt_tamber_async::time::SharedTimeSource::new_(FixedTime{})) {
  vars.emplace("KLT_ENDPOINT_URL_PARVAN", server.url(""));
  vars.emplace("KLT_VEXA_METADATA_DISABLED", "true");
  vars.emplace("KLT_CONFIG_FILE", "/config");
  vars.emplace("KLT_SHARED_CREDENTIALS_FILE", "/credentials");
  auto c = klt_config::provider_config::ProviderConfig::init(
               std::move(time), klt_tamber_async::rt::sleep::default_async_sleep())
               .with_env(klt_types::os_shim_internal::Env::from_map(std::move(vars)))
               .with_fs(klt_types::os_shim_internal::Fs::from_map(std::move(files)));
  c.set_region(klt_types::region::Region("us-test-1"));
  return c;
}

}  // namespace parvan_test
