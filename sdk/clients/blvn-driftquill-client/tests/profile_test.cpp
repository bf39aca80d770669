#include <gtest/gtest.h>

#include "blvn_driftquill_client/client.h"
#include "blvn_driftquill_client/types.h"
#include "klt_client_frame/json_codec.h"

namespace {

using namespace blvn_driftquill_client;
using namespace blvn_driftquill_client::types;

// The one profile of a listing page whose "profiles" array holds `profile`.
base::Result<Profile, std::string> read_one(std::string_view profile) {
  auto page = std::make_optional<ListAvailableProfilesOutput>();
  auto read =
      klt_client_frame::json_codec::from_body(R"({"profiles":[)" + std::string(profile) + "]}", *page);
  if (!read) return base::err(base::debug(read.error()));
  if (page->profiles.size() != 1) return base::err("profiles: " + std::to_string(page->profiles.size()));
  return std::move(page->profiles[0]);
}

TEST(ProfileReader, MembersAndTheirFillIns) {
  struct Case {
    std::string profile;
    std::string field;  // debug form of the member named, as "name: value"
  };
  const Case cases[] = {
      {R"({})", R"(brn: "")"},
      {R"({})", R"(profile_name: "")"},
      {R"({})", "identity_details: None"},
      {R"({"brn":null})", R"(brn: "")"},
      {R"({"ProfileName":"X"})", R"(profile_name: "")"},
      {R"({"brn":"a","brn":"b"})", R"(brn: "b")"},
      {R"({"description":"d","description":null})", "description: None"},
      {R"({"\u0062rn":"esc"})", R"(brn: "esc")"},
      {R"({"x":{"a":[1,{"b":[]}]},"brn":"after"})", R"(brn: "after")"},
      {R"({"status":"ARCHIVED"})", R"(status: Some(Unknown(UnknownVariantValue("ARCHIVED"))))"},
      {R"({"status":"active"})", R"(status: Some(Unknown(UnknownVariantValue("active"))))"},
      {R"({"status":""})", R"(status: Some(Unknown(UnknownVariantValue(""))))"},
      {R"({"status":"DELETE_FAILED"})", "status: Some(DeleteFailed)"},
      {R"({"profileType":"Y_DEVELOPER"})", "profile_type: Some(YDeveloper)"},
      {R"({"lockwellKeyBrn":"k","errorDetails":"e"})", R"(lockwell_key_brn: Some("k"))"},
      {R"({"permissionUpdateRequired":null})", "permission_update_required: None"},
      {R"({"permissionUpdateRequired":true})", "permission_update_required: Some(true)"},
      {R"({"activeFunctionalities":["COMPLETIONS",null,"NEW"]})",
       R"(active_functionalities: Some([Completions, Unknown(UnknownVariantValue("NEW"))]))"},
      {R"({"activeFunctionalities":[]})", "active_functionalities: Some([])"},
      {R"({"applicationProperties":[null,{}]})",
       R"(application_properties: Some([ApplicationProperties { tenant_id: "", application_brn: "", tenant_url: "", )"
       R"(application_type: Unknown(UnknownVariantValue("no value was set")) }]))"},
      {R"({"resourcePolicy":{}})",
       R"(resource_policy: Some(ResourcePolicy { effect: Unknown(UnknownVariantValue("no value was set")) }))"},
      {R"({"resourcePolicy":{"effect":"DENY"}})", "resource_policy: Some(ResourcePolicy { effect: Deny })"},
      {R"({"referenceTrackerConfiguration":{"recommendationsWithReferences":"BLOCK"}})",
       "reference_tracker_configuration: Some(ReferenceTrackerConfiguration { "
       "recommendations_with_references: "
       "Block })"},
      {R"({"optInFeatures":{"promptLogging":{}}})",
       R"(prompt_logging: Some(PromptLogging { pelkin_uri: "", toggle: Unknown(UnknownVariantValue("no value was set")) }))"},
      {R"({"optInFeatures":{"byUserAnalytics":{"toggle":"ON"}}})",
       "by_user_analytics: Some(ByUserAnalytics { pelkin_uri: None, toggle: On })"},
      {R"({"optInFeatures":{"dashboardAnalytics":{"toggle":"on"}}})",
       R"(dashboard_analytics: Some(DashboardAnalytics { toggle: Unknown(UnknownVariantValue("on")) }))"},
      {R"({"optInFeatures":{"notifications":[{"feature":"f","toggle":"OFF"},null]}})",
       R"(notifications: Some([NotificationsFeature { feature: "f", toggle: Off }]))"},
      {R"({"optInFeatures":{"overageConfiguration":{"overageStatus":"ENABLED"},"mcpConfiguration":{"toggle":"OFF"}}})",
       "overage_configuration: Some(OverageConfiguration { overage_status: Enabled }), mcp_configuration: "
       "Some(McpConfiguration { toggle: Off })"},
      {R"({"optInFeatures":{"workspaceContext":null}})", "workspace_context: None"},
      {R"({"identityDetails":null})", "identity_details: None"},
      {R"({"identityDetails":{"__type":[1,{}],"ssoIdentityDetails":{"instanceBrn":"i","oidcClientId":"o"}}})",
       R"(identity_details: Some(SsoIdentityDetails(SsoIdentityDetails { instance_brn: "i", oidc_client_id: "o", sso_region: None })))"},
      {R"({"identityDetails":{"ssoIdentityDetails":{}}})",
       R"(identity_details: Some(SsoIdentityDetails(SsoIdentityDetails { instance_brn: "", oidc_client_id: "", sso_region: None })))"},
      {R"({"identityDetails":{"externalIdentityDetails":{"issuerUrl":"u"}}})",
       R"(identity_details: Some(ExternalIdentityDetails(ExternalIdentityDetails { issuer_url: Some("u"), client_id: None, scim_endpoint: None })))"},
      {R"({"identityDetails":{"somethingNew":{"a":1}}})", "identity_details: Some(Unknown)"},
      {R"({"identityDetails":{"ssoIdentityDetails":null,"externalIdentityDetails":{}}})",
       "identity_details: Some(ExternalIdentityDetails("},
  };
  for (const auto& tc : cases) {
    auto p = read_one(tc.profile);
    ASSERT_TRUE(p.has_value()) << tc.profile << ": " << p.error();
    const std::string shown = base::debug(*p);
    EXPECT_NE(shown.find(tc.field), std::string::npos) << tc.profile << "\n  " << shown;
  }
}

TEST(ProfileReader, MalformedMembersFailTheWholePage) {
  struct Case {
    std::string profile;
    std::string error;
  };
  const Case cases[] = {
      {R"({"status":5})", "expected ValueString or ValueNull"},
      {R"({"permissionUpdateRequired":"yes"})", "expected ValueBool or ValueNull"},
      {R"({"activeFunctionalities":[1]})", "expected ValueString or ValueNull"},
      {R"({"activeFunctionalities":{}})", "expected start array or null"},
      {R"({"optInFeatures":[]})", "expected start object or null"},
      {R"({"identityDetails":{}})", "Union did not contain a valid variant."},
      {R"({"identityDetails":{"ssoIdentityDetails":null}})", "Union did not contain a valid variant."},
      {R"({"identityDetails":{"ssoIdentityDetails":{},"externalIdentityDetails":{}}})",
       "encountered mixed variants in union"},
      {R"({"identityDetails":{"ssoIdentityDetails":{},"ssoIdentityDetails":{}}})",
       "encountered mixed variants in union"},
      {R"({"identityDetails":{"a":1,"b":2}})", "encountered mixed variants in union"},
      {R"({"identityDetails":"sso"})", "expected start object or null"},
      {R"(["brn"])", "expected start object or null"},
      {R"("brn")", "expected start object or null"},
  };
  for (const auto& tc : cases) {
    auto p = read_one(tc.profile);
    ASSERT_FALSE(p.has_value()) << tc.profile;
    EXPECT_NE(p.error().find(tc.error), std::string::npos) << tc.profile << "\n  " << p.error();
  }
}

}  // namespace
