/*
 * Pins how shared settings are read from environment variables and the profile file: which
 * spellings parse, which source wins, and the exact text of warnings and errors. The provider
 * tests build a configuration from a variable map and a file map with `config`, drive the lookup
 * with `run`, and compare the result. A bad value normally gives an empty result plus a captured
 * warning, whereas a bad retry setting comes back as an error. The remaining tests call parsers
 * and small value types directly, with no configuration in between.
 */
#include "klt_config/default_provider.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "klt_types/app_name.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/origin.h"
#include "support.h"

namespace {

using klt_config_test::config;
using klt_config_test::run;
namespace dp = klt_config::default_provider;
using klt_tamber_types::retry::RetryMode;

// Joins the message of a warning with its `err` field, so one string comparison covers both. The
// field is dereferenced unconditionally, so a warning passed through here has to carry `err`. Log
// order is kept, which lets a caller check the order of lookups as well.
std::vector<std::string> warnings(const base::log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.level == base::log::Level::Warn) out.push_back(e.message + " | " + *e.field("err"));
  }
  return out;
}

// The capture opens before the first lookup because the closing comparison expects exactly four
// warnings in call order: two for FIPS, one for the compression size, one for the checksum mode. A
// further failing lookup added to this test must also be added to that list.
TEST(SharedSettings, BooleansIntegersChecksumsAndModes) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  const auto profile =
      klt_types::os_shim_internal::FileMap{{"/h/.klt/config", "[default]\nuse_fips_endpoint = true\n"}};
  EXPECT_EQ(run(dp::use_fips_provider(config({{"KLT_USE_FIPS_ENDPOINT", "TRUE"}}))), true);
  EXPECT_EQ(run(dp::use_fips_provider(config({{"HOME", "/h"}}, profile))), true);
  // The variable is consulted before the file, and an invalid value ends the lookup: `maybe` gives
  // no value although the profile says true.
  EXPECT_EQ(run(dp::use_fips_provider(config({{"HOME", "/h"}, {"KLT_USE_FIPS_ENDPOINT", "maybe"}}, profile))),
            std::nullopt);
  // Booleans ignore case, as `TRUE` shows above, but are not trimmed, so one leading blank is
  // enough to reject the value.
  EXPECT_EQ(run(dp::use_fips_provider(config({{"KLT_USE_FIPS_ENDPOINT", " true"}}))), std::nullopt);
  // Zero is a real setting and must stay distinct from "not set", which is what the out-of-range
  // -1 below turns into.
  EXPECT_EQ(run(dp::request_min_compression_size_bytes_provider(
                config({{"KLT_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "0"}}))),
            0u);
  EXPECT_EQ(run(dp::request_min_compression_size_bytes_provider(
                config({{"KLT_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "-1"}}))),
            std::nullopt);
  // Case is ignored, but the underscore is part of the name: `when-required` below is refused.
  EXPECT_EQ(run(dp::request_checksum_calculation_provider(
                config({{"KLT_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED"}}))),
            klt_tamber_types::checksum_config::RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(run(dp::request_checksum_calculation_provider(
                config({{"KLT_REQUEST_CHECKSUM_CALCULATION", "when-required"}}))),
            std::nullopt);
  EXPECT_EQ(
      run(dp::account_id_endpoint_mode_provider(config({{"KLT_ACCOUNT_ID_ENDPOINT_MODE", "PREFERRED"}}))),
      klt_types::endpoint_config::AccountIdEndpointMode::Preferred);
  // The text after the bar is the display form of the error followed by its debug form in
  // parentheses. The rejected value is quoted unchanged, so ` true` leaves two blanks after the
  // bar.
  EXPECT_EQ(
      warnings(capture.sink()),
      (std::vector<std::string>{
          "invalid value for FIPS setting | maybe is not a valid boolean. source: global environment "
          "variable "
          "key: `KLT_USE_FIPS_ENDPOINT` (EnvConfigError { property_source: \"global environment variable "
          "key: "
          "`KLT_USE_FIPS_ENDPOINT`\", err: InvalidSettingText { text: \"maybe\", what: \"boolean\" } })",
          "invalid value for FIPS setting |  true is not a valid boolean. source: global environment "
          "variable "
          "key: `KLT_USE_FIPS_ENDPOINT` (EnvConfigError { property_source: \"global environment variable "
          "key: "
          "`KLT_USE_FIPS_ENDPOINT`\", err: InvalidSettingText { text: \" true\", what: \"boolean\" } })",
          "invalid value for `request minimum compression size bytes` setting | -1 is not a valid u32. "
          "source: "
          "global environment variable key: `KLT_REQUEST_MIN_COMPRESSION_SIZE_BYTES` (EnvConfigError { "
          "property_source: \"global environment variable key: `KLT_REQUEST_MIN_COMPRESSION_SIZE_BYTES`\", "
          "err: "
          "InvalidSettingText { text: \"-1\", what: \"u32\" } })",
          "invalid value for request_checksum_calculation setting | unknown request_checksum_calculation "
          "value "
          "\"when-required\", please pass a known name (\"when_supported\", \"when_required\"). source: "
          "global "
          "environment variable key: `KLT_REQUEST_CHECKSUM_CALCULATION` (EnvConfigError { property_source: "
          "\"global environment variable key: `KLT_REQUEST_CHECKSUM_CALCULATION`\", err: "
          "UnknownRequestChecksumCalculationError { request_checksum_calculation: \"when-required\" } })",
      }));
}

// Attempt count and retry mode follow different parsing rules, and a bad value of either kind
// makes `try_retry_config` return an error instead of falling back to a default.
TEST(SharedSettings, RetrySettings) {
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    // Zero can serve as the marker because zero attempts is itself rejected, so no successful row
    // could need it.
    uint32_t attempts;  // 0: an error is expected
    RetryMode mode;
    std::string error;
  };
  // The count accepts a plus sign and leading zeros but no blanks, and 4294967296 is one above the
  // largest 32-bit value. `0` parses and then fails validation, hence its different text. The mode
  // is trimmed and ignores case. With nothing set the result is 3 attempts in standard mode. When
  // both variables are bad, as in the last row, the error for the count is reported.
  const Case cases[] = {
      {{{"KLT_MAX_ATTEMPTS", "5"}}, 5, RetryMode::Standard, ""},
      {{{"KLT_MAX_ATTEMPTS", "+5"}}, 5, RetryMode::Standard, ""},
      {{{"KLT_MAX_ATTEMPTS", "05"}}, 5, RetryMode::Standard, ""},
      {{}, 3, RetryMode::Standard, ""},
      {{{"KLT_RETRY_MODE", " Adaptive "}}, 3, RetryMode::Adaptive, ""},
      {{{"KLT_MAX_ATTEMPTS", "0"}},
       0,
       RetryMode::Standard,
       "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer "
       "greater than or "
       "equal to one.. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
      {{{"KLT_MAX_ATTEMPTS", "4294967296"}},
       0,
       RetryMode::Standard,
       "failed to parse max attempts. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
      {{{"KLT_MAX_ATTEMPTS", " 5"}},
       0,
       RetryMode::Standard,
       "failed to parse max attempts. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
      {{{"KLT_RETRY_MODE", "legacy"}},
       0,
       RetryMode::Standard,
       "invalid retry configuration. source: global environment variable key: `KLT_RETRY_MODE`"},
      {{{"KLT_RETRY_MODE", "legacy"}, {"KLT_MAX_ATTEMPTS", "x"}},
       0,
       RetryMode::Standard,
       "failed to parse max attempts. source: global environment variable key: `KLT_MAX_ATTEMPTS`"},
  };
  for (const auto& c : cases) {
    dp::retry_config::Builder b;
    b.configure(config(c.vars));
    auto got = run(b.try_retry_config());
    if (c.attempts == 0) {
      ASSERT_FALSE(got.has_value()) << base::debug(c.vars);
      EXPECT_EQ(got.error().display(), c.error);
    } else {
      // The streamed part of a gtest assertion is evaluated on failure alone, so `error()` is not
      // called on a successful result here.
      ASSERT_TRUE(got.has_value()) << base::debug(c.vars) << got.error().display();
      EXPECT_EQ(got->max_attempts(), c.attempts);
      EXPECT_EQ(got->mode(), c.mode);
      // The rows change attempts and mode, and the backoff bounds must stay at 1 and 20 seconds
      // regardless.
      EXPECT_EQ(got->initial_backoff(), base::Duration::from_secs(1));
      EXPECT_EQ(got->max_backoff(), base::Duration::from_secs(20));
    }
  }
  // The outer error names the setting's source but not the bad value. The reason sits one level
  // down in `source()`, whose text is matched by prefix.
  dp::retry_config::Builder b;
  b.configure(config({{"KLT_RETRY_MODE", "legacy"}}));
  auto bad = run(b.try_retry_config());
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_TRUE(bad.error().source()->display().starts_with("error parsing string 'legacy"));
}

TEST(SharedSettings, AppNameAndEndpointUrl) {
  // Puts the body under `[default]` in the config file below `/h`, so the cases that use it also
  // set `HOME` to `/h`.
  const auto file = [](std::string body) {
    return klt_types::os_shim_internal::FileMap{{"/h/.klt/config", "[default]\n" + body}};
  };
  // Missing and rejected names both come out as `nullopt`; the captured warnings are what tells
  // them apart.
  auto name = [](klt_config::provider_config::ProviderConfig c) {
    dp::app_name::Builder b;
    b.configure(c);
    auto r = run(b.app_name());
    return r ? std::optional<std::string>(r->as_str()) : std::nullopt;
  };
  base::log::ScopedCapture capture(base::log::Level::Warn);
  EXPECT_EQ(name(config({{"HOME", "/h"}}, file("sdk-ua-app-id = dashed\n"))), "dashed");
  // The underscore spelling is preferred over the dashed one. Its blank makes it invalid, and the
  // valid dashed entry is not used as a fallback.
  EXPECT_EQ(name(config({{"HOME", "/h"}}, file("sdk_ua_app_id = bad name\nsdk-ua-app-id = ok\n"))),
            std::nullopt);
  EXPECT_EQ(name(config({{"KLT_SDK_UA_APP_ID", "env"}, {"HOME", "/h"}}, file("sdk-ua-app-id = ok\n"))),
            "env");
  // Of the three lookups above, just `bad name` may warn. The count is asserted, not merely
  // expected, because the next line indexes the first event.
  ASSERT_EQ(capture.sink().events().size(), 1u);
  EXPECT_EQ(capture.sink().events()[0].message, "invalid value for App Name setting");

  // The lookup returns a pair of the URL and where it came from. The variable beats the profile,
  // and the origin has to say so.
  auto url = run(dp::endpoint_url_provider_with_origin(config(
      {{"HOME", "/h"}, {"KLT_ENDPOINT_URL", "http://127.0.0.1:9"}}, file("endpoint_url = http://other\n"))));
  EXPECT_EQ(url.first, "http://127.0.0.1:9");
  EXPECT_EQ(url.second,
            klt_types::origin::Origin::environment_variable(klt_types::origin::OriginKind::Shared));
  // A rejected URL gives up its origin too: the pair falls back to no value and a
  // default-constructed origin. The sink still holds the earlier app name warning, so the newest
  // event is the one checked.
  auto bad = run(dp::endpoint_url_provider_with_origin(config({{"KLT_ENDPOINT_URL", "not a url"}})));
  EXPECT_EQ(bad.first, std::nullopt);
  EXPECT_EQ(bad.second, klt_types::origin::Origin());
  EXPECT_EQ(capture.sink().events().back().message, "invalid value for endpoint URL setting");
}

TEST(SharedSettings, AuthSchemeList) {
  using dp::auth_scheme_preference::parse_auth_scheme_list;
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_auth_scheme_list("sigv4, httpBearerAuth").value(), (V{"sigv4", "httpBearerAuth"}));
  // Blanks are removed inside a name as well as around it, so `sig v4` becomes `sigv4`.
  EXPECT_EQ(parse_auth_scheme_list("sig v4").value(), V{"sigv4"});
  EXPECT_EQ(parse_auth_scheme_list("no_auth").value(), V{"noAuth"});
  // The text up to `#` is dropped and duplicates are kept, so both entries end up as `sigv4`.
  EXPECT_EQ(parse_auth_scheme_list("ns#sigv4,sigv4").value(), (V{"sigv4", "sigv4"}));
  // `x#` is not empty when names are checked, so it passes, and cutting the prefix then leaves an
  // empty name.
  EXPECT_EQ(parse_auth_scheme_list("x#").value(), V{""});
  // One empty name fails the whole list. A trailing comma and an empty input both count as
  // containing one.
  EXPECT_EQ(parse_auth_scheme_list("a,,b").error().display(),
            "Not a valid comma-separated auth scheme names: Empty name found in `a,,b`.");
  EXPECT_EQ(parse_auth_scheme_list("a,").error().display(),
            "Not a valid comma-separated auth scheme names: Empty name found in `a,`.");
  EXPECT_EQ(parse_auth_scheme_list("").error().display(),
            "Not a valid comma-separated auth scheme names: Empty name found in ``.");
}

TEST(SmallTypes, AppNameAccountIdModeAndOrigin) {
  using klt_types::app_name::AppName;
  EXPECT_FALSE(AppName::try_new("").has_value());
  EXPECT_FALSE(AppName::try_new("a b").has_value());
  // These two bytes are the UTF-8 form of an accented letter; letters outside ASCII are refused.
  EXPECT_FALSE(AppName::try_new("\xC3\xA9").has_value());
  EXPECT_TRUE(AppName::try_new("!#$%&'*+-.^_|~`").has_value());
  // An empty name is reported with the character-set message, not with one about length.
  EXPECT_EQ(AppName::try_new("").error().display(),
            "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' | "
            " '\\'' |  "
            "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
  {
    // Length does not make a name invalid. 50 characters pass silently, and 51 is the first length
    // that may warn.
    base::log::ScopedCapture capture(base::log::Level::Warn);
    EXPECT_TRUE(AppName::try_new(std::string(50, 'a')).has_value());
    EXPECT_TRUE(capture.sink().events().empty());
    EXPECT_TRUE(AppName::try_new(std::string(51, 'a')).has_value());
    EXPECT_TRUE(AppName::try_new(std::string(52, 'a')).has_value());
    // The bound is "at most one" because an earlier long name in the same process may already have
    // used up the warning, leaving zero events here.
    EXPECT_LE(capture.sink().events().size(), 1u) << "the warning is given once per process";
  }
  using klt_types::endpoint_config::parse_account_id_endpoint_mode;
  // The mode ignores case but needs the full word and is not trimmed, unlike the retry mode.
  EXPECT_TRUE(parse_account_id_endpoint_mode("PREFERRED").has_value());
  EXPECT_TRUE(parse_account_id_endpoint_mode("Disabled").has_value());
  EXPECT_FALSE(parse_account_id_endpoint_mode("prefer").has_value());
  EXPECT_FALSE(parse_account_id_endpoint_mode(" required").has_value());
  EXPECT_EQ(
      parse_account_id_endpoint_mode("").error().display(),
      "error parsing string `` as `AccountIdEndpointMode`, valid options are: [\n    \"preferred\",\n    "
      "\"disabled\",\n    \"required\",\n]");
  EXPECT_EQ(base::debug(klt_types::origin::Origin::profile_file(klt_types::origin::OriginKind::Service)),
            "Origin { inner: ProfileFile(Service) }");
}

}  // namespace
