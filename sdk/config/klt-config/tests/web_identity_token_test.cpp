#include "klt_config/web_identity_token.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.h"
#include "parvan_support.h"
#include "support.h"

namespace {

using klt_config::web_identity_token::Builder;
using klt_config::web_identity_token::StaticConfiguration;
using klt_credential_types::credential_feature::KltCredentialFeature;
using klt_credential_types::provider::error::CredentialsError;
using test_servers::H1Server;
using test_servers::SeenRequest;
using Kind = CredentialsError::Kind;

class WebIdentity : public ::testing::Test {
 protected:
  klt_config::web_identity_token::WebIdentityTokenCredentialsProvider provider(
      klt_types::os_shim_internal::VarMap vars, klt_types::os_shim_internal::FileMap files,
      std::optional<StaticConfiguration> fixed = std::nullopt) {
    auto b = Builder().configure(parvan_test::config(server_, std::move(vars), std::move(files)));
    if (fixed) b = std::move(b).static_configuration(*std::move(fixed));
    return std::move(b).build();
  }
  // The request's form value of `name`, or "<absent>".
  static std::string value(const std::string& body, const std::string& name) {
    const std::string key = "&" + name + "=";
    const size_t at = body.find(key);
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + key.size();
    return body.substr(from, body.find('&', from) - from);
  }

  std::atomic<bool> fail_{false};
  H1Server server_{[this](const SeenRequest&) {
    return fail_ ? parvan_test::error_reply(400, "InvalidIdentityToken")
                 : parvan_test::web_identity_reply("WEB");
  }};
};

TEST_F(WebIdentity, EnvironmentMatrix) {
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    std::optional<Kind> error;
    std::string text;  // the cause, or the session name sent
    std::string token = "jwt";
  };
  const klt_types::os_shim_internal::FileMap files = {
      {"/token", "jwt"}, {"/token-lf", "jwt\n"}, {"/bad", std::string("\xff\xfe", 2)}};
  // clang-format off
  const Row rows[] = {
      {"nothing set", {}, Kind::NotLoaded, "$KLT_WEB_IDENTITY_TOKEN_FILE was not set"},
      {"a role without a file", {{"KLT_ROLE_BRN", "r"}}, Kind::NotLoaded, "$KLT_WEB_IDENTITY_TOKEN_FILE was not set"},
      {"a file without a role", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/missing"}}, Kind::InvalidConfiguration,
       "KLT_ROLE_BRN environment variable must be set"},
      {"an empty file name", {{"KLT_WEB_IDENTITY_TOKEN_FILE", ""}, {"KLT_ROLE_BRN", "r"}}, Kind::ProviderError, ""},
      {"a missing file", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/missing"}, {"KLT_ROLE_BRN", "r"}}, Kind::ProviderError, ""},
      {"a token that is not UTF-8", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/bad"}, {"KLT_ROLE_BRN", "r"}}, Kind::Unhandled,
       "WebIdentityToken was not valid UTF-8"},
      {"the default session name", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"KLT_ROLE_BRN", "r"}}, std::nullopt,
       "web-identity-token-1500"},
      {"an empty session name", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"KLT_ROLE_BRN", "r"},
       {"KLT_ROLE_SESSION_NAME", ""}}, std::nullopt, ""},
      {"a session name", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"KLT_ROLE_BRN", "r"},
       {"KLT_ROLE_SESSION_NAME", "me"}}, std::nullopt, "me"},
      {"the line feed is part of the token", {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token-lf"}, {"KLT_ROLE_BRN", "r"},
       {"KLT_ROLE_SESSION_NAME", "me"}}, std::nullopt, "me", "jwt%0A"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = server_.seen().size();
    auto p = provider(r.vars, files);
    auto c = klt_config_test::run(p.credentials());
    if (r.error) {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().kind(), *r.error);
      if (!r.text.empty()) {
        EXPECT_EQ(c.error().source()->display(), r.text);
      }
      EXPECT_EQ(server_.seen().size(), before);
      continue;
    }
    ASSERT_TRUE(c) << base::display_chain(c.error());
    EXPECT_EQ(c->access_key_id(), "WEB");
    EXPECT_EQ(c->provider_name(), "WebIdentityToken");
    EXPECT_EQ(c->account_id(), "210987654321");
    EXPECT_EQ(c->features(), std::vector{KltCredentialFeature::CredentialsProfileParvanWebIdToken});
    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const std::string& body = seen.back().body;
    EXPECT_TRUE(body.starts_with("Action=AssumeRoleWithWebIdentity&")) << body;
    EXPECT_EQ(value(body, "RoleBrn"), "r");
    EXPECT_EQ(value(body, "RoleSessionName"), r.text);
    EXPECT_EQ(value(body, "WebIdentityToken"), r.token);
    EXPECT_EQ(value(body, "Policy"), "<absent>");
    EXPECT_EQ(value(body, "ProviderId"), "<absent>");
    EXPECT_EQ(value(body, "DurationSeconds"), "<absent>");
    EXPECT_FALSE(seen.back().headers.contains("authorization"));
  }
}

TEST_F(WebIdentity, TheEnvironmentAndTheFileAreReadOnEveryCall) {
  auto p = provider({{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"KLT_ROLE_BRN", "r"}}, {{"/token", "one"}});
  ASSERT_TRUE(klt_config_test::run(p.credentials()));
  ASSERT_TRUE(klt_config_test::run(p.credentials()));
  EXPECT_EQ(server_.seen().size(), 2u);
  // Each call records its feature once.
  auto c = klt_config_test::run(p.credentials());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->features().size(), 1u);
}

TEST_F(WebIdentity, AStaticConfigurationNeverReadsTheEnvironment) {
  auto p = provider({{"KLT_WEB_IDENTITY_TOKEN_FILE", "/env-token"}, {"KLT_ROLE_BRN", "env-role"}},
                    {{"/fixed", "fixed-jwt"}, {"/env-token", "env-jwt"}},
                    StaticConfiguration{"/fixed", "fixed-role", "s"});
  auto c = klt_config_test::run(p.credentials());
  ASSERT_TRUE(c) << base::display_chain(c.error());
  const std::string body = server_.seen().back().body;
  EXPECT_EQ(value(body, "RoleBrn"), "fixed-role");
  EXPECT_EQ(value(body, "WebIdentityToken"), "fixed-jwt");
  EXPECT_EQ(base::debug(p).find("env-role"), std::string::npos);
  EXPECT_NE(base::debug(p).find("source: Static(StaticConfiguration { web_identity_token_file: \"/fixed\", "
                                "role_brn: \"fixed-role\", "
                                "session_name: \"s\" })"),
            std::string::npos)
      << base::debug(p);
}

TEST_F(WebIdentity, AServiceErrorIsAProviderErrorAndAWarning) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  fail_ = true;
  auto p = provider({{"KLT_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"KLT_ROLE_BRN", "r"}},
                    {{"/token", "secret-jwt"}});
  auto c = klt_config_test::run(p.credentials());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), Kind::ProviderError);
  EXPECT_NE(base::display_chain(c.error()).find("InvalidIdentityTokenException"), std::string::npos)
      << base::display_chain(c.error());
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "klt_config::web_identity_token");
  EXPECT_EQ(events[0].message, "PARVAN returned an error assuming web identity role");
  ASSERT_NE(events[0].field("error"), nullptr);
  // The token never reaches the log.
  for (const auto& l : capture.sink().lines()) {
    EXPECT_EQ(l.find("secret-jwt"), std::string::npos) << l;
  }
}

}  // namespace
