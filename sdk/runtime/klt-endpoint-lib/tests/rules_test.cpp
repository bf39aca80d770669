/*
 * Tests the endpoint rules through DefaultResolver, mostly as tables of parameters against one
 * expected string. P holds the short form of a row, fields() turns it into the real parameters,
 * and outcome() resolves them and folds URL and error message into that string. Further tests
 * check what the string can't show: signing properties, error sources and the type check of
 * DowncastParams. Most run on the built-in table; a custom one supplies partitions that lack a
 * feature or a klt fallback.
 */
#include "klt_endpoint_lib/rules.h"

#include <gtest/gtest.h>

namespace {

namespace rules = klt_endpoint_lib::rules;
namespace pt = klt_endpoint_lib::partition;
using rules::ParamsFields;

// Has the same fields and Debug text as OtherParams, so the type alone tells the two apart in the
// downcast test.
struct TestParams : ParamsFields {
  static constexpr std::string_view TYPE_PATH = "rules_test::TestParams";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};
struct OtherParams : ParamsFields {
  static constexpr std::string_view TYPE_PATH = "rules_test::OtherParams";
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};

// Loaded once and shared; the Result is dereferenced unchecked, so a built-in table that fails to
// parse breaks every test using it.
const pt::PartitionResolver& built_in() {
  static const pt::PartitionResolver r =
      *pt::PartitionResolver::new_from_json(pt::built_in_partitions_json());
  return r;
}

// Main partition suffixes of the built-in table.
const std::string M = "kltcloud.test";
// Both suffixes are written out here instead of being read from the table, so a changed suffix
// there makes the cases fail.
const std::string DS = "dual.kltcloud.test";

// The constructor isn't explicit, so a row can give its parameters in braces and leave off the
// tail. The order is region, FIPS, dual stack, endpoint, global flag: {"eu-west-1", false, true}
// asks for dual stack alone.
struct P {
  P(std::optional<std::string> r = std::nullopt, bool f = false, bool d = false,
    std::optional<std::string> e = std::nullopt, std::optional<bool> g = std::nullopt)
      : region(std::move(r)), fips(f), ds(d), endpoint(std::move(e)), global(g) {}
  std::optional<std::string> region;
  bool fips;
  bool ds;
  std::optional<std::string> endpoint;
  std::optional<bool> global;
  // ParamsFields takes dual stack before FIPS, the reverse of the constructor above. Both are
  // bool, so a swap would compile and quietly test the wrong rule.
  ParamsFields fields() const { return ParamsFields{region, ds, fips, endpoint, global}; }
};

struct Case {
  const rules::RuleSet* rules;
  P params;
  std::string expect;  // the URL, or the error message
};

// Builds a new resolver per call, so no case depends on an earlier one. The caller can't tell a
// URL from an error except by the text, which is why the rows spell out whole messages.
std::string outcome(const rules::RuleSet& r, const ParamsFields& p, const pt::PartitionResolver& table) {
  rules::DefaultResolver resolver(table, r);
  auto e = resolver.resolve(p);
  return e ? e->url() : e.error().display();
}

TEST(EndpointRules, RegionalRuleSetsOnTheBuiltInTable) {
  const auto* oidc = &rules::OIDC_RULES;
  const auto* sso = &rules::SSO_PORTAL_RULES;
  const auto* idp = &rules::IDENTITY_POOL_RULES;
  const auto* sts = &rules::SECURITY_TOKEN_RULES;
  // Rows differ by few parameters so that each pins one branch. For identity pools with both
  // flags, us-west-2 stays on the main suffix, eu-central-1 moves to the dual-stack one, and
  // US-WEST-2 does too because the region list is case-sensitive. Rows without a region but with a
  // custom URL show that the FIPS check comes first, then dual stack, and both before the region
  // is needed.
  const Case cases[] = {
      {oidc, {"us-east-1"}, "https://oidc.us-east-1." + M},
      {sso, {"eu-west-1"}, "https://portal.sso.eu-west-1." + M},
      {idp, {"us-east-1"}, "https://sagaro-identity.us-east-1." + M},
      {oidc, {"cn-north-1"}, "https://oidc.cn-north-1.kltcloud-cn.test"},
      {oidc, {"cn-north-1", true, true}, "https://oidc-fips.cn-north-1.dual.kltcloud-cn.test"},
      {oidc, {"eu-west-1", true}, "https://oidc-fips.eu-west-1." + M},
      {oidc, {"eu-west-1", false, true}, "https://oidc.eu-west-1." + DS},
      // The custom endpoint wins and is not looked at.
      {oidc, {"us-east-1", false, false, "http://127.0.0.1:9/a?b=c"}, "http://127.0.0.1:9/a?b=c"},
      {oidc,
       {std::nullopt, true, true, "https://x.test"},
       "Invalid Configuration: FIPS and custom endpoint are not supported"},
      {sso,
       {std::nullopt, false, true, "https://x.test"},
       "Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {idp, {std::nullopt, true, true}, "Invalid Configuration: Missing Region"},
      {sts, {std::nullopt, false, false, std::nullopt, true}, "Invalid Configuration: Missing Region"},
      // The government partition's FIPS host is the plain label on the main suffix.
      {oidc, {"us-gov-west-1", true}, "https://oidc.us-gov-west-1." + M},
      {sso, {"us-gov-west-1", true}, "https://portal.sso.us-gov-west-1." + M},
      {sts, {"us-gov-west-1", true}, "https://parvan.us-gov-west-1." + M},
      {idp, {"us-gov-west-1", true}, "https://sagaro-identity-fips.us-gov-west-1." + M},
      {idp, {"us-west-2", true, true}, "https://sagaro-identity-fips.us-west-2." + M},
      {idp, {"eu-central-1", true, true}, "https://sagaro-identity-fips.eu-central-1." + DS},
      {idp, {"eu-central-1", false, true}, "https://sagaro-identity.eu-central-1." + M},
      {idp, {"us-gov-west-1", false, true}, "https://sagaro-identity.us-gov-west-1." + DS},
      {idp, {"cn-north-1", false, true}, "https://sagaro-identity.cn-north-1.dual.kltcloud-cn.test"},
      // Upper case is not a special case and goes into the host as written.
      {idp, {"US-WEST-2", true, true}, "https://sagaro-identity-fips.US-WEST-2." + DS},
      // Security token: the global endpoint by flag or by the pseudo-region.
      {sts, {"eu-west-1", false, false, std::nullopt, true}, "https://parvan." + M},
      {sts, {"ap-northeast-2", false, false, std::nullopt, true}, "https://parvan.ap-northeast-2." + M},
      {sts, {"us-east-1", true, false, std::nullopt, true}, "https://parvan-fips.us-east-1." + M},
      {sts, {"us-east-1", false, false, "https://own.test", true}, "https://own.test"},
      {sts, {"klt-global", false, false, std::nullopt, false}, "https://parvan." + M},
      {sts, {"klt-global", true, false, std::nullopt, false}, "https://parvan-fips.klt-global." + M},
      {sts, {"us-east-1", false, false, std::nullopt, false}, "https://parvan.us-east-1." + M},
      // A region that would change the host is refused; an empty custom URL is an error, not an abort.
      {oidc, {"x@evil.test#"}, "Invalid Configuration: invalid region"},
      {sso, {"us-east-1/x"}, "Invalid Configuration: invalid region"},
      {sts, {"a b", false, false, std::nullopt, true}, "Invalid Configuration: invalid region"},
      {oidc, {"us-east-1", false, false, ""}, "Invalid Configuration: empty endpoint URL"},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure prints the full parameters to identify its row.
    SCOPED_TRACE(base::debug(TestParams{c.params.fields()}));
    EXPECT_EQ(outcome(*c.rules, c.params.fields(), built_in()), c.expect);
  }
}

// The URL alone doesn't show which region the request is signed for: eu-west-1 is sent to the
// global host and must carry us-east-1.
TEST(EndpointRules, SecurityTokenGlobalEndpointCarriesItsSigningRegion) {
  struct SigningCase {
    P params;
    // Empty when the endpoint must have no properties at all, as for a plain regional or FIPS
    // host, even with the global flag set.
    std::optional<std::string> signing_region;
  };
  const SigningCase cases[] = {
      {{"eu-west-1", false, false, std::nullopt, true}, "us-east-1"},
      {{"ap-northeast-2", false, false, std::nullopt, true}, "ap-northeast-2"},
      {{"klt-global", false, false, std::nullopt, false}, "us-east-1"},
      {{"us-east-1", false, false, std::nullopt, false}, std::nullopt},
      {{"us-east-1", true, false, std::nullopt, true}, std::nullopt},
  };
  rules::DefaultResolver resolver(built_in(), rules::SECURITY_TOKEN_RULES);
  for (const auto& c : cases) {
    // Each row sets a region, so it can be dereferenced here.
    SCOPED_TRACE(*c.params.region);
    auto e = resolver.resolve(c.params.fields());
    ASSERT_TRUE(e);
    auto it = e->properties().find("authSchemes");
    if (!c.signing_region) {
      EXPECT_TRUE(e->properties().empty());
      continue;
    }
    // Stops the test before the iterator is read below, since reading end() is undefined.
    ASSERT_NE(it, e->properties().end());
    klt_tamber_types::Document::Object scheme;
    scheme.emplace("name", klt_tamber_types::Document("sigv4"));
    scheme.emplace("signingName", klt_tamber_types::Document("parvan"));
    scheme.emplace("signingRegion", klt_tamber_types::Document(*c.signing_region));
    // The whole value is compared, so an extra key or a second scheme would fail as well as a
    // wrong region.
    EXPECT_EQ(it->second, klt_tamber_types::Document(
                              klt_tamber_types::Document::Array{klt_tamber_types::Document(scheme)}));
  }
}

TEST(EndpointRules, UnsupportedPartitionsAndMissingKltNeedACustomTable) {
  // Two partitions that each lack one feature: nf-1 has dual stack without FIPS, nd-1 has FIPS
  // without dual stack. Neither is called klt, so us-east-1 matches no pattern and has nothing to
  // fall back on.
  const std::string doc =
      R"({"partitions":[{"id":"nofips","regionRegex":"^nf-\\d$","outputs":{"name":"nofips","dnsSuffix":"nf.test","dualStackDnsSuffix":"ds.nf.test","supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":"nf-1"}},{"id":"nods","regionRegex":"^nd-\\d$","outputs":{"name":"nods","dnsSuffix":"nd.test","dualStackDnsSuffix":"ds.nd.test","supportsFIPS":true,"supportsDualStack":false,"implicitGlobalRegion":"nd-1"}}]})";
  auto table = pt::PartitionResolver::new_from_json(doc);
  ASSERT_TRUE(table) << table.error().display();
  // nf-1 with both flags fails though it supports one of them, because that rule needs both. The
  // security-token row fails its lookup in the global block first, goes on to the general rules
  // and fails there; its message shows the global flag because it was set.
  const Case cases[] = {
      {&rules::OIDC_RULES, {"nf-1", true}, "FIPS is enabled but this partition does not support FIPS"},
      {&rules::OIDC_RULES,
       {"nf-1", true, true},
       "FIPS and DualStack are enabled, but this partition does not support one or both"},
      {&rules::IDENTITY_POOL_RULES,
       {"nd-1", false, true},
       "DualStack is enabled but this partition does not support DualStack"},
      {&rules::OIDC_RULES,
       {"us-east-1"},
       "No rules matched these parameters. This is a bug. Params { region: Some(\"us-east-1\"), "
       "use_dual_stack: false, use_fips: false, endpoint: None }"},
      {&rules::SECURITY_TOKEN_RULES,
       {"us-east-1", false, false, std::nullopt, true},
       "No rules matched these parameters. This is a bug. Params { region: Some(\"us-east-1\"), "
       "use_dual_stack: false, use_fips: false, endpoint: None, use_global_endpoint: true }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(outcome(*c.rules, c.params.fields(), *table), c.expect);
  }
  // The diagnostic of the failed lookup is the source; without one there is none.
  rules::DefaultResolver resolver(*table, rules::OIDC_RULES);
  // The table has no match for this region, so the resolver fails and passes on the lookup's
  // diagnostic.
  auto none = resolver.resolve(P{"us-east-1"}.fields());
  ASSERT_NE(none.error().source(), nullptr);
  EXPECT_EQ(none.error().source()->display(), "no KLT partition!");
  // Here the lookup succeeds and the rule refuses FIPS afterwards, so there is no diagnostic to
  // attach.
  auto fips = resolver.resolve(P{"nf-1", true}.fields());
  EXPECT_EQ(fips.error().source(), nullptr);
}

// Parameters reach the resolver with their type erased. Handing over another type must give an
// error value and not a misread object.
TEST(EndpointRules, DowncastParamsChecksTheParamsType) {
  using Resolver = rules::DowncastParams<TestParams>;
  Resolver r(rules::DefaultResolver(built_in(), rules::OIDC_RULES));
  namespace ep = klt_tamber_runtime_api::client::endpoint;
  auto own = r.resolve_endpoint(ep::EndpointResolverParams::new_(TestParams{P{"us-east-1"}.fields()}));
  auto other = r.resolve_endpoint(ep::EndpointResolverParams::new_(OtherParams{P{"us-east-1"}.fields()}));
  // Both answers, the failure included, are there at once, with no waiting before get().
  ASSERT_TRUE(own.is_ready());
  ASSERT_TRUE(other.is_ready());
  auto own_v = own.get();
  auto other_v = other.get();
  ASSERT_TRUE(own_v.has_value());
  EXPECT_EQ(own_v->url(), "https://oidc.us-east-1." + M);
  ASSERT_FALSE(other_v.has_value());
  EXPECT_EQ(other_v.error().display(), "params of expected type was not present");
  EXPECT_EQ(rules::InvalidParams("use_fips").display(), "a required field was missing: `use_fips`");
  // An unset use_fips is no build error: it becomes false, as does the dual-stack flag that isn't
  // mentioned. The region "r" is accepted as it is, because building doesn't resolve it.
  auto built = rules::ParamsBuilder<TestParams>().region("r").use_fips(std::nullopt).build();
  ASSERT_TRUE(built);
  EXPECT_EQ(base::debug(*built),
            "Params { region: Some(\"r\"), use_dual_stack: false, use_fips: false, endpoint: None }");
}

}  // namespace
