/*
 * Checks how credentials and tokens travel from a provider through a shared handle to an identity,
 * and what texts they and their errors show. The resolving tests wrap a fixed answer in a handle,
 * await it on a one-thread runtime and look inside the resulting identity or boxed error. Cache
 * partitions are compared between copies and separately made handles. The credentials tests check
 * the Debug text and the layer into_identity builds, so a change of wording, field order or layer
 * condition shows up here.
 */
#include "klt_credential_types/provider.h"

#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using klt_credential_types::Credentials;
using klt_credential_types::CredentialsBuilder;
using klt_credential_types::credential_feature::KltCredentialFeature;
using klt_credential_types::provider::credentials::ProvideCredentials;
using klt_credential_types::provider::credentials::SharedCredentialsProvider;
using klt_credential_types::provider::credentials::StaticCredentials;
using klt_credential_types::provider::error::CredentialsError;
using klt_credential_types::provider::error::TokenError;

// Has a session token but no expiry, account id or features, so an identity made from it carries
// neither an account property nor a feature layer.
Credentials creds() { return Credentials("AKID", "topsecret", std::string("tok"), std::nullopt, "test"); }

TEST(CredentialsError, TextsSourcesAndDebugForms) {
  // The text overload boxes the string as the cause, which is why source() gives back the very
  // text while display() stays fixed for the kind.
  auto nl = CredentialsError::not_loaded("environment variable not set");
  EXPECT_EQ(nl.display(), "the credential provider was not enabled");
  ASSERT_NE(nl.source(), nullptr);
  EXPECT_EQ(nl.source()->display(), "environment variable not set");
  // The kind's name comes twice: debug_fmt writes it as a wrapper and again as the name of the
  // struct inside the parentheses.
  EXPECT_EQ(base::debug(nl),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: \"environment variable not set\" })");

  // The text uses whole seconds, cut and not rounded: 2900 ms gives 2. A timeout holds a duration
  // in place of a cause, so source() must be null.
  auto to = CredentialsError::provider_timed_out(base::Duration::from_millis(2900));
  EXPECT_EQ(to.display(), "credentials provider timed out after 2 seconds");
  EXPECT_EQ(to.source(), nullptr);

  struct Row {
    CredentialsError e;
    TokenError t;
    const char* cred_text;
    const char* token_text;
  };
  const Row rows[] = {
      {CredentialsError::invalid_configuration("x"), TokenError::invalid_configuration("x"),
       "the credentials provider was not properly configured",
       "the access token provider was not properly configured"},
      {CredentialsError::provider_error("x"), TokenError::provider_error("x"),
       "an error occurred while loading credentials", "an error occurred while loading an access token"},
      {CredentialsError::unhandled("x"), TokenError::unhandled("x"), "unexpected credentials error",
       "unexpected access token providererror"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.e.display(), r.cred_text);
    EXPECT_EQ(r.t.display(), r.token_text);
    // Dereferenced without a null check, which holds for these rows because each was made with a
    // text cause; a timeout row would give a null pointer here.
    EXPECT_EQ(r.e.source()->display(), "x");
  }
  EXPECT_EQ(TokenError::not_loaded("t").display(), "the access token provider was not enabled");
}

TEST(SharedCredentialsProvider, CopiesSharePartitionNewOnesDoNot) {
  auto a = SharedCredentialsProvider::new_(StaticCredentials(creds()));
  // Copying the handle copies its partition, while each new_ call makes a fresh one, so b differs
  // from a although both serve equal credentials.
  auto copy = a;
  auto b = SharedCredentialsProvider::new_(StaticCredentials(creds()));
  EXPECT_EQ(a.partition(), copy.partition());
  EXPECT_FALSE(a.partition() == b.partition());
  EXPECT_EQ(a.as_identity_resolver().cache_partition(), a.partition());
}

// Answers with an error yet offers fallback credentials, so a handle that forwarded
// fallback_on_interrupt to its provider would be caught by the checks below.
class Failing final : public ProvideCredentials {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("Failing"); }
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override {
    return klt_credential_types::provider::future::ProvideCredentials::ready(
        base::err(CredentialsError::invalid_configuration("bad")));
  }
  std::optional<Credentials> fallback_on_interrupt() const override { return creds(); }
};

TEST(SharedCredentialsProvider, ResolvesIdentityAndPassesErrorsBoxed) {
  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  namespace api = klt_tamber_runtime_api::client;
  // resolve_identity takes components and a bag but reads neither; the builder is filled with
  // fakes only to obtain the value its signature asks for.
  api::runtime_components::RuntimeComponentsBuilder rcb("test");
  rcb.set_auth_scheme_option_resolver(api::auth::static_resolver::StaticAuthSchemeOptionResolver({}));
  rcb.set_endpoint_resolver(fakes::FakeEndpointResolver{});
  rcb.push_auth_scheme(fakes::FakeAuthScheme{});
  rcb.set_identity_cache(fakes::FakeIdentityCache{});
  rcb.set_identity_resolver(api::auth::AuthSchemeId("sigv4"), fakes::FakeResolver{});
  rcb.set_retry_strategy(fakes::FakeRetryStrategy{});
  auto components = std::move(rcb).build();
  ASSERT_TRUE(components);
  klt_tamber_types::config_bag::ConfigBag bag;

  auto ok = SharedCredentialsProvider::new_(StaticCredentials(creds()));
  auto id = base::block_on(*rt, ok.resolve_identity(*components, bag).get_async());
  ASSERT_TRUE(id);
  ASSERT_NE(id->data<Credentials>(), nullptr);
  EXPECT_EQ(id->data<Credentials>()->access_key_id(), "AKID");

  auto bad = SharedCredentialsProvider::new_(Failing());
  // Both bases of the handle have a fallback_on_interrupt, so calling it on bad directly would be
  // ambiguous. A reference to each interface picks one, and both must give the default, none,
  // although Failing has credentials to offer.
  const klt_tamber_runtime_api::client::identity::ResolveIdentity& as_resolver = bad;
  EXPECT_FALSE(as_resolver.fallback_on_interrupt().has_value());
  const ProvideCredentials& as_provider = bad;
  EXPECT_FALSE(as_provider.fallback_on_interrupt().has_value());
  auto r = base::block_on(*rt, bad.resolve_identity(*components, bag).get_async());
  ASSERT_FALSE(r);
  // Boxing must keep the typed error whole: its text comes through the box and a downcast reaches
  // the kind, which a caller needs to tell a not-loaded answer from a failure.
  EXPECT_EQ(r.error().display(), "the credentials provider was not properly configured");
  ASSERT_NE(r.error().downcast<CredentialsError>(), nullptr);
  EXPECT_EQ(r.error().downcast<CredentialsError>()->kind(), CredentialsError::Kind::InvalidConfiguration);
}

TEST(Credentials, DebugFormAndIdentityLayer) {
  auto c = CredentialsBuilder()
               .access_key_id("AK")
               .secret_access_key("SECRET1")
               .session_token("TOKEN1")
               .account_id(std::string("123456789012"))
               .provider_name("EnvironmentVariable")
               .build();
  c.record_feature(KltCredentialFeature::CredentialsEnvVars);
  std::string dbg = base::debug(c);
  EXPECT_EQ(dbg.find("SECRET1"), std::string::npos);
  EXPECT_EQ(dbg.find("TOKEN1"), std::string::npos);
  EXPECT_NE(dbg.find("** redacted **"), std::string::npos);
  EXPECT_NE(dbg.find("account_id: \"123456789012\""), std::string::npos);
  EXPECT_NE(dbg.find("CredentialsEnvVars"), std::string::npos);

  auto id = klt_credential_types::into_identity(c);
  const auto* layer = id.property<klt_tamber_types::config_bag::FrozenLayer>();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->name(), "IdentityResolutionFeatureIdTracking");
  std::string ldbg = base::debug(*layer);
  // into_identity appends the recorded features first and ResolvedAccountId last; the layer's text
  // must list them in that order.
  EXPECT_LT(ldbg.find("CredentialsEnvVars"), ldbg.find("ResolvedAccountId"));

  ASSERT_NE(id.property<klt_credential_types::attributes::AccountId>(), nullptr);
  EXPECT_EQ(id.property<klt_credential_types::attributes::AccountId>()->as_str(), "123456789012");

  auto plain = klt_credential_types::into_identity(creds());
  EXPECT_EQ(plain.property<klt_tamber_types::config_bag::FrozenLayer>(), nullptr);
  EXPECT_EQ(plain.property<klt_credential_types::attributes::AccountId>(), nullptr);
}

// The whole debug form: the expiry as the record writes it, no session-token field at all, the
// feature list as its boxed property.
TEST(Credentials, DebugFormsOfExpiryAccountAndFeatures) {
  using klt_credential_types::Credentials;
  struct Row {
    std::optional<base::SystemTime> expiry;
    const char* expires;
  };
  // The fraction is dropped, never rounded: 1.5 s shows as second 1, and a time one nanosecond
  // short of 12:00:01 still shows 12:00:00.
  const Row rows[] = {
      {std::nullopt, "\"never\""},
      {*base::SystemTime::from_unix(1, 500'000'000), "\"1970-01-01T00:00:01Z\""},
      {*base::SystemTime::from_unix(1714564800, 999'999'999), "\"2024-05-01T12:00:00Z\""},
  };
  for (const auto& row : rows) {
    Credentials c("AKID", "SECRET1", std::string("TOKEN1"), row.expiry, "Test");
    EXPECT_EQ(base::debug(c), std::string("Credentials { provider_name: \"Test\", access_key_id: \"AKID\", "
                                          "secret_access_key: \"** redacted **\", expires_after: ") +
                                  row.expires + " }");
  }
  Credentials with("AKID", "S", std::nullopt, std::nullopt, "Test");
  // Setting the account id replaces the shared record, so it is done before the copy below;
  // afterwards the two values would no longer share key buffers.
  with.set_account_id(std::string("123"));
  with.record_feature(KltCredentialFeature::CredentialsEnvVars);
  EXPECT_EQ(
      base::debug(with),
      "Credentials { provider_name: \"Test\", access_key_id: \"AKID\", secret_access_key: \"** redacted "
      "**\", expires_after: \"never\", account_id: \"123\", property_0: "
      "TypeErasedBox[Clone]:[CredentialsEnvVars] }");
  // A copy shares the keys and has its own feature list.
  Credentials copy = with;
  copy.record_feature(KltCredentialFeature::CredentialsProcess);
  // Comparing data pointers, not text, shows that both values look into one record. The feature
  // list sits outside that record, so the second append leaves the original at one entry and the
  // copy at two.
  EXPECT_EQ(copy.access_key_id().data(), with.access_key_id().data());
  EXPECT_EQ(with.features().size(), 1u);
  EXPECT_EQ(copy.features().size(), 2u);
  // Without a feature list or an account id the identity carries no layer.
  Credentials bare("AKID", "S", std::nullopt, std::nullopt, "Test");
  EXPECT_EQ(klt_credential_types::into_identity(bare).property<klt_tamber_types::config_bag::FrozenLayer>(),
            nullptr);
}

// A token provider with a fixed answer: a token (with or without expiry) or an error.
class FixedToken final : public klt_credential_types::provider::token::ProvideToken {
 public:
  explicit FixedToken(klt_credential_types::provider::token::TokenResult r) : r_(std::move(r)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FixedToken"); }
  klt_credential_types::provider::future::ProvideToken provide_token() const override {
    // Hands out a copy and keeps r_, since the method is const and the same provider may be asked
    // again.
    return klt_credential_types::provider::future::ProvideToken::ready(
        klt_credential_types::provider::token::TokenResult(r_));
  }

 private:
  klt_credential_types::provider::token::TokenResult r_;
};

TEST(SharedTokenProvider, PartitionsAndIdentities) {
  using klt_credential_types::provider::token::SharedTokenProvider;
  using klt_credential_types::provider::token::Token;
  const auto expiry = *base::SystemTime::from_unix(1714564800, 0);
  auto a = SharedTokenProvider::new_(FixedToken(Token("tok", expiry)));
  auto copy = a;
  auto b = SharedTokenProvider::new_(FixedToken(Token("tok", expiry)));
  EXPECT_EQ(a.partition(), copy.partition());
  EXPECT_FALSE(a.partition() == b.partition());
  EXPECT_EQ(a.as_identity_resolver().cache_partition(), a.partition());
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the
  // partition's own text open.
  EXPECT_EQ(base::debug(a).rfind("SharedTokenProvider(FixedToken, ", 0), 0u) << base::debug(a);

  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  auto components = fakes::complete_builder("test").build();
  ASSERT_TRUE(components);
  klt_tamber_types::config_bag::ConfigBag bag;

  auto id = base::block_on(*rt, a.resolve_identity(*components, bag).get_async());
  ASSERT_TRUE(id);
  ASSERT_NE(id->data<Token>(), nullptr);
  EXPECT_EQ(id->data<Token>()->token(), "tok");
  EXPECT_EQ(id->expiration(), expiry);

  auto forever = SharedTokenProvider::new_(FixedToken(Token("t", std::nullopt)));
  auto none = base::block_on(*rt, forever.resolve_identity(*components, bag).get_async());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->expiration());

  // The error becomes the provider's fixed answer; resolving boxes it, and the downcast must find
  // TokenError, a type apart from CredentialsError though both come from one template.
  auto failing = SharedTokenProvider::new_(FixedToken(base::err(TokenError::provider_error("boom"))));
  auto err = base::block_on(*rt, failing.resolve_identity(*components, bag).get_async());
  ASSERT_FALSE(err);
  ASSERT_NE(err.error().downcast<TokenError>(), nullptr);
  EXPECT_EQ(err.error().downcast<TokenError>()->kind(), TokenError::Kind::ProviderError);
  EXPECT_EQ(err.error().display(), "an error occurred while loading an access token");
}

}  // namespace
