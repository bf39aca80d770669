/*
 * Checks how a parsed set of profiles is resolved into one base credential source and the roles to
 * assume on top of it. Config text goes through the real parser, then resolve_chain walks from the
 * selected profile, and the result or error is flattened to a single string that a table can
 * compare. Separate tests cover the parts that string does not show: the error's debug form, its
 * absence flag and the redaction of secrets.
 */
#include <gtest/gtest.h>

#include "base/overload.h"
#include "klt_config/profile/credentials/repr.h"

namespace {

using namespace klt_config::profile::credentials;
using klt_runtime::env_config::section::EnvConfigSections;

// Parses the text as one in-memory file of the Config kind, so no disk or environment is involved.
// Section headers therefore need the `profile ` prefix, except for `[default]`. The selection
// defaults to A, the starting profile in nearly all the cases.
EnvConfigSections sections(std::string config, std::string selected = "A") {
  std::vector<klt_runtime::env_config::source::File> files;
  files.push_back({klt_runtime::env_config::file::EnvConfigFileKind::Config, "config", std::move(config)});
  auto s = EnvConfigSections::parse(std::move(files), std::move(selected));
  EXPECT_TRUE(s) << s.error().display();
  return *std::move(s);
}

// "<base> <- hop, hop" or "error: <display>".
std::string outcome(const EnvConfigSections& set) {
  // The result holds views into the set, so everything kept is copied into the returned string.
  // That lets callers pass a temporary set, which lives until the end of the calling expression.
  auto r = resolve_chain(set);
  if (!r) return "error: " + r.error().display();
  std::string out = std::visit(
      base::Overload{
          [](const NamedSource& v) { return "named " + std::string(v.name); },
          [](const AccessKey& v) {
            // The token is shown only as a marker, while the account is printed in full. Keys AK
            // with token t and account 12 give `keys AK/ProfileFile+token account 12`.
            return "keys " + std::string(v.credentials.access_key_id()) + "/" +
                   std::string(v.credentials.provider_name()) +
                   (v.credentials.session_token() ? "+token" : "") +
                   (v.credentials.account_id() ? " account " + *v.credentials.account_id() : "");
          },
          [](const WebIdentityTokenRole& v) {
            // A dash stands for an absent optional, which keeps the field positions fixed.
            return "web " + std::string(v.role_brn) + " " + std::string(v.web_identity_token_file) + " " +
                   std::string(v.session_name.value_or("-"));
          },
          [](const Sso& v) {
            return "sso " + std::string(v.sso_session_name.value_or("-")) + " " + std::string(v.sso_region) +
                   " " + std::string(v.sso_start_url) + " " + std::string(v.sso_account_id.value_or("-")) +
                   " " + std::string(v.sso_role_name.value_or("-"));
          },
          [](const CredentialProcess& v) {
            // Needs the explicit unredacted accessor, since the point here is that the whole
            // command line survives parsing, arguments included.
            return "process " + v.command_with_sensitive_args.unredacted() + " " +
                   std::string(v.account_id.value_or("-"));
          },
      },
      r->base);
  // Hops are listed in the order they are applied: element 0 is assumed with the base credentials,
  // and the last element is the role of the selected profile. This is the reverse of the order in
  // which the profiles are visited.
  for (size_t i = 0; i < r->chain.size(); ++i) {
    const RoleBrn& hop = r->chain[i];
    // The arrow marks the first hop and commas the later ones. With no hops neither is added, so a
    // bare base reads as just `keys AK/ProfileFile`.
    out += (i == 0 ? " <- " : ", ") + std::string(hop.role_brn);
    if (hop.external_id) out += " ext=" + std::string(*hop.external_id);
    if (hop.session_name) out += " session=" + std::string(*hop.session_name);
  }
  return out;
}

// The walk collects a role from each profile and follows source_profile until it finds a base. For
// A with R1 and source B, then B with R2 and source K, it visits A, B, K, takes the static keys of
// K and yields `keys KK/ProfileFile <- R2, R1`. A profile naming itself as source is no loop: its
// own keys become the base beneath its role. Returning to an earlier profile through another one
// is an error listing those already loaded.
TEST(ProfileChainResolution, Scenarios) {
  struct Row {
    // Only labels the failing row through the trace; it has no effect on the result.
    const char* name;
    // Rows often combine competing settings to pin which one wins. A role with a source beats
    // static keys in the selected profile, but in a profile reached as a source the static keys
    // win and end the walk there: B holding both R2 and BK gives BK with R1 alone.
    std::string config;
    // A missing profile is reported differently by name. If `default` is absent, or the set has no
    // profiles at all, the error is that no profiles were defined; any other missing name is
    // reported as that profile not being defined.
    std::string selected;
    // Among base sources, credential_source is taken ahead of SSO settings and a process, SSO
    // ahead of a process, and a web identity token ahead of source_profile. Errors raised while
    // reading a source profile's credentials are wrapped in "could not load source profile" with
    // that profile's name, whereas a source profile that does not exist is reported directly along
    // with the profile that referenced it.
    std::string expected;
  };
  // Appended last to the rows that need a final source with plain keys. It starts with a section
  // header, so the text before it must end in a newline or the header would join the previous
  // line.
  const std::string keys_k = "[profile K]\nklt_access_key_id = KK\nklt_secret_access_key = s\n";
  // clang-format off
  const Row rows[] = {
      {"no profiles at all", "", "A", "error: No profiles were defined"},
      {"only an sso-session section", "[sso-session s]\nsso_region = r\n", "A", "error: No profiles were defined"},
      {"no default profile", "[profile A]\nklt_access_key_id = a\n", "default", "error: No profiles were defined"},
      {"a named profile that is missing", "[profile B]\nklt_access_key_id = b\n", "A",
       "error: profile `A` was not defined: could not find source profile A referenced from the root profile"},
      {"static keys", "[profile A]\nklt_access_key_id = AK\nklt_secret_access_key = s\n", "A", "keys AK/ProfileFile"},
      {"static keys with token and account",
       "[profile A]\nklt_access_key_id = AK\nklt_secret_access_key = s\nklt_session_token = t\nklt_account_id = 12\n",
       "A", "keys AK/ProfileFile+token account 12"},
      {"default profile", "[default]\nklt_access_key_id = D\nklt_secret_access_key = s\n", "default", "keys D/ProfileFile"},
      {"secret only", "[profile A]\nklt_secret_access_key = s\n", "A",
       "error: invalid credential source in `A`: profile missing klt_access_key_id"},
      {"key only", "[profile A]\nklt_access_key_id = k\n", "A",
       "error: invalid credential source in `A`: profile missing klt_secret_access_key"},
      {"no credential keys", "[profile A]\nregion = r\n", "A",
       "error: profile `A` did not contain credential information"},
      {"two hops over static keys",
       "[profile A]\nrole_brn = R1\nsource_profile = B\n[profile B]\nrole_brn = R2\nsource_profile = K\n" + keys_k,
       "A", "keys KK/ProfileFile <- R2, R1"},
      {"hop parameters",
       "[profile A]\nrole_brn = R1\nsource_profile = K\nexternal_id = X\nrole_session_name = S\n" + keys_k, "A",
       "keys KK/ProfileFile <- R1 ext=X session=S"},
      {"self reference over own keys",
       "[profile A]\nrole_brn = R\nsource_profile = A\nklt_access_key_id = AK\nklt_secret_access_key = s\n", "A",
       "keys AK/ProfileFile <- R"},
      {"self reference without keys", "[profile A]\nrole_brn = R\nsource_profile = A\n", "A",
       "error: profile `A` did not contain credential information"},
      {"role over a named source", "[profile A]\nrole_brn = R\ncredential_source = Environment\n", "A",
       "named Environment <- R"},
      {"named source without a role", "[profile A]\ncredential_source = VexaInstanceMetadata\n", "A",
       "named VexaInstanceMetadata"},
      {"a source profile's keys win over its own role",
       "[profile A]\nrole_brn = R1\nsource_profile = B\n[profile B]\nrole_brn = R2\nsource_profile = K\n"
       "klt_access_key_id = BK\nklt_secret_access_key = s\n" + keys_k,
       "A", "keys BK/ProfileFile <- R1"},
      {"the selected profile's role wins over its keys",
       "[profile A]\nrole_brn = R1\nsource_profile = K\nklt_access_key_id = AK\nklt_secret_access_key = s\n" + keys_k,
       "A", "keys KK/ProfileFile <- R1"},
      {"loop", "[profile A]\nrole_brn = R1\nsource_profile = B\n[profile B]\nrole_brn = R2\nsource_profile = A\n", "A",
       "error: profile formed an infinite loop. first we loaded [\"A\", \"B\"], then attempted to reload A"},
      {"a source profile without credentials",
       "[profile A]\nrole_brn = R1\nsource_profile = B\n[profile B]\nregion = r\n", "A",
       "error: invalid credential source in `B`: could not load source profile: profile `B` did not contain "
       "credential information"},
      {"a missing source profile", "[profile A]\nrole_brn = R1\nsource_profile = B\n", "A",
       "error: profile `B` was not defined: could not find source profile B referenced from A"},
      {"both sources", "[profile A]\nrole_brn = R\nsource_profile = K\ncredential_source = Environment\n" + keys_k, "A",
       "error: invalid credential source in `A`: profile contained both source_profile and credential_source. Only "
       "one or the other can be defined"},
      {"neither source", "[profile A]\nrole_brn = R\n", "A",
       "error: invalid credential source in `A`: profile must contain `source_profile` or `credential_source` but "
       "neither were defined"},
      {"web identity without a role", "[profile A]\nweb_identity_token_file = /t\n", "A",
       "error: invalid credential source in `A`: `web_identity_token_file` was specified but `role_brn` was missing"},
      {"web identity is never a hop",
       "[profile A]\nweb_identity_token_file = /t\nrole_brn = R\nsource_profile = K\nrole_session_name = S\n" + keys_k,
       "A", "web R /t S"},
      {"web identity reached as a source profile",
       "[profile A]\nrole_brn = R1\nsource_profile = W\n[profile W]\nweb_identity_token_file = /t\nrole_brn = RW\n", "A",
       "web RW /t - <- R1"},
      {"a broken web identity source profile is wrapped",
       "[profile A]\nrole_brn = R1\nsource_profile = W\n[profile W]\nweb_identity_token_file = /t\n", "A",
       "error: invalid credential source in `W`: could not load source profile: invalid credential source in `W`: "
       "`web_identity_token_file` was specified but `role_brn` was missing"},
      {"credential process", "[profile A]\ncredential_process = /bin/creds --secret x\nklt_account_id = 9\n", "A",
       "process /bin/creds --secret x 9"},
      {"credential source wins over everything",
       "[profile A]\ncredential_source = Environment\ncredential_process = p\nsso_region = r\n", "A",
       "named Environment"},
      {"sso in the profile",
       "[profile A]\nsso_region = r\nsso_start_url = u\nsso_account_id = 1\nsso_role_name = n\ncredential_process = p\n",
       "A", "sso - r u 1 n"},
      {"sso through a session", "[profile A]\nsso_session = s\nsso_account_id = 1\nsso_role_name = n\n"
       "[sso-session s]\nsso_region = sr\nsso_start_url = su\n", "A", "sso s sr su 1 n"},
      {"sso session for a bearer token", "[profile A]\nsso_session = s\n[sso-session s]\nsso_region = sr\nsso_start_url = su\n",
       "A", "sso s sr su - -"},
      {"a missing sso session", "[profile A]\nsso_session = s\nsso_account_id = 1\nsso_role_name = n\n", "A",
       "error: sso-session named `s` (referenced by profile `A`) was not found"},
      {"a start URL beside the session",
       "[profile A]\nsso_session = s\nsso_start_url = su\n[sso-session s]\nsso_region = sr\nsso_start_url = su\n", "A",
       "error: profile `A` has invalid SSO config: `sso_start_url` can only be specified in the [sso-session] config "
       "when a session name is given"},
      {"a region beside the session", "[profile A]\nsso_session = s\nsso_region = sr\n[sso-session s]\nsso_region = sr\n",
       "A", "error: profile `A` has invalid SSO config: `sso_region` can only be specified in the [sso-session] config "
       "when a session name is given"},
      {"an account without a role", "[profile A]\nsso_account_id = 1\nsso_region = r\nsso_start_url = u\n", "A",
       "error: profile `A` has invalid SSO config: if `sso_account_id` is set, then `sso_role_name` must also be set"},
      {"a role without an account", "[profile A]\nsso_role_name = n\nsso_region = r\nsso_start_url = u\n", "A",
       "error: profile `A` has invalid SSO config: if `sso_role_name` is set, then `sso_account_id` must also be set"},
      {"sso without any region", "[profile A]\nsso_account_id = 1\nsso_role_name = n\n", "A",
       "error: profile `A` was not defined: `sso_region` was missing"},
      {"sso without a start URL", "[profile A]\nsso_account_id = 1\nsso_role_name = n\nsso_region = r\n", "A",
       "error: profile `A` was not defined: `sso_start_url` was missing"},
      {"a session without a start URL", "[profile A]\nsso_session = s\n[sso-session s]\nsso_region = sr\n", "A",
       "error: profile `A` was not defined: `sso_start_url` was missing"},
      {"names are compared exactly", "[profile a]\nklt_access_key_id = k\nklt_secret_access_key = s\n", "A",
       "error: profile `A` was not defined: could not find source profile A referenced from the root profile"},
  };
  // clang-format on
  for (const Row& r : rows) {
    // Without the trace a mismatch would show two strings but not which row produced them.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcome(sections(r.config, r.selected)), r.expected);
  }
}

// Covers what the display text alone cannot tell: whether an error counts as absence, and whether
// it has an underlying cause.
TEST(ProfileChainResolution, ErrorForms) {
  auto loop = resolve_chain(sections(
      "[profile A]\nrole_brn = R1\nsource_profile = B\n[profile B]\nrole_brn = R2\nsource_profile = A\n"));
  ASSERT_FALSE(loop);
  // The profiles are listed in visiting order, and next is the one whose second visit closed the
  // loop.
  EXPECT_EQ(base::debug(loop.error()), "CredentialLoop { profiles: [\"A\", \"B\"], next: \"A\" }");
  EXPECT_EQ(loop.error().source(), nullptr);
  // A loop is a broken configuration, not missing credentials, so it must stay distinct from the
  // absence cases below.
  EXPECT_FALSE(loop.error().is_absence());

  // Both having no profiles and having a profile without credential settings count as absence.
  EXPECT_TRUE(resolve_chain(sections("")).error().is_absence());
  EXPECT_TRUE(resolve_chain(sections("[profile A]\nregion = r\n")).error().is_absence());

  // Built by hand because resolve_chain does not check provider names; it passes any name through
  // as the base. The trailing space must survive into the message, as it is the reason the name
  // fails to match.
  const ProfileFileError unknown = ProfileFileError::UnknownProvider{"Environment "};
  EXPECT_EQ(unknown.display(),
            "profile referenced `Environment ` provider but that provider is not supported");
  const ProfileFileError token = ProfileFileError::TokenProviderConfig{};
  EXPECT_EQ(
      token.display(),
      "selected profile will resolve an access token instead of credentials since it doesn't have "
      "`sso_account_id` and `sso_role_name` set. Specify both `sso_account_id` and `sso_role_name` to let "
      "this profile resolve credentials.");
}

// The same marker text is used as a secret key and as a command argument, so one search covers
// both places where it could leak into debug output.
TEST(ProfileChainResolution, DebugFormHidesTheSecretAndTheCommandArguments) {
  // The set is a named variable because the chains below hold views into it and are printed
  // several statements later.
  auto set = sections(
      "[profile A]\nrole_brn = R\nsource_profile = K\n[profile K]\nklt_access_key_id = KK\n"
      "klt_secret_access_key = TOPSECRET\n[profile P]\ncredential_process = /bin/creds --token TOPSECRET\n");
  auto chain = resolve_chain(set);
  ASSERT_TRUE(chain);
  const std::string shown = base::debug(*chain);
  EXPECT_EQ(shown.find("TOPSECRET"), std::string::npos) << shown;
  // Guards against the first check passing on empty or fully hidden output: the role and its unset
  // options must still be readable.
  EXPECT_NE(shown.find("RoleBrn { role_brn: \"R\", external_id: None, session_name: None }"),
            std::string::npos)
      << shown;
  // Changes only the starting profile of the already parsed set, so P can be resolved without
  // parsing the text again.
  set.set_selected_profile("P");
  auto process = resolve_chain(set);
  ASSERT_TRUE(process);
  // The process source has no hops, so this covers the redaction of the base by itself.
  EXPECT_EQ(base::debug(*process).find("TOPSECRET"), std::string::npos) << base::debug(*process);
}

}  // namespace
