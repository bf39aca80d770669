#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "klt_config/sso/cache.h"
#include "support.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

using klt_config::sso::cache::cached_token_path;
using klt_config::sso::cache::CachedSsoToken;
using klt_config::sso::cache::CachedSsoTokenError;
using klt_config::sso::cache::load_cached_token;
using klt_config::sso::cache::parse_cached_token;
using klt_config::sso::cache::save_cached_token;
using klt_config::sso::cache::serialize_cached_token;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::Fs;

base::SystemTime at(int64_t secs, uint32_t nanos = 0) { return *base::SystemTime::from_unix(secs, nanos); }

// 2024-05-01T12:00:00Z
constexpr int64_t NOON = 1714564800;

TEST(SsoTokenCache, FileNameIsTheHexDigestOfTheIdentifier) {
  struct Row {
    const char* identifier;
    const char* home;
    const char* path;
  };
  const Row rows[] = {
      {"my-session", "/Users/someone",
       "/Users/someone/.klt/sso/cache/9e28173066ce536e277c5fb355efd9c64f398167.json"},
      {"my-session", "/Users/someone/",
       "/Users/someone/.klt/sso/cache/9e28173066ce536e277c5fb355efd9c64f398167.json"},
      {"https://d-123.example.test/start", "",
       ".klt/sso/cache/3b3c743bb82fd08fd0c05e8b6621efc3dd0f8334.json"},
      {"", "/h", "/h/.klt/sso/cache/da39a3ee5e6b4b0d3255bfef95601890afd80709.json"},
  };
  for (const auto& r : rows) EXPECT_EQ(cached_token_path(r.identifier, r.home), r.path) << r.identifier;
}

TEST(SsoTokenCache, ParsingTable) {
  struct Row {
    const char* name;
    std::string input;
    const char* error;  // the display text, or null for a record
  };
  const std::string ok_time = R"("expiresAt":"2024-05-01T12:00:00Z")";
  const Row rows[] = {
      {"only the required members", R"({"accessToken":"a",)" + ok_time + "}", nullptr},
      {"fraction of a second", R"({"accessToken":"a","expiresAt":"2024-05-01T12:00:00.123456789Z"})",
       nullptr},
      {"lower-case separator", R"({"accessToken":"a","expiresAt":"2024-05-01t12:00:00Z"})", nullptr},
      {"expiry as a number", R"({"accessToken":"a","expiresAt":1714564800})",
       "missing field `expiresAt` in cached SSO token file"},
      {"expiry null", R"({"accessToken":"a","expiresAt":null})",
       "missing field `expiresAt` in cached SSO token file"},
      {"both missing", R"({"region":"r"})", "missing field `accessToken` in cached SSO token file"},
      {"numeric offset", R"({"accessToken":"a","expiresAt":"2024-05-01T12:00:00+01:00"})",
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {"lower-case z", R"({"accessToken":"a","expiresAt":"2024-05-01T12:00:00z"})",
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {"bad registration expiry", R"({"accessToken":"a",)" + ok_time + R"(,"registrationExpiresAt":"soon"})",
       "invalid value for the `registrationExpiresAt` field in the cached SSO token file"},
      {"empty file", "", "expected a JSON document starting with `{`"},
      {"top-level array", "[]", "expected a JSON document starting with `{`"},
      {"top-level string", R"("x")", "expected a JSON document starting with `{`"},
      {"second value", R"({"accessToken":"a",)" + ok_time + "}{}",
       "found more JSON tokens after completing parsing"},
      {"cut after a member", R"({"accessToken":"a")", "expected object key, found: None"},
      {"cut after a member and a blank", R"({"accessToken":"a" )", "invalid JSON in cached SSO token file"},
      {"broken escape in a value", R"({"accessToken":"\q",)" + ok_time + "}",
       "invalid JSON in cached SSO token file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = parse_cached_token(r.input);
    if (!r.error) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->access_token.expose_secret(), "a");
      EXPECT_FALSE(got->refresh_token || got->client_id || got->client_secret || got->region ||
                   got->start_url || got->registration_expires_at);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), r.error);
    }
  }
}

TEST(SsoTokenCache, KeysIgnoreCaseLastOccurrenceWinsAndStrangersAreSkipped) {
  auto got = parse_cached_token(R"({
    "ACCESSTOKEN": "first", "accesstoken": "a\u0062",
    "expiresAt": "2024-05-01T12:00:00.5Z",
    "RefreshToken": "rt", "clientid": "cid", "CLIENTSECRET": "cs",
    "registrationExpiresAt": "2024-06-01T00:00:00Z", "Region": "us-west-2", "startURL": "https://start.test",
    "unknown": {"deep": [1, {"x": [null, true]}]}, "region2": [], "clientId": 7
  })");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->access_token.expose_secret(), "ab");
  EXPECT_EQ(got->expires_at, at(NOON, 500'000'000));
  EXPECT_EQ(got->refresh_token->expose_secret(), "rt");
  EXPECT_EQ(got->client_id, "cid");  // the later non-string value leaves the string in place
  EXPECT_EQ(got->client_secret->expose_secret(), "cs");
  EXPECT_EQ(got->registration_expires_at, at(1717200000));
  EXPECT_EQ(got->region, "us-west-2");
  EXPECT_EQ(got->start_url, "https://start.test");
  const std::string debug = base::debug(*got);
  EXPECT_EQ(debug.find("ab\""), std::string::npos) << debug;
  EXPECT_EQ(debug.find("rt\""), std::string::npos) << debug;
  EXPECT_NE(debug.find("access_token: \"** redacted **\""), std::string::npos) << debug;
}

TEST(SsoTokenCache, WrittenTextIsCompactAndOrdered) {
  CachedSsoToken minimal{.access_token = base::SecretString("a"), .expires_at = at(NOON, 500'000'000)};
  EXPECT_EQ(serialize_cached_token(minimal)->expose_secret(),
            R"({"accessToken":"a","expiresAt":"2024-05-01T12:00:00.5Z"})");

  CachedSsoToken full{
      .access_token = base::SecretString("a\"b"),
      .client_id = "cid",
      .client_secret = base::SecretString("cs"),
      .expires_at = at(NOON, 999),  // below a microsecond: dropped
      .refresh_token = base::SecretString("rt"),
      .region = "us-east-1",
      .registration_expires_at = at(NOON, 120'000),
      .start_url = "https://start.test",
  };
  EXPECT_EQ(
      serialize_cached_token(full)->expose_secret(),
      R"({"accessToken":"a\"b","expiresAt":"2024-05-01T12:00:00Z","refreshToken":"rt","clientId":"cid",)"
      R"("clientSecret":"cs","registrationExpiresAt":"2024-05-01T12:00:00.00012Z","region":"us-east-1",)"
      R"("startUrl":"https://start.test"})");
  // What is written reads back as the same record.
  auto back = parse_cached_token(serialize_cached_token(full)->expose_secret());
  ASSERT_TRUE(back);
  EXPECT_EQ(base::debug(*back),
            base::debug(CachedSsoToken{full.access_token, full.client_id, full.client_secret, at(NOON),
                                       full.refresh_token, full.region, at(NOON, 120'000), full.start_url}));
}

TEST(SsoTokenCache, MissingHomeAndUnformattableDates) {
  const CachedSsoToken good{.access_token = base::SecretString("a"), .expires_at = at(NOON)};
  CachedSsoToken year_10000 = good;
  year_10000.expires_at = at(253402300800);
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap env;
    const CachedSsoToken* token;
    const char* error;
  };
  const Row rows[] = {
      {"no HOME", {}, &good, "couldn't resolve a home directory"},
      // An empty HOME would put the token file under whatever folder the program started in.
      {"empty HOME", {{"HOME", ""}}, &good, "couldn't resolve a home directory"},
      {"date checked before the home", {}, &year_10000, "failed to format date time"},
  };
  const Fs fs = Fs::from_map({});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto saved = klt_config_test::run(save_cached_token(Env::from_map(r.env), fs, "s", *r.token));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), r.error);
    if (r.token == &good) {
      auto loaded = klt_config_test::run(load_cached_token(Env::from_map(r.env), fs, "s"));
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().is<CachedSsoTokenError::NoHomeDirectory>());
    }
  }
}

// A file cut anywhere, as a reader racing a writer of another tool may see it, is an error with
// a text, never a record and never a crash.
TEST(SsoTokenCache, EveryCutOfAFileIsReported) {
  const CachedSsoToken full{.access_token = base::SecretString("a\\b\u00e9"),
                            .client_id = "cid",
                            .client_secret = base::SecretString("cs"),
                            .expires_at = at(NOON, 500'000'000),
                            .refresh_token = base::SecretString("rt"),
                            .region = "us-east-1",
                            .registration_expires_at = at(NOON),
                            .start_url = "https://start.test"};
  const std::string text = serialize_cached_token(full)->expose_secret();
  ASSERT_TRUE(parse_cached_token(text));
  for (size_t n = 0; n < text.size(); ++n) {
    auto got = parse_cached_token(std::string_view(text).substr(0, n));
    ASSERT_FALSE(got) << n;
    EXPECT_FALSE(got.error().display().empty()) << n;
  }
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SsoTokenCache, RealFilesUnderATemporaryHome) {
  torvo_test_harness::TempDir home("sso-home");
  const Env env = Env::from_map({{"HOME", home.path().string()}});
  const Fs fs = Fs::real();
  const std::string path = cached_token_path("dev", home.path().string());
  const CachedSsoToken token{.access_token = base::SecretString("tok"),
                             .expires_at = at(NOON),
                             .refresh_token = base::SecretString("rt")};

  auto missing = klt_config_test::run(load_cached_token(env, fs, "dev"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "failed to read `" + path + "`");

  // The folder is not created for the caller.
  auto no_folder = klt_config_test::run(save_cached_token(env, fs, "dev", token));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().display(), "failed to write `" + path + "`");
  EXPECT_FALSE(std::filesystem::exists(home / ".klt"));

  std::filesystem::create_directories(home / ".klt/sso/cache");
  {
    // A file another tool left readable by everyone.
    std::ofstream(path) << "{}";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
  ASSERT_TRUE(klt_config_test::run(save_cached_token(env, fs, "dev", token)));
  EXPECT_EQ(mode_of(path), 0600u);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"accessToken":"tok","expiresAt":"2024-05-01T12:00:00Z","refreshToken":"rt"})");
  // Only the file itself is in the folder: the temporary one was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / ".klt/sso/cache"),
                          std::filesystem::directory_iterator()),
            1);

  auto loaded = klt_config_test::run(load_cached_token(env, fs, "dev"));
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->access_token.expose_secret(), "tok");
  EXPECT_EQ(loaded->expires_at, at(NOON));

  // A cut file is reported, never served.
  { std::ofstream(path, std::ios::trunc) << text.substr(0, text.size() / 2); }
  auto cut = klt_config_test::run(load_cached_token(env, fs, "dev"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is<CachedSsoTokenError::JsonError>() ||
              cut.error().is<CachedSsoTokenError::Other>())
      << base::debug(cut.error());
}

}  // namespace
