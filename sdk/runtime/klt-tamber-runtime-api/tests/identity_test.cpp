/*
 * Covers the contracts used to find out who is calling and how to sign: identities with typed
 * data, tokens, cache partitions, auth scheme ids and their resolvers, and endpoint parameters.
 * Many of these hold values whose type has been erased, so the tests read them back by exact type
 * and expect a null pointer for a type that was not stored. Local types and the shared fakes
 * supply the stored values, and their own debug_fmt output appears inside the expected text of the
 * container. The closing death test fixes what happens when the older resolver call is not
 * overridden.
 */
#include "klt_tamber_runtime_api/client/identity.h"

#include <gtest/gtest.h>

#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/identity/http.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using identity::Identity;
using identity::http::Token;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::FrozenLayer;
using klt_tamber_types::config_bag::Layer;

// A property type used only by these tests. The text after the TypeErasedBox prefix in the
// expected output below is what this debug_fmt writes.
struct AccountId {
  static constexpr std::string_view TYPE_PATH = "test::AccountId";
  std::string inner;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("AccountId").field("inner", inner).finish(); }
};

TEST(Identity, BuilderRequiresDataAndKeepsOnePropertyPerType) {
  // Data is the field that build insists on; the second builder below sets no expiration either
  // and still succeeds.
  auto missing = Identity::Builder().build();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(base::debug(missing.error()), "BuildError { kind: MissingRequiredField(\"data\") }");

  Identity::Builder b;
  b.set_data(fakes::Login{"me"})
      .set_property(AccountId{"111"})
      .set_property(AccountId{"222"})
      .set_property(std::move(Layer("IdentityResolutionFeatureIdTracking")).freeze());
  // The rvalue call consumes the builder, so b is not used after this.
  auto id = std::move(b).build();
  ASSERT_TRUE(id.has_value());
  ASSERT_NE(id->property<AccountId>(), nullptr);
  // The second AccountId replaces the first and keeps its place, which is why it renders as
  // property_0 and the layer set after it as property_1.
  EXPECT_EQ(id->property<AccountId>()->inner, "222");
  ASSERT_NE(id->property<FrozenLayer>(), nullptr);
  EXPECT_EQ(id->property<FrozenLayer>()->name(), "IdentityResolutionFeatureIdTracking");
  EXPECT_EQ(id->property<Token>(), nullptr);
  ASSERT_NE(id->data<fakes::Login>(), nullptr);
  // The data is a Login, so asking for a Token gives null and not a reinterpreted object.
  EXPECT_EQ(id->data<Token>(), nullptr);
  EXPECT_EQ(base::debug(*id),
            "Identity { data: Login { user: \"me\" }, expiration: None, property_0: "
            "TypeErasedBox[!Clone]:AccountId { inner: \"222\" }, property_1: "
            "TypeErasedBox[!Clone]:FrozenLayer(Layer "
            "{ name: \"IdentityResolutionFeatureIdTracking\", items: [] }) }");

  auto plain = Identity::new_(fakes::Login{"x"}, std::nullopt);
  EXPECT_FALSE(plain.expiration().has_value());
  EXPECT_EQ(plain.property<AccountId>(), nullptr);
}

TEST(Token, NeverRendersItsTextOrExpiry) {
  Token t("eyJ.secret.token", base::SystemTime::from_unix(1700000000, 0));
  EXPECT_EQ(base::debug(t), "Token { token: \"** redacted **\" }");
  EXPECT_EQ(base::debug_pretty(t), "Token {\n    token: \"** redacted **\",\n}");
  // Redaction applies to rendering only; the accessor returns the full text.
  EXPECT_EQ(t.token(), "eyJ.secret.token");
  // The identity prints its data through the token's own rendering, so the secret must stay hidden
  // one level up as well.
  auto id = Identity::new_(t, t.expiration());
  EXPECT_EQ(base::debug(id).find("secret"), std::string::npos);
}

TEST(ResolveIdentity, DefaultsAndPartitions) {
  fakes::FakeResolver r;
  EXPECT_EQ(r.cache_location(), identity::CacheLocation::InRuntimeComponents);
  EXPECT_FALSE(r.fallback_on_interrupt().has_value());
  EXPECT_FALSE(r.cache_partition().has_value());
  const auto a = identity::IdentityCachePartition::new_();
  const auto b = identity::IdentityCachePartition::new_();
  // Partition numbers come from a running counter, so two calls in a row differ by exactly one.
  // This holds only while nothing else creates a partition between them.
  EXPECT_EQ(b.value(), a.value() + 1);
  EXPECT_EQ(base::debug(a), "IdentityCachePartition(" + std::to_string(a.value()) + ")");
}

TEST(AuthContracts, IdsOptionsAndTheStaticResolver) {
  EXPECT_EQ(auth::AuthSchemeId(std::string("sigv4")), auth::SIGV4_SCHEME_ID);
  // Equal ids must hash alike, however they were built, or hashed lookups by id would miss.
  EXPECT_EQ(auth::AuthSchemeIdHash()(auth::AuthSchemeId(std::string("noAuth"))),
            auth::AuthSchemeIdHash()(auth::NO_AUTH_SCHEME_ID));
  // Ids compare by exact text, with case.
  EXPECT_NE(auth::AuthSchemeId("SIGV4"), auth::SIGV4_SCHEME_ID);
  EXPECT_EQ(base::debug(auth::SIGV4_SCHEME_ID), "AuthSchemeId { scheme_id: \"sigv4\" }");

  ConfigBag bag;
  auto components = fakes::complete_builder("b").build();
  ASSERT_TRUE(components.has_value());
  auto params = auth::AuthSchemeOptionResolverParams::new_(
      auth::static_resolver::StaticAuthSchemeOptionResolverParams{});
  EXPECT_EQ(base::debug(params),
            "AuthSchemeOptionResolverParams(TypeErasedBox[!Clone]:StaticAuthSchemeOptionResolverParams)");
  auth::static_resolver::StaticAuthSchemeOptionResolver two({auth::SIGV4_SCHEME_ID, auth::NO_AUTH_SCHEME_ID});
  // The resolver answers with a future, and get takes its result. The options keep the order given
  // to the constructor, which the index checks below depend on.
  auto options = two.resolve_auth_scheme_options_v2(params, bag, *components).get();
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].scheme_id, auth::SIGV4_SCHEME_ID);
  EXPECT_EQ((*options)[1].scheme_id, auth::NO_AUTH_SCHEME_ID);
  EXPECT_FALSE((*options)[0].properties.has_value());
  // The resolver is a temporary that is gone before the future is read, so the result must not
  // refer back to it. An empty list of options counts as success, not as an error.
  auto none = auth::static_resolver::StaticAuthSchemeOptionResolver({}).resolve_auth_scheme_options_v2(
      params, bag, *components);
  EXPECT_TRUE(none.get()->empty());
  EXPECT_EQ(base::debug(two),
            "StaticAuthSchemeOptionResolver { auth_scheme_options: [AuthSchemeId { scheme_id: \"sigv4\" }, "
            "AuthSchemeId { scheme_id: \"noAuth\" }] }");

  // The scheme finds its resolver in the components by its own id.
  fakes::FakeAuthScheme scheme;
  // The fake scheme starts with the id sigv4, for which the complete builder registers a resolver.
  // After the id is changed, the same components hold no match and the lookup comes back empty.
  EXPECT_TRUE(scheme.identity_resolver(*components).has_value());
  scheme.id = "httpBearerAuth";
  EXPECT_FALSE(scheme.identity_resolver(*components).has_value());
}

struct Params {
  static constexpr std::string_view TYPE_PATH = "test::endpoint::Params";
  void debug_fmt(base::Formatter& f) const { f.write("Params"); }
};

TEST(EndpointResolverParams, TypedReadAndRendering) {
  auto p = endpoint::EndpointResolverParams::new_(Params{});
  EXPECT_NE(p.get<Params>(), nullptr);
  EXPECT_EQ(p.get<AccountId>(), nullptr);
  EXPECT_EQ(base::debug(p), "EndpointResolverParams { inner: TypeErasedBox[!Clone]:Params, property: {} }");
  fakes::FakeEndpointResolver r;
  EXPECT_TRUE(r.finalize_params(p).has_value());
}

// Overrides rendering only, so the call in the next test reaches the base class implementation.
struct OnlyV2 : auth::ResolveAuthSchemeOptions {
  void debug_fmt(base::Formatter& f) const override { f.write("OnlyV2"); }
};

TEST(AuthContractsDeathTest, TheDeprecatedFormAbortsWhenNotProvided) {
  auto params = auth::AuthSchemeOptionResolverParams::new_(
      auth::static_resolver::StaticAuthSchemeOptionResolverParams{});
  // The expected text is used as a regular expression searched for in the child's error output, so
  // its dots match any character. The cast discards the return value, which the call is not
  // expected to reach.
  EXPECT_DEATH((void)OnlyV2().resolve_auth_scheme_options(params),
               "not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` instead.");
}

}  // namespace
