/*
 * Exercises the step that turns a resolved profile chain into credential providers. A factory
 * looks up named providers by a lowercased key, and from_repr combines it with a config and a
 * chain to build a base provider plus an ordered list of roles. The tests pass in fake providers
 * and static keys, so the access key id that comes out shows which provider was picked. Log
 * capture has to start before from_repr runs, because the hop messages are read back afterwards.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "klt_config/profile/credentials/exec.h"
#include "support.h"

namespace {

using namespace klt_config::profile::credentials;
using exec::named::lower_cow;
using exec::named::NamedProviderFactory;
using klt_credential_types::provider::credentials::StaticCredentials;

exec::SharedProvider keys(const char* id) {
  return std::make_shared<const StaticCredentials>(
      klt_credential_types::Credentials(id, "s", std::nullopt, std::nullopt, "test"));
}

TEST(NamedProviderFactory, LowerCowCopiesOnlyWhatItMustChange) {
  struct Row {
    std::string in;
    std::string out;
    bool borrowed;
  };
  // The borrowed flag is not simply "the text was unchanged": `env2` comes out equal to its input
  // yet is a copy. Non-ASCII bytes pass through as they are, so the UTF-8 pair C3 89 stays while
  // the ASCII letters after it are lowered.
  const Row rows[] = {
      {"environment", "environment", true},
      {"", "", true},
      {"Environment", "environment", false},
      {"VexaInstanceMetadata", "vexainstancemetadata", false},
      {"env2", "env2", false},
      {"\xC3\x89NV-x", "\xC3\x89nv-x", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    auto cow = lower_cow(std::string_view(r.in));
    EXPECT_EQ(cow.view(), r.out);
    EXPECT_EQ(cow.is_borrowed(), r.borrowed);
    if (r.borrowed) {
      // Equal text would also hold for a copy; only the same address proves that nothing was
      // allocated.
      EXPECT_EQ(cow.view().data(), r.in.data());
    }
  }
}

TEST(NamedProviderFactory, NamesMatchIgnoringAsciiCaseOnly) {
  // "Environment" and "environment" lower to one key: only one of them stays.
  NamedProviderFactory f(
      {{"Environment", keys("E1")}, {"environment", keys("E2")}, {"OstrelContainer", keys("C")}});
  // True only when exactly one of the two ids is present, without fixing which duplicate wins.
  EXPECT_EQ(base::debug(f).find("E1") == std::string::npos, base::debug(f).find("E2") != std::string::npos);
  for (const char* name : {"environment", "ENVIRONMENT", "eNvIrOnMeNt"}) {
    ASSERT_NE(f.provider(name), nullptr) << name;
  }
  EXPECT_NE(f.provider("ostrelcontainer"), nullptr);
  // Lookup neither trims nor matches prefixes, so one extra or missing character gives null.
  EXPECT_EQ(f.provider("Environment "), nullptr);
  EXPECT_EQ(f.provider("Environmen"), nullptr);
}

TEST(ProviderChain, FromReprKeepsTheHopOrderAndCopiesEveryText) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  auto conf = klt_config_test::config({});
  NamedProviderFactory factory({{"Environment", keys("ENV")}});
  std::string r1 = "R1", r2 = "R2", ext = "X";
  ProfileChain repr{
      AccessKey{klt_credential_types::Credentials("AK", "s", std::nullopt, std::nullopt, "ProfileFile")},
      {RoleBrn{r2, std::nullopt, std::nullopt}, RoleBrn{r1, std::string_view(ext), std::string_view(ext)}}};
  auto chain = exec::ProviderChain::from_repr(conf, std::move(repr), factory);
  ASSERT_TRUE(chain) << chain.error().display();
  // The hops were built from views of these strings, so a chain that still pointed at them would
  // now read "changed".
  r1 = r2 = ext = "changed";
  ASSERT_EQ(chain->chain().size(), 2u);
  EXPECT_EQ(chain->chain()[0].role_brn(), "R2");
  EXPECT_EQ(chain->chain()[1].role_brn(), "R1");
  EXPECT_NE(base::debug(chain->chain()[1]).find("external_id: Some(\"X\")"), std::string::npos)
      << base::debug(chain->chain()[1]);
  auto base = klt_config_test::run(chain->base()->provide_credentials().get_async());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->access_key_id(), "AK");
  bool first = false;
  int hops = 0;
  for (const auto& e : capture.sink().events()) {
    if (e.message.starts_with("first credentials will be loaded from AccessKey(")) first = true;
    if (e.message == "which will be used to assume a role") ++hops;
  }
  EXPECT_TRUE(first);
  // One message per role, so two hops log it twice.
  EXPECT_EQ(hops, 2);

  auto named = exec::ProviderChain::from_repr(conf, ProfileChain{NamedSource{"ENVIRONMENT"}, {}}, factory);
  ASSERT_TRUE(named);
  EXPECT_EQ(klt_config_test::run(named->base()->provide_credentials().get_async())->access_key_id(), "ENV");
  auto unknown = exec::ProviderChain::from_repr(conf, ProfileChain{NamedSource{"Environment "}, {}}, factory);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "profile referenced `Environment ` provider but that provider is not supported");
  // With neither account nor role name, this SSO entry can yield only an access token, so building
  // the chain fails.
  auto token_only = exec::ProviderChain::from_repr(
      conf, ProfileChain{Sso{"s", "r", "u", std::nullopt, std::nullopt}, {}}, factory);
  ASSERT_FALSE(token_only);
  EXPECT_NE(token_only.error().as<ProfileFileError::TokenProviderConfig>(), nullptr);
}

}  // namespace
