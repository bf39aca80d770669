/*
 * Signs requests with the no-auth and the bearer scheme and compares each result with a snapshot
 * taken before signing. The request starts with two authorization values and one unrelated header,
 * so a signer that adds, keeps or drops the wrong value shows up. The remaining tests cover the
 * lookup side: what a plugin contributes to the runtime components, and how a scheme finds an
 * identity resolver there by its own id.
 */
#include <gtest/gtest.h>

#include "klt_tamber_runtime/client/auth/http.h"
#include "klt_tamber_runtime/client/auth/no_auth.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime_api/client/identity/http.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
using klt_tamber_runtime::client::auth::http::BearerAuthScheme;
using klt_tamber_runtime::client::auth::no_auth::NoAuthRuntimePlugin;
using klt_tamber_runtime::client::auth::no_auth::NoAuthScheme;
using klt_tamber_runtime::client::identity::no_auth::NoAuthIdentity;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_types::SdkBody;
using klt_tamber_types::config_bag::ConfigBag;

struct Signed {
  std::string headers;
  std::string uri;
};
// Both parts become owned strings, so a snapshot keeps its content while the request it came from
// is signed.
Signed shape(const Request& r) { return {base::debug(r.headers()), std::string(r.uri().as_string())}; }

api::runtime_components::RuntimeComponents components() { return *fakes::complete_builder("t").build(); }

Request request_with_auth() {
  Request r("GET", "/x?y=1", SdkBody::from("body"));
  // insert followed by append leaves two values, "old" and "older", under one name. A signer that
  // appended, or replaced just the first, would leave more than one behind.
  r.headers().insert("authorization", std::string("old"));
  r.headers().append("authorization", std::string("older"));
  r.headers().insert("x-other", std::string("kept"));
  return r;
}

TEST(NoAuth, SignsNothingAndResolvesTheEmptyIdentity) {
  NoAuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id().as_str(), "noAuth");
  EXPECT_EQ(base::debug(scheme), "NoAuthScheme { signer: NoAuthSigner }");
  auto rc = components();
  ConfigBag bag;
  Request r = request_with_auth();
  const Signed before = shape(r);
  auto id = api::identity::Identity::new_(NoAuthIdentity{}, std::nullopt);
  ASSERT_TRUE(scheme.signer().sign_http_request(r, id, nullptr, rc, bag).has_value());
  // The debug text covers the names and values of the whole map, so one comparison checks both
  // authorization values and x-other.
  EXPECT_EQ(shape(r).headers, before.headers);
  EXPECT_EQ(shape(r).uri, before.uri);
  EXPECT_EQ(r.body().bytes().value_or(""), "body");

  klt_tamber_runtime::client::identity::no_auth::NoAuthIdentityResolver resolver;
  auto resolved = resolver.resolve_identity(rc, bag);
  // The result is taken with get() and not awaited, so it has to be ready at this point.
  ASSERT_TRUE(resolved.is_ready());
  auto got = resolved.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->data<NoAuthIdentity>(), nullptr);
  EXPECT_FALSE(got->expiration().has_value());
}

TEST(NoAuth, EachPluginRegistersItsOwnPartition) {
  NoAuthRuntimePlugin a;
  NoAuthRuntimePlugin b;
  // The checks inside use EXPECT because gtest's ASSERT macros need a function that returns void,
  // and this lambda returns the partition.
  auto resolver_of = [](const NoAuthRuntimePlugin& p) {
    auto cow = p.runtime_components(api::runtime_components::empty_runtime_components_builder());
    // Lent means the plugin hands out a builder it owns and does not fill the empty one passed in.
    EXPECT_TRUE(cow.is_lent());
    const auto& resolvers = cow.get().identity_resolvers();
    EXPECT_TRUE(resolvers.has_value() && resolvers->size() == 1);
    EXPECT_EQ((*resolvers)[0].first.as_str(), "noAuth");
    EXPECT_EQ(cow.get().auth_schemes()->size(), 1u);
    return (*resolvers)[0].second.value.cache_partition();
  };
  // Both plugins register under the same id, "noAuth", so the partition is what tells their
  // resolvers apart.
  EXPECT_NE(resolver_of(a), resolver_of(b));
  EXPECT_EQ(a.order(), api::runtime_plugin::PluginOrder::Overrides);
  EXPECT_FALSE(a.config().has_value());
}

TEST(Schemes, FindOnlyTheResolverOfTheirOwnId) {
  auto with_resolver = fakes::complete_builder("t");
  // The added resolver is registered for "noAuth" alone. The bearer scheme, whose id is
  // "httpBearerAuth", must therefore still find nothing in the same components.
  with_resolver.set_identity_resolver(api::auth::AuthSchemeId("noAuth"), fakes::FakeResolver{});
  auto rc_with = *std::move(with_resolver).build();
  auto rc_without = components();  // only "sigv4"
  NoAuthScheme no_auth;
  BearerAuthScheme bearer;
  EXPECT_TRUE(no_auth.identity_resolver(rc_with).has_value());
  EXPECT_FALSE(bearer.identity_resolver(rc_with).has_value());
  EXPECT_FALSE(no_auth.identity_resolver(rc_without).has_value());
}

TEST(BearerAuth, SetsExactlyOneAuthorizationHeader) {
  struct Case {
    std::string name;
    std::string token;
    std::string header;  // empty: refused with the second message
  };
  // The token is copied verbatim after "Bearer ", so " padded " yields two spaces in a row. The
  // NUL case passes a length of 3, since a string built from the bare literal would end after "a".
  const Case cases[] = {
      {"plain", "abc.def", "Bearer abc.def"},
      {"empty token keeps the space", "", "Bearer "},
      {"tab passes", "a\tb", "Bearer a\tb"},
      {"non-ASCII passes", "t\xc3\xa9st", "Bearer t\xc3\xa9st"},
      {"no trimming", " padded ", "Bearer  padded "},
      {"line feed", "a\nb", ""},
      {"carriage return", "a\rb", ""},
      {"NUL", std::string("a\0b", 3), ""},
      {"DEL", "a\x7f", ""},
  };
  BearerAuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id().as_str(), "httpBearerAuth");
  EXPECT_EQ(base::debug(scheme), "BearerAuthScheme { signer: BearerAuthSigner }");
  auto rc = components();
  ConfigBag bag;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request_with_auth();
    const Signed before = shape(r);
    auto id = api::identity::Identity::new_(api::identity::http::Token(c.token, std::nullopt), std::nullopt);
    auto out = scheme.signer().sign_http_request(r, id, nullptr, rc, bag);
    // An empty header can stand for refusal because even the empty token produces the non-empty
    // text "Bearer ".
    if (c.header.empty()) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().display(),
                "Bearer token contains characters that can't be included in a HTTP header");
      // A refused token must leave "old" and "older" in place, so the signer has to validate
      // before it touches the headers.
      EXPECT_EQ(shape(r).headers, before.headers);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // Comparing the full list with one element proves that both earlier values are gone, which
    // get() alone would not show.
    EXPECT_EQ(r.headers().get_all("authorization"), std::vector<std::string_view>{c.header});
    EXPECT_EQ(r.headers().get("x-other"), "kept");
    // Searching for an empty token would match at position 0 and fail the check, so that case
    // looks for the "Bearer " prefix instead.
    EXPECT_EQ(base::debug(r.headers()).find(c.token.empty() ? "Bearer " : c.token), std::string::npos)
        << "the token is not rendered";
  }
}

TEST(BearerAuth, RefusesAnIdentityWithoutAToken) {
  BearerAuthScheme scheme;
  auto rc = components();
  ConfigBag bag;
  Request r = request_with_auth();
  // The identity is valid but carries a login, so the signer's lookup of token data comes back
  // empty and it must report an error, leaving the headers alone.
  auto id = api::identity::Identity::new_(fakes::Login{"u"}, std::nullopt);
  auto out = scheme.signer().sign_http_request(r, id, nullptr, rc, bag);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "HTTP bearer auth requires a `Token` identity");
  EXPECT_EQ(r.headers().get("authorization"), "old");
}

}  // namespace
