#pragma once
// The service's profile record with every nested setting, as the profile listing reads it. Each
// record lists its members once, in `members`, as f(field_name, wire_key, member): a plain member
// is required (a reader fills in the empty text, or Unknown holding "no value was set", when the
// service left it out), an optional one may be absent.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "blvn_driftquill_client/enums.h"
#include "blvn_driftquill_client/events.h"

namespace blvn_driftquill_client::types {

// Visiting a record, read-only (writing, Debug) or to fill it (reading), walks its one member list.
template <class Self>
struct Record {
  template <class F>
  void visit(F&& f) const {
    Self::members(static_cast<const Self&>(*this), f);
  }
  template <class F>
  void visit(F&& f) {
    Self::members(static_cast<Self&>(*this), f);
  }
};

// What a reader puts into a required enumerated member the service left out.
inline constexpr std::string_view NO_VALUE = "no value was set";

struct PromptLogging : Record<PromptLogging> {
  static constexpr std::string_view NAME = "PromptLogging";
  std::string pelkin_uri{};
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("pelkin_uri", "pelkinUri", s.pelkin_uri);
    f("toggle", "toggle", s.toggle);
  }
};

struct ByUserAnalytics : Record<ByUserAnalytics> {
  static constexpr std::string_view NAME = "ByUserAnalytics";
  std::optional<std::string> pelkin_uri{};
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("pelkin_uri", "pelkinUri", s.pelkin_uri);
    f("toggle", "toggle", s.toggle);
  }
};

struct DashboardAnalytics : Record<DashboardAnalytics> {
  static constexpr std::string_view NAME = "DashboardAnalytics";
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("toggle", "toggle", s.toggle);
  }
};

struct NotificationsFeature : Record<NotificationsFeature> {
  static constexpr std::string_view NAME = "NotificationsFeature";
  std::string feature{};
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("feature", "feature", s.feature);
    f("toggle", "toggle", s.toggle);
  }
};

struct WorkspaceContext : Record<WorkspaceContext> {
  static constexpr std::string_view NAME = "WorkspaceContext";
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("toggle", "toggle", s.toggle);
  }
};

struct OverageConfiguration : Record<OverageConfiguration> {
  static constexpr std::string_view NAME = "OverageConfiguration";
  OverageStatus overage_status = OverageStatus::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("overage_status", "overageStatus", s.overage_status);
  }
};

struct McpConfiguration : Record<McpConfiguration> {
  static constexpr std::string_view NAME = "McpConfiguration";
  OptInFeatureToggle toggle = OptInFeatureToggle::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("toggle", "toggle", s.toggle);
  }
};

struct OptInFeatures : Record<OptInFeatures> {
  static constexpr std::string_view NAME = "OptInFeatures";
  std::optional<PromptLogging> prompt_logging{};
  std::optional<ByUserAnalytics> by_user_analytics{};
  std::optional<DashboardAnalytics> dashboard_analytics{};
  std::optional<std::vector<NotificationsFeature>> notifications{};
  std::optional<WorkspaceContext> workspace_context{};
  std::optional<OverageConfiguration> overage_configuration{};
  std::optional<McpConfiguration> mcp_configuration{};
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("prompt_logging", "promptLogging", s.prompt_logging);
    f("by_user_analytics", "byUserAnalytics", s.by_user_analytics);
    f("dashboard_analytics", "dashboardAnalytics", s.dashboard_analytics);
    f("notifications", "notifications", s.notifications);
    f("workspace_context", "workspaceContext", s.workspace_context);
    f("overage_configuration", "overageConfiguration", s.overage_configuration);
    f("mcp_configuration", "mcpConfiguration", s.mcp_configuration);
  }
};

struct ResourcePolicy : Record<ResourcePolicy> {
  static constexpr std::string_view NAME = "ResourcePolicy";
  ResourcePolicyEffect effect = ResourcePolicyEffect::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("effect", "effect", s.effect);
  }
};

struct ReferenceTrackerConfiguration : Record<ReferenceTrackerConfiguration> {
  static constexpr std::string_view NAME = "ReferenceTrackerConfiguration";
  RecommendationsWithReferences recommendations_with_references =
      RecommendationsWithReferences::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("recommendations_with_references", "recommendationsWithReferences", s.recommendations_with_references);
  }
};

struct ApplicationProperties : Record<ApplicationProperties> {
  static constexpr std::string_view NAME = "ApplicationProperties";
  std::string tenant_id{};
  std::string application_brn{};
  std::string tenant_url{};
  FunctionalityName application_type = FunctionalityName::unknown(std::string(NO_VALUE));
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("tenant_id", "tenantId", s.tenant_id);
    f("application_brn", "applicationBrn", s.application_brn);
    f("tenant_url", "tenantUrl", s.tenant_url);
    f("application_type", "applicationType", s.application_type);
  }
};

struct SsoIdentityDetails : Record<SsoIdentityDetails> {
  static constexpr std::string_view NAME = "SsoIdentityDetails";
  std::string instance_brn{};
  std::string oidc_client_id{};
  std::optional<std::string> sso_region{};
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("instance_brn", "instanceBrn", s.instance_brn);
    f("oidc_client_id", "oidcClientId", s.oidc_client_id);
    f("sso_region", "ssoRegion", s.sso_region);
  }
};

struct ExternalIdentityDetails : Record<ExternalIdentityDetails> {
  static constexpr std::string_view NAME = "ExternalIdentityDetails";
  std::optional<std::string> issuer_url{};
  std::optional<std::string> client_id{};
  std::optional<std::string> scim_endpoint{};
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("issuer_url", "issuerUrl", s.issuer_url);
    f("client_id", "clientId", s.client_id);
    f("scim_endpoint", "scimEndpoint", s.scim_endpoint);
  }
};
// Which identity the profile belongs to; Unknown stands for a member this client does not know.
struct UnknownIdentityDetails {
  void debug_fmt(base::Formatter& f) const { f.write("Unknown"); }
};
class IdentityDetails {
 public:
  using Value = std::variant<ExternalIdentityDetails, SsoIdentityDetails, UnknownIdentityDetails>;
  template <class V>
  IdentityDetails(V v) : v_(std::move(v)) {}  // NOLINT: each variant converts
  const Value& value() const { return v_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  Value v_;
};

struct Profile : Record<Profile> {
  static constexpr std::string_view NAME = "Profile";
  std::string brn{};
  std::optional<IdentityDetails> identity_details{};
  std::string profile_name{};
  std::optional<std::string> description{};
  std::optional<ReferenceTrackerConfiguration> reference_tracker_configuration{};
  std::optional<std::string> lockwell_key_brn{};
  std::optional<std::vector<FunctionalityName>> active_functionalities{};
  std::optional<ProfileStatus> status{};
  std::optional<std::string> error_details{};
  std::optional<ResourcePolicy> resource_policy{};
  std::optional<ProfileType> profile_type{};
  std::optional<OptInFeatures> opt_in_features{};
  std::optional<bool> permission_update_required{};
  std::optional<std::vector<ApplicationProperties>> application_properties{};
  template <class Self, class F>
  static void members(Self& s, F& f) {
    f("brn", "brn", s.brn);
    f("identity_details", "identityDetails", s.identity_details);
    f("profile_name", "profileName", s.profile_name);
    f("description", "description", s.description);
    f("reference_tracker_configuration", "referenceTrackerConfiguration", s.reference_tracker_configuration);
    f("lockwell_key_brn", "lockwellKeyBrn", s.lockwell_key_brn);
    f("active_functionalities", "activeFunctionalities", s.active_functionalities);
    f("status", "status", s.status);
    f("error_details", "errorDetails", s.error_details);
    f("resource_policy", "resourcePolicy", s.resource_policy);
    f("profile_type", "profileType", s.profile_type);
    f("opt_in_features", "optInFeatures", s.opt_in_features);
    f("permission_update_required", "permissionUpdateRequired", s.permission_update_required);
    f("application_properties", "applicationProperties", s.application_properties);
  }
};

}  // namespace blvn_driftquill_client::types
