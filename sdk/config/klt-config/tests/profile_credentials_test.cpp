#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/async/oneshot.h"
#include "base/log.h"
#include "klt_config/profile/credentials.h"
#include "parvan_support.h"
#include "support.h"

namespace {

using klt_config::profile::credentials::ProfileFileCredentialsProvider;
using klt_credential_types::credential_feature::KltCredentialFeature;
using klt_credential_types::provider::error::CredentialsError;
using test_servers::H1Server;
using test_servers::SeenRequest;
using Kind = CredentialsError::Kind;

const std::string KEYS_K = "[profile K]\nklt_access_key_id = KK\nklt_secret_access_key = ks\n";

// A security-token service that answers with the key "ROLE<n>" (AssumeRole) or "WEB<n>" (web
// identity), n counting calls.
class Parvan {
 public:
  Parvan()
      : server_([this](const SeenRequest& r) {
          const int n = ++calls_;
          if (fail_) return parvan_test::error_reply(403, "AccessDenied");
          if (r.body.starts_with("Action=AssumeRoleWithWebIdentity&"))
            return parvan_test::web_identity_reply("WEB" + std::to_string(n));
          return parvan_test::assume_role_reply("ROLE" + std::to_string(n));
        }) {}
  H1Server& server() { return server_; }
  void fail(bool f) { fail_ = f; }
  int calls() const { return calls_; }

 private:
  std::atomic<int> calls_{0};
  std::atomic<bool> fail_{false};
  H1Server server_;
};

ProfileFileCredentialsProvider provider(Parvan& parvan, const std::string& config, std::string profile = "A",
                                        klt_types::os_shim_internal::VarMap vars = {}) {
  vars.emplace("KLT_PROFILE", std::move(profile));
  return klt_config::profile::credentials::Builder()
      .configure(parvan_test::config(parvan.server(), std::move(vars), {{"/config", config}}))
      .build();
}

std::string form_value(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  size_t at = body.find("&" + key);
  if (at == std::string::npos)
    return body.starts_with(key) ? body.substr(key.size(), body.find('&') - key.size()) : "<absent>";
  at += key.size() + 1;
  return body.substr(at, body.find('&', at) - at);
}

TEST(ProfileFileCredentials, StaticKeys) {
  Parvan parvan;
  auto p = provider(parvan,
                    "[profile A]\nklt_access_key_id = AK\nklt_secret_access_key = s\nklt_account_id = 7\n");
  auto c = klt_config_test::run(p.load_credentials());
  ASSERT_TRUE(c) << base::display_chain(c.error());
  EXPECT_EQ(c->access_key_id(), "AK");
  EXPECT_EQ(c->provider_name(), "ProfileFile");
  EXPECT_EQ(c->account_id(), "7");
  EXPECT_EQ(c->features(), std::vector{KltCredentialFeature::CredentialsProfile});
  EXPECT_EQ(parvan.calls(), 0);
}

// Over real files: building reads nothing, the first request reads the files, later ones keep
// what it found.
TEST(ProfileFileCredentials, TheFilesAreReadOnceOnTheFirstRequest) {
  Parvan parvan;
  std::string tmpl = (std::filesystem::temp_directory_path() / "profile-credentials-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const auto write = [&](const std::string& key) {
    std::ofstream(dir + "/config") << "[profile A]\nklt_access_key_id = " << key
                                   << "\nklt_secret_access_key = s\n";
  };
  auto conf = parvan_test::config(parvan.server(), {{"KLT_PROFILE", "A"}})
                  .with_fs(klt_types::os_shim_internal::Fs::namespaced(dir, "/"));
  auto p = klt_config::profile::credentials::Builder().configure(conf).build();
  write("FIRST");
  auto first = klt_config_test::run(p.load_credentials());
  ASSERT_TRUE(first) << base::display_chain(first.error());
  EXPECT_EQ(first->access_key_id(), "FIRST");
  write("SECOND");
  auto second = klt_config_test::run(p.load_credentials());
  ASSERT_TRUE(second) << base::display_chain(second.error());
  EXPECT_EQ(second->access_key_id(), "FIRST");
  std::filesystem::remove_all(dir);
}

TEST(ProfileFileCredentials, RoleHopsAreSignedWithTheStepBefore) {
  Parvan parvan;
  base::log::ScopedCapture capture(base::log::Level::Info);
  auto p =
      provider(parvan,
               "[profile A]\nrole_brn = brn:klt:iam::1:role/R1\nsource_profile = B\nexternal_id = X1\n"
               "[profile B]\nrole_brn = brn:klt:iam::1:role/R2\nsource_profile = K\nrole_session_name =\n" +
                   KEYS_K);
  auto c = klt_config_test::run(p.load_credentials());
  ASSERT_TRUE(c) << base::display_chain(c.error());
  EXPECT_EQ(c->access_key_id(), "ROLE2");
  EXPECT_EQ(c->secret_access_key(), "secret-ROLE2");
  EXPECT_EQ(c->session_token(), "token-ROLE2");
  EXPECT_EQ(c->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ(c->account_id(), "123456789012");
  EXPECT_EQ(c->features(), std::vector{KltCredentialFeature::CredentialsProfile});

  const auto seen = parvan.server().seen();
  ASSERT_EQ(seen.size(), 2u);
  // The hop nearest the base goes first, signed with the base's keys; the next with its answer.
  EXPECT_EQ(form_value(seen[0].body, "Action"), "AssumeRole");
  EXPECT_EQ(form_value(seen[0].body, "RoleBrn"), "brn%3Aklt%3Aiam%3A%3A1%3Arole%2FR2");
  EXPECT_EQ(form_value(seen[0].body, "RoleSessionName"), "");
  EXPECT_EQ(form_value(seen[0].body, "ExternalId"), "<absent>");
  EXPECT_NE(seen[0].headers.at("authorization").find("Credential=KK/"), std::string::npos);
  EXPECT_EQ(form_value(seen[1].body, "RoleBrn"), "brn%3Aklt%3Aiam%3A%3A1%3Arole%2FR1");
  EXPECT_EQ(form_value(seen[1].body, "RoleSessionName"), "assume-role-from-profile-1500");
  EXPECT_EQ(form_value(seen[1].body, "ExternalId"), "X1");
  EXPECT_NE(seen[1].headers.at("authorization").find("Credential=ROLE1/"), std::string::npos);
  EXPECT_EQ(seen[1].headers.at("x-blv-security-token"), "token-ROLE1");

  // The base credentials are logged (without their secret) before the hops run.
  bool base_first = false;
  for (const auto& e : capture.sink().events()) {
    if (e.message == "loaded base credentials") {
      base_first = true;
      EXPECT_EQ(e.field("creds")->find("ks"), std::string::npos);
    }
    if (e.message == "loaded assume role credentials") {
      EXPECT_TRUE(base_first);
    }
  }
  EXPECT_TRUE(capture.sink().contains("constructed abstract provider from config file"));
}

TEST(ProfileFileCredentials, FailuresPerRequest) {
  struct Row {
    const char* name;
    std::string config;
    std::string profile;
    Kind first;
    std::string first_text;  // the first request's cause
    Kind later;
  };
  const std::string taken = "profile file credentials provider initialization error already taken";
  // clang-format off
  const Row rows[] = {
      {"no profiles", "", "A", Kind::NotLoaded, "", Kind::NotLoaded},
      {"no credential keys", "[profile A]\nregion = r\n", "A", Kind::NotLoaded, "", Kind::NotLoaded},
      {"a missing profile", "[profile B]\nregion = r\n", "A", Kind::InvalidConfiguration,
       "ProfileFile provider could not be built: profile `A` was not defined: could not find source profile A "
       "referenced from the root profile", Kind::Unhandled},
      {"a loop", "[profile A]\nrole_brn = R\nsource_profile = B\n[profile B]\nrole_brn = R\nsource_profile = A\n", "A",
       Kind::InvalidConfiguration, "ProfileFile provider could not be built: profile formed an infinite loop. first "
       "we loaded [\"A\", \"B\"], then attempted to reload A", Kind::Unhandled},
      {"an unknown named source", "[profile A]\ncredential_source = Environment2\n", "A", Kind::InvalidConfiguration,
       "ProfileFile provider could not be built: profile referenced `Environment2` provider but that provider is not "
       "supported", Kind::Unhandled},
      {"sso for a bearer token only", "[profile A]\nsso_session = s\n[sso-session s]\nsso_region = r\nsso_start_url = u\n",
       "A", Kind::InvalidConfiguration, "ProfileFile provider could not be built: selected profile will resolve an "
       "access token instead of credentials since it doesn't have `sso_account_id` and `sso_role_name` set. Specify "
       "both `sso_account_id` and `sso_role_name` to let this profile resolve credentials.", Kind::Unhandled},
      {"a file that does not parse", "[profile A\n", "A", Kind::InvalidConfiguration,
       "ProfileFile provider could not be built: invalid profile: could not parse profile file", Kind::Unhandled},
      {"the environment named with no variables", "[profile A]\ncredential_source = eNvIrOnMeNt\n", "A",
       Kind::ProviderError, "the credential provider was not enabled", Kind::ProviderError},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Parvan parvan;
    auto p = provider(parvan, r.config, r.profile);
    auto first = klt_config_test::run(p.load_credentials());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), r.first);
    if (r.first == Kind::NotLoaded) {
      EXPECT_EQ(first.error().source(), nullptr);
      EXPECT_EQ(first.error().display(), "the credential provider was not enabled");
    } else {
      ASSERT_NE(first.error().source(), nullptr);
      EXPECT_EQ(first.error().source()->display(), r.first_text);
    }
    auto second = klt_config_test::run(p.load_credentials());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), r.later);
    if (r.later == Kind::Unhandled) {
      EXPECT_EQ(second.error().source()->display(), taken);
    }
    EXPECT_EQ(parvan.calls(), 0);
  }
}

TEST(ProfileFileCredentials, NamedSourcesIgnoreAsciiCase) {
  Parvan parvan;
  for (const char* name : {"Environment", "environment", "ENVIRONMENT"}) {
    SCOPED_TRACE(name);
    auto p = provider(parvan, std::string("[profile A]\ncredential_source = ") + name + "\n", "A",
                      {{"KLT_ACCESS_KEY_ID", "EK"}, {"KLT_SECRET_ACCESS_KEY", "es"}});
    auto c = klt_config_test::run(p.load_credentials());
    ASSERT_TRUE(c) << base::display_chain(c.error());
    EXPECT_EQ(c->access_key_id(), "EK");
    EXPECT_EQ(c->features(), (std::vector{KltCredentialFeature::CredentialsEnvVars,
                                          KltCredentialFeature::CredentialsProfile}));
  }
  // A custom provider under a name that lowers to a standard one replaces it.
  auto custom =
      klt_config::profile::credentials::Builder()
          .configure(parvan_test::config(parvan.server(), {{"KLT_PROFILE", "A"}},
                                         {{"/config", "[profile A]\ncredential_source = ENVIRONMENT\n"}}))
          .with_custom_provider(
              "environment",
              std::make_shared<const klt_credential_types::provider::credentials::StaticCredentials>(
                  klt_credential_types::Credentials("CUSTOM", "s", std::nullopt, std::nullopt, "test")))
          .build();
  auto c = klt_config_test::run(custom.load_credentials());
  ASSERT_TRUE(c) << base::display_chain(c.error());
  EXPECT_EQ(c->access_key_id(), "CUSTOM");
}

TEST(ProfileFileCredentials, AFailingHopIsAskedAgainOnTheNextRequest) {
  Parvan parvan;
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto p = provider(parvan, "[profile A]\nrole_brn = R\nsource_profile = K\n" + KEYS_K);
  parvan.fail(true);
  auto first = klt_config_test::run(p.load_credentials());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), Kind::ProviderError);
  const auto* hop = dynamic_cast<const CredentialsError*>(first.error().source());
  ASSERT_NE(hop, nullptr);
  EXPECT_EQ(hop->kind(), Kind::ProviderError);
  EXPECT_NE(base::display_chain(first.error()).find("AccessDenied"), std::string::npos)
      << base::display_chain(first.error());
  EXPECT_TRUE(capture.sink().contains("failed to load assume role credentials"));

  parvan.fail(false);
  auto second = klt_config_test::run(p.load_credentials());
  ASSERT_TRUE(second) << base::display_chain(second.error());
  EXPECT_EQ(parvan.calls(), 2);
}

TEST(ProfileFileCredentials, WebIdentityBaseKeepsItsGeneratedSessionName) {
  Parvan parvan;
  auto p = klt_config::profile::credentials::Builder()
               .configure(parvan_test::config(
                   parvan.server(), {{"KLT_PROFILE", "A"}},
                   {{"/config",
                     "[profile A]\nrole_brn = R1\nsource_profile = W\n"
                     "[profile W]\nweb_identity_token_file = /jwt\nrole_brn = RW\n"},
                    {"/jwt", "token"}},
                   klt_tamber_async::time::SharedTimeSource::new_(parvan_test::TickingTime{})))
               .build();
  for (int i = 0; i < 2; ++i) {
    auto c = klt_config_test::run(p.load_credentials());
    ASSERT_TRUE(c) << base::display_chain(c.error());
    EXPECT_EQ(c->provider_name(), "AssumeRoleProvider");
  }
  const auto seen = parvan.server().seen();
  ASSERT_EQ(seen.size(), 4u);
  // The name was made when the chain was built and stays, though the clock moved on.
  const std::string first_name = form_value(seen[0].body, "RoleSessionName");
  EXPECT_TRUE(first_name.starts_with("web-identity-token-profile-")) << first_name;
  EXPECT_EQ(form_value(seen[2].body, "RoleSessionName"), first_name);
  EXPECT_EQ(form_value(seen[0].body, "RoleBrn"), "RW");
  EXPECT_NE(form_value(seen[1].body, "RoleSessionName"), form_value(seen[3].body, "RoleSessionName"));
  EXPECT_NE(seen[1].headers.at("authorization").find("Credential=WEB1/"), std::string::npos);
  EXPECT_NE(seen[3].headers.at("authorization").find("Credential=WEB3/"), std::string::npos);
}

TEST(ProfileFileCredentials, SsoBaseAsksTheSsoProvider) {
  Parvan parvan;
  auto p = provider(parvan,
                    "[profile A]\nsso_session = s\nsso_account_id = 1\nsso_role_name = n\n"
                    "[sso-session s]\nsso_region = eu-test-2\nsso_start_url = https://start.test\n");
  auto c = klt_config_test::run(p.load_credentials());
  // Built (the chain resolved), then asked: its failure is the base's, wrapped.
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), Kind::ProviderError);
  // The SSO provider was asked: it found no token for the session.
  EXPECT_NE(base::display_chain(c.error()).find("failed to load the cached SSO token"), std::string::npos)
      << base::display_chain(c.error());
}

TEST(ProfileFileCredentials, ConcurrentFirstRequestsShareOneInitialisation) {
  Parvan parvan;
  auto p = provider(parvan, "[profile B]\nregion = r\n");
  auto both =
      klt_config_test::run([](const ProfileFileCredentialsProvider& pp) -> base::Task<std::vector<Kind>> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto [tx1, rx1] =
            base::oneshot::channel<klt_credential_types::provider::credentials::CredentialsResult>();
        auto [tx2, rx2] =
            base::oneshot::channel<klt_credential_types::provider::credentials::CredentialsResult>();
        auto one = [](const ProfileFileCredentialsProvider* provider, auto tx) -> base::Task<void> {
          auto task = provider->load_credentials();
          (void)tx.send(co_await std::move(task));
        };
        base::spawn(ex, one(&pp, std::move(tx1)));
        base::spawn(ex, one(&pp, std::move(tx2)));
        auto a = co_await rx1.recv();
        auto b = co_await rx2.recv();
        co_return std::vector<Kind>{a->error().kind(), b->error().kind()};
      }(p));
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<Kind>{Kind::InvalidConfiguration, Kind::Unhandled}));
}

}  // namespace
