/*
 * Turns a region, the FIPS, dual-stack and global flags and an optional custom URL into an
 * endpoint or an error. DefaultResolver::resolve makes a diagnostic collector for one call, hands
 * it to resolve_endpoint and attaches what it caught to a failure. resolve_endpoint tries its
 * rules in order and the first match returns, so moving a block changes the outcome. Built hosts
 * have the form label.region.suffix, with the label from the rule set and the suffix from the
 * partition or the fixed main one; the global security-token host has no region in it.
 */
#include "klt_endpoint_lib/rules.h"

#include <algorithm>
#include <array>

#include "klt_endpoint_lib/names.h"

namespace klt_endpoint_lib::rules {

namespace {

// Regions that the global flag sends to the one global host. The match is exact and
// case-sensitive, so a region missing here, such as ap-northeast-2, keeps its own host.
constexpr std::array<std::string_view, 16> GLOBAL_REGIONS = {
    "ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "klt-global", "ca-central-1",
    "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",  "sa-east-1",
    "us-east-1",      "us-east-2",  "us-west-1",      "us-west-2"};

constexpr std::array<std::string_view, 4> IDENTITY_POOL_FIPS_MAIN = {"us-east-1", "us-east-2", "us-west-1",
                                                                     "us-west-2"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

std::string url(std::string_view label, std::string_view region, std::string_view suffix) {
  std::string u = "https://";
  u += label;
  u += '.';
  u += region;
  u += '.';
  u += suffix;
  return u;
}

// A region goes into a host name: anything but letters, digits, dots and hyphens could move the
// request to another host.
bool region_is_host_safe(std::string_view region) {
  return std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// The property is an array holding one scheme object, even though there is a single scheme to
// offer.
klt_tamber_types::Document auth_schemes(std::string_view signing_region) {
  klt_tamber_types::Document::Object scheme;
  scheme.emplace("name", klt_tamber_types::Document("sigv4"));
  scheme.emplace("signingName", klt_tamber_types::Document("parvan"));
  scheme.emplace("signingRegion", klt_tamber_types::Document(std::string(signing_region)));
  return klt_tamber_types::Document(klt_tamber_types::Document::Array{klt_tamber_types::Document(scheme)});
}

Endpoint plain(std::string u) { return Endpoint::builder().url(std::move(u)).build(); }

Endpoint global_endpoint(std::string_view signing_region, std::string u) {
  return Endpoint::builder().url(std::move(u)).property("authSchemes", auth_schemes(signing_region)).build();
}

ResolveEndpointError fail(std::string m) { return ResolveEndpointError(std::move(m)); }

}  // namespace

void ParamsFields::debug_fields(base::Formatter& f) const {
  auto s = f.debug_struct("Params");
  s.field("region", region).field("use_dual_stack", use_dual_stack).field("use_fips", use_fips);
  s.field("endpoint", endpoint);
  // Printed only when set, so error texts for parameters without the flag don't mention it.
  if (use_global_endpoint) s.field("use_global_endpoint", *use_global_endpoint);
  s.finish();
}

base::Result<Endpoint, ResolveEndpointError> resolve_endpoint(
    const RuleSet& rules, const ParamsFields& params, diagnostic::DiagnosticCollector& diag,
    const partition::PartitionResolver& partitions) {
  const std::string_view main = names::MAIN_DNS_SUFFIX;
  const bool sts = rules.kind == RuleSetKind::SecurityToken;
  const std::string global_url = "https://parvan." + std::string(main);

  // Leaving this block without a return is normal: an unsafe region, a failed lookup, FIPS or dual
  // stack all go on to the general rules. With the flag and FIPS, us-east-1 ends as
  // parvan-fips.us-east-1 on its partition's suffix.
  if (sts && params.region && params.use_global_endpoint.value_or(false) && !params.endpoint) {
    if (region_is_host_safe(*params.region)) {
      if (auto p = partitions.resolve_partition(*params.region, diag);
          p && !params.use_fips && !params.use_dual_stack) {
        // eu-west-1 is listed, so it gets the global host signed for us-east-1; ap-northeast-2
        // isn't, so it gets its regional host signed for itself.
        if (one_of(GLOBAL_REGIONS, *params.region)) return global_endpoint("us-east-1", global_url);
        return global_endpoint(*params.region, url(rules.plain_label, *params.region, p->dns_suffix));
      }
    }
  }
  // Must come before the region check, since a custom endpoint is valid without a region.
  if (params.endpoint) {
    if (params.use_fips)
      return base::err(fail("Invalid Configuration: FIPS and custom endpoint are not supported"));
    if (params.use_dual_stack) {
      return base::err(fail("Invalid Configuration: Dualstack and custom endpoint are not supported"));
    }
    // An empty URL is a configuration mistake the caller can report, not a broken invariant.
    if (params.endpoint->empty()) return base::err(fail("Invalid Configuration: empty endpoint URL"));
    return plain(*params.endpoint);
  }
  if (!params.region) return base::err(fail("Invalid Configuration: Missing Region"));

  const std::string& region = *params.region;
  // Has to run before url() puts the region into a host name.
  if (!region_is_host_safe(region)) return base::err(fail("Invalid Configuration: invalid region"));
  auto p = partitions.resolve_partition(region, diag);
  if (!p) {
    std::string m = "No rules matched these parameters. This is a bug. ";
    base::Formatter f(m);
    params.debug_fields(f);
    return base::err(fail(std::move(m)));
  }
  if (params.use_fips && params.use_dual_stack) {
    if (!(p->supports_fips && p->supports_dual_stack)) {
      return base::err(
          fail("FIPS and DualStack are enabled, but this partition does not support one or both"));
    }
    // With both flags, identity pools in these four regions stay on the main suffix: us-west-2
    // gives the FIPS label on it, while eu-central-1 takes the dual-stack suffix below.
    if (rules.kind == RuleSetKind::IdentityPool && one_of(IDENTITY_POOL_FIPS_MAIN, region)) {
      return plain(url(rules.fips_label, region, main));
    }
    return plain(url(rules.fips_label, region, p->dual_stack_dns_suffix));
  }
  if (params.use_fips) {
    if (!p->supports_fips) return base::err(fail("FIPS is enabled but this partition does not support FIPS"));
    if (rules.kind != RuleSetKind::IdentityPool && p->name == "klt-us-gov") {
      return plain(url(rules.plain_label, region, main));
    }
    return plain(url(rules.fips_label, region, p->dns_suffix));
  }
  if (params.use_dual_stack) {
    if (!p->supports_dual_stack) {
      return base::err(fail("DualStack is enabled but this partition does not support DualStack"));
    }
    // The dual-stack host of identity pools in this partition has the plain label and main suffix,
    // the same URL as without the flag.
    if (rules.kind == RuleSetKind::IdentityPool && p->name == "klt")
      return plain(url(rules.plain_label, region, main));
    return plain(url(rules.plain_label, region, p->dual_stack_dns_suffix));
  }
  // FIPS and dual stack have returned by now, so this covers the pseudo-region when the global
  // flag is false or unset.
  if (sts && region == "klt-global") return global_endpoint("us-east-1", global_url);
  return plain(url(rules.plain_label, region, p->dns_suffix));
}

base::Result<Endpoint, ResolveEndpointError> DefaultResolver::resolve(const ParamsFields& params) const {
  diagnostic::DiagnosticCollector diag;
  auto r = resolve_endpoint(rules_, params, diag, partition_resolver_);
  // The collector is local, so its error is taken out here before it goes out of scope; a failure
  // that left no diagnostic gets no source.
  if (!r) return base::err(std::move(r.error()).with_source(diag.take_last_error()));
  return r;
}

}  // namespace klt_endpoint_lib::rules
