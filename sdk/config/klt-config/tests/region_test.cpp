#include "klt_config/region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support.h"

namespace {

using klt_config_test::config;
using klt_config_test::run;

std::optional<std::string> chain_region(klt_types::os_shim_internal::VarMap vars, std::string config_file) {
  vars.emplace("HOME", "/h");
  // Instance metadata is off, so the chain never leaves the machine.
  vars.emplace("KLT_VEXA_METADATA_DISABLED", "true");
  auto pc = config(std::move(vars), {{"/h/.klt/config", std::move(config_file)}});
  klt_config::default_provider::region::Builder builder;
  builder.configure(pc);
  auto chain = std::move(builder).build();
  auto r = run(chain.region());
  if (!r) return std::nullopt;
  return std::string(r->as_ref());
}

TEST(RegionChain, EnvironmentThenProfileChain) {
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    std::string file;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"KLT_REGION", "r1"}, {"KLT_DEFAULT_REGION", "r2"}}, "[default]\nregion = p\n", "r1"},
      {{{"KLT_REGION", ""}}, "[default]\nregion = p\n", ""},
      {{{"KLT_REGION", " spaced "}}, "", " spaced "},
      {{{"KLT_REGION", "\xFF"}, {"KLT_DEFAULT_REGION", "r2"}}, "", "r2"},
      {{{"KLT_DEFAULT_REGION", "r2"}}, "[default]\nregion = p\n", "r2"},
      {{}, "[default]\nregion = p\n", "p"},
      {{}, "", std::nullopt},
      {{{"KLT_PROFILE", "nope"}}, "[default]\nregion = p\n", std::nullopt},
      {{{"KLT_PROFILE", "a"}}, "[profile a]\nsource_profile = b\n[profile b]\nregion = rb\n", "rb"},
      {{{"KLT_PROFILE", "a"}},
       "[profile a]\nregion = ra\nsource_profile = b\n[profile b]\nregion = rb\n",
       "ra"},
      {{{"KLT_PROFILE", "a"}},
       "[profile a]\nsource_profile = b\n[profile b]\nsource_profile = a\n",
       std::nullopt},
      {{{"KLT_PROFILE", "a"}}, "[profile a]\nsource_profile = a\n", std::nullopt},
      {{{"KLT_PROFILE", "a"}}, "[profile a]\nsource_profile = missing\n", std::nullopt},
      {{}, "[default]\nregion =\n", ""},
      {{}, "[default]\nno equals\n", std::nullopt},
      {{}, "[sso-session default]\nregion = s\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chain_region(c.vars, c.file), c.want) << c.file << base::debug(c.vars);
  }
}

TEST(RegionChain, FixedRegionAndChainOrder) {
  auto chain = klt_config::meta::region::RegionProviderChain::first_try(
                   std::make_unique<klt_config::environment::region::EnvironmentVariableRegionProvider>(
                       klt_types::os_shim_internal::Env::from_pairs({})))
                   .or_else(std::make_unique<klt_config::meta::region::FixedRegion>(
                       klt_types::region::Region("fixed")));
  EXPECT_EQ(run(chain.region())->as_ref(), "fixed");
  EXPECT_EQ(base::debug(klt_types::region::Region("")), "Region(\"\")");
}

}  // namespace

namespace {

TEST(RegionChain, RealFilesInTheSandboxedHome) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path dir = std::filesystem::path(home) / ".klt";
  std::filesystem::create_directories(dir);
  const klt_types::os_shim_internal::Fs fs;
  ASSERT_TRUE(fs.write_file((dir / "config").string(), "[profile real]\nregion = from-home\n").has_value());
  ::setenv("KLT_PROFILE", "real", 1);
  ::unsetenv("KLT_REGION");
  ::unsetenv("KLT_DEFAULT_REGION");
  klt_config::default_provider::region::Builder builder;
  builder.configure(klt_config::provider_config::ProviderConfig());
  auto chain = std::move(builder).build();
  auto r = run(chain.region());
  ::unsetenv("KLT_PROFILE");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as_ref(), "from-home");
}

}  // namespace
