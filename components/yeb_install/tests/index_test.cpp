/*
 * Tests how an update index is read from JSON and how the next version is chosen from it. Small
 * builders put index documents together as text, Index::parse turns them into values, and
 * find_next_version_at picks a version with the time and the system id passed in, so no result
 * hangs on the clock or the machine. The gate's two numbers are pinned on their own first, because
 * the choice table relies on them. The rest covers addresses, the channel, the file type of an
 * installation and the version order.
 */
#include "yeb_install/index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "yeb_install/update.h"

namespace {

using namespace yeb_install::index;
using yeb_install::Error;

// ---- reading ----

const std::string PKG =
    R"({"architecture":"x86_64","variant":"full","targetTriple":"x86_64-unknown-linux-gnu","download":"d","sha256":"s","size":1})";

std::string with_version(const std::string& version_body) {
  return R"({"supported":[],"versions":[)" + version_body + "]}";
}
std::string with_package(const std::string& package) {
  return with_version(R"({"version":"1.0.0","packages":[)" + package + "]}");
}

TEST(IndexRead, Documents) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const Index&)> check;  // none: the document is refused
  };
  // Pairs of rows mark the edges of what is accepted. Keys the reader does not name may repeat,
  // named ones may not. Size 18446744073709551615, the largest uint64_t, is read, and one more is
  // refused. A null rollout counts as absent, while null updateConditions are an error. Escapes
  // are decoded in plain texts such as download, yet an escape in variant refuses the document.
  // White space after the document is fine, further text is not.
  const Case cases[] = {
      {"empty lists", R"({"supported":[],"versions":[]} )",
       [](const Index& i) {
         EXPECT_TRUE(i.supported.empty());
         EXPECT_TRUE(i.versions.empty());
       }},
      {"unknown keys at every level, even twice",
       R"({"x":1,"x":[{}],"supported":[{"architecture":"universal","variant":"full","download":"a","size":"b"}],
           "versions":[{"version":"1.0.0","packages":[],"extra":null}]})",
       [](const Index& i) {
         ASSERT_EQ(i.supported.size(), 1u);
         EXPECT_EQ(i.supported[0].architecture, PackageArchitecture::of(ArchitectureTag::Kind::Universal));
       }},
      {"unknown and known enumeration texts",
       R"({"supported":[{"architecture":"arm64","variant":"minimal","fileType":"other","os":null},
                        {"architecture":"X86_64","variant":"Full","fileType":"tarZst"},
                        {"architecture":"x86_64","variant":"headless"}],"versions":[]})",
       [](const Index& i) {
         ASSERT_EQ(i.supported.size(), 3u);
         EXPECT_FALSE(i.supported[0].architecture.is_known());
         EXPECT_EQ(i.supported[0].architecture.text(), "arm64");
         // The text minimal is read as Headless, the same value the third entry gets from
         // headless.
         EXPECT_EQ(i.supported[0].variant, Variant::of(VariantTag::Kind::Headless));
         EXPECT_EQ(i.supported[0].file_type, FileType::from_text("other"));
         EXPECT_FALSE(i.supported[0].file_type->is_known());
         EXPECT_FALSE(i.supported[0].os.has_value());
         // Matching is by exact case: X86_64 and Full differ from the known texts only in their
         // capitals, and both come out as unknown instead of being refused.
         EXPECT_FALSE(i.supported[1].architecture.is_known());
         EXPECT_FALSE(i.supported[1].variant.is_known());
         EXPECT_EQ(i.supported[1].file_type, FileType::of(FileTypeTag::Kind::TarZst));
         EXPECT_EQ(i.supported[2].architecture, PackageArchitecture::of(ArchitectureTag::Kind::X86_64));
         EXPECT_EQ(i.supported[2].variant, Variant::of(VariantTag::Kind::Headless));
         EXPECT_FALSE(i.supported[2].file_type.has_value());
       }},
      {"escapes decoded in plain texts",
       with_package(
           R"({"architecture":"x86_64","variant":"full","download":"a\/b\u0041","sha256":"s","size":0,"cliPath":"c\n"})"),
       [](const Index& i) {
         const Package& p = i.versions.at(0).packages.at(0);
         EXPECT_EQ(p.download, "a/bA");
         EXPECT_EQ(p.cli_path, "c\n");
         EXPECT_EQ(p.size, 0u);
       }},
      {"largest size",
       with_package(
           R"({"architecture":"x86_64","variant":"full","download":"d","sha256":"s","size":18446744073709551615})"),
       [](const Index& i) { EXPECT_EQ(i.versions.at(0).packages.at(0).size, 18446744073709551615u); }},
      {"defaults of a version", with_version(R"({"version":"1.2.3-rc.1+b.5","packages":[],"rollout":null})"),
       [](const Index& i) {
         const RemoteVersion& v = i.versions.at(0);
         EXPECT_EQ(v.version.text(), "1.2.3-rc.1+b.5");
         EXPECT_FALSE(v.rollout);
         EXPECT_TRUE(v.update_conditions.empty());
       }},
      {"conditions", with_version(R"({"version":"1.0.0","packages":[],"rollout":{"start":1,"end":2},
          "updateConditions":[{"allowedAutoUpdateProductNames":[]},{"allowedAutoUpdateProductNames":["torvo cli","Torvo CLI"]}]})"),
       [](const Index& i) {
         const RemoteVersion& v = i.versions.at(0);
         ASSERT_TRUE(v.rollout);
         EXPECT_EQ(v.rollout->end, 2u);
         ASSERT_EQ(v.update_conditions.size(), 2u);
         // An empty product list is still a condition of its own, and it matters: in the choice
         // table such a condition holds the version back.
         EXPECT_TRUE(v.update_conditions[0].allowed_auto_update_product_names.empty());
         const auto& names = v.update_conditions[1].allowed_auto_update_product_names;
         EXPECT_FALSE(names.at(0).is_known());
         EXPECT_EQ(names.at(1), ProductName::of(ProductNameTag::Kind::TorvoCli));
       }},
      {"architecture null",
       with_package(R"({"architecture":null,"variant":"full","download":"d","sha256":"s","size":1})"),
       {}},
      {"escaped enumeration text",
       with_package(
           R"({"architecture":"x86_64","variant":"f\u0075ll","download":"d","sha256":"s","size":1})"),
       {}},
      {"conditions null", with_version(R"({"version":"1.0.0","packages":[],"updateConditions":null})"), {}},
      {"negative size",
       with_package(R"({"architecture":"x86_64","variant":"full","download":"d","sha256":"s","size":-1})"),
       {}},
      {"fractional size",
       with_package(R"({"architecture":"x86_64","variant":"full","download":"d","sha256":"s","size":1.5})"),
       {}},
      {"size too large",
       with_package(
           R"({"architecture":"x86_64","variant":"full","download":"d","sha256":"s","size":18446744073709551616})"),
       {}},
      {"exponent start",
       with_version(R"({"version":"1.0.0","packages":[],"rollout":{"start":1e3,"end":2}})"),
       {}},
      {"two-number version", with_version(R"({"version":"1.2","packages":[]})"), {}},
      {"letter before version", with_version(R"({"version":"v1.2.3","packages":[]})"), {}},
      {"bare condition",
       with_version(
           R"({"version":"1.0.0","packages":[],"updateConditions":["allowedAutoUpdateProductNames"]})"),
       {}},
      {"condition with a second key",
       with_version(
           R"({"version":"1.0.0","packages":[],"updateConditions":[{"allowedAutoUpdateProductNames":[],"x":1}]})"),
       {}},
      {"named key twice", R"({"supported":[],"supported":[],"versions":[]})", {}},
      {"required key missing", R"({"supported":[]})", {}},
      {"text after the document", R"({"supported":[],"versions":[]} x)", {}},
      {"second document", R"({"supported":[],"versions":[]} {})", {}},
      {"not JSON", "<html>404</html>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Index::parse(c.text);
    // A row whose check was given as {} holds an empty std::function, which tests false here.
    // ASSERT leaves the whole test at a document wrongly refused, since there is no value to hand
    // to the check.
    if (c.check) {
      ASSERT_TRUE(parsed) << parsed.error().display();
      c.check(*parsed);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

TEST(IndexRead, ErrorsNameTheKeyAndThePlace) {
  // The second line starts with one space, so the opening quote of the repeated key stands in
  // column 2, counted from 1. The error points at the repeated key and not at the first one.
  auto dup = Index::parse("{\"supported\":[],\n \"supported\":[],\"versions\":[]}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "duplicate field `supported` at line 2 column 2");
  auto missing = Index::parse(R"({"supported":[]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `versions`"), std::string::npos);
}

// ---- the gate's numbers ----

TEST(RolloutGate, SystemThresholdMatchesTheKnownValues) {
  // The hashed bytes are the system id and the version, each followed by a 0xff byte. The literal
  // is split after the first \xff because a hex escape takes in every hex digit that follows, and
  // the 1 of 1.27.0 would become part of it.
  EXPECT_EQ(siphash13(0, 0,
                      std::string("abc\xff"
                                  "1.27.0\xff")),
            0x375de2d90e8ef71bULL);
  // The number agrees with the hash above modulo 255. As 256 leaves 1, the bytes of the hash can
  // simply be added: they sum to 1021, which is 4 * 255 + 1.
  EXPECT_EQ(system_threshold("abc", "1.27.0"), 1);
  const std::string id(64, 'a');
  // An id of 64 characters makes the input 72 bytes long against 11 above, so an input of whole
  // eight-byte blocks is covered as well. The hash bytes sum to 776, which is 3 * 255 + 11.
  EXPECT_EQ(siphash13(0, 0, id + "\xff" + "1.27.0\xff"), 0x650690185889d73dULL);
  EXPECT_EQ(system_threshold(id, "1.27.0"), 11);
}

TEST(RolloutGate, RemoteThreshold) {
  struct Case {
    uint64_t start, end, now;
    uint8_t want;
  };
  // The window of 512 seconds puts each second at half a step on a scale of 256. At 1001 the share
  // is 1 / 512 * 256 = 0.5, which must become 1, and at 1256 it is exactly 128. The full window
  // would come to 256, which uint8_t cannot hold, so 255 is expected.
  const Case cases[] = {
      {1000, 1512, 1256, 128},                         // the midpoint
      {1000, 1512, 1001, 1},                           // half rounds away from zero
      {1000, 1512, 1512, 255},                         // the last second reaches everyone
      {1000, 1512, 1000, 0},   {1000, 1000, 1000, 0},  // 0 by 0
  };
  for (const auto& c : cases) EXPECT_EQ(remote_threshold(c.start, c.end, c.now), c.want) << c.now;
}

// ---- the choice ----

constexpr uint64_t NOW = 1'700'000'000;
// Carries a path and a query so that the address tests can tell which parts of the base survive:
// the path is replaced and the query kept.
const base::Url RELEASE = *base::Url::parse("https://release.example/base/dir?q=1");

// extra goes in after the packages list but inside the version object, so text that is not empty
// has to start with a comma, as that of rollout() does. The default package matches the target
// triple and variant in choice().
std::string version(const std::string& v, const std::string& extra = "", const std::string& packages = PKG) {
  return R"({"version":")" + v + R"(","packages":[)" + packages + "]" + extra + "}";
}
std::string rollout(uint64_t start, uint64_t end) {
  return R"(,"rollout":{"start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) + "}";
}
const std::string SUPPORT =
    R"([{"architecture":"x86_64","variant":"full","targetTriple":"x86_64-unknown-linux-gnu","fileType":"appImage"}])";

// The defaults apply both the rollout gate and the conditions: choice(true) skips the gate,
// choice(false, false) skips the conditions alone. current_version has to stay 1.27.0, because the
// threshold of system "abc" is pinned for that version.
VersionChoice choice(bool ignore_rollout = false, bool conditions = true) {
  return VersionChoice{
      .target_triple = TargetTriple::of(TargetTripleTag::Kind::X86_64UnknownLinuxGnu),
      .variant = Variant::of(VariantTag::Kind::Full),
      .file_type = std::nullopt,
      .current_version = "1.27.0",
      .product_name = ProductName::of(ProductNameTag::Kind::TorvoCli),
      .ignore_rollout = ignore_rollout,
      .apply_update_conditions = conditions,
  };
}

TEST(VersionChoice, Table) {
  // System "abc" has threshold 1 with 1.27.0.
  const std::optional<std::string> id = "abc";
  const std::string both =
      R"(,"updateConditions":[{"allowedAutoUpdateProductNames":["Torvo CLI","Belvane Y"]},
                                                   {"allowedAutoUpdateProductNames":["Torvo CLI"]}])";
  const std::string other_only = R"(,"updateConditions":[{"allowedAutoUpdateProductNames":["Belvane Y"]}])";
  const std::string empty_list = R"(,"updateConditions":[{"allowedAutoUpdateProductNames":[]}])";
  struct Case {
    const char* name;
    std::string supported;
    std::vector<std::string> versions;
    VersionChoice in;
    std::optional<std::string> system_id;
    std::string want;  // the offered version, "" for none, or "error: <display>"
  };
  // System "abc" passes once the rollout number reaches 1. In the first second that number is 0,
  // so 2.0.0 is held back, and the answer is no version instead of a fall back to 1.28.0. A
  // rollout that starts at NOW + 1 is dropped before the newest is picked, even with the gate
  // ignored, so there 1.28.0 wins. A window of no length at NOW holds back, while one that ended a
  // second earlier lets the version through.
  const Case cases[] = {
      {"no support",
       "[]",
       {version("2.0.0")},
       choice(),
       id,
       "error: your system is not supported on this channel"},
      {"support without a target triple",
       R"([{"architecture":"x86_64","variant":"full"}])",
       {version("2.0.0")},
       choice(),
       id,
       "error: your system is not supported on this channel"},
      {"no versions", SUPPORT, {}, choice(), id, ""},
      {"no system id even without candidates",
       SUPPORT,
       {},
       choice(),
       std::nullopt,
       "error: failed to get system id"},
      {"newest first",
       SUPPORT,
       {version("1.28.0"), version("2.0.0"), version("1.29.0")},
       choice(),
       id,
       "2.0.0"},
      {"rollout not begun is no candidate",
       SUPPORT,
       {version("1.28.0"), version("2.0.0", rollout(NOW + 1, NOW + 9))},
       choice(true),
       id,
       "1.28.0"},
      {"gate holds the newest back",
       SUPPORT,
       {version("1.28.0"), version("2.0.0", rollout(NOW, NOW + 1000))},
       choice(),
       id,
       ""},
      {"ignored rollout", SUPPORT, {version("2.0.0", rollout(NOW, NOW + 1000))}, choice(true), id, "2.0.0"},
      {"start = end = now", SUPPORT, {version("2.0.0", rollout(NOW, NOW))}, choice(), id, ""},
      {"rollout over", SUPPORT, {version("2.0.0", rollout(NOW - 1, NOW - 1))}, choice(), id, "2.0.0"},
      {"last second of the window",
       SUPPORT,
       {version("2.0.0", rollout(NOW - 100, NOW))},
       choice(),
       id,
       "2.0.0"},
      {"threshold 0 passes at the start",
       SUPPORT,
       {version("2.0.0", rollout(NOW, NOW + 1000))},
       choice(),
       std::string("zero-threshold"),
       "?"},
      {"same version", SUPPORT, {version("1.27.0")}, choice(), id, ""},
      {"build metadata ranks above none", SUPPORT, {version("1.27.0+5")}, choice(), id, "1.27.0+5"},
      {"newer pre-release", SUPPORT, {version("1.28.0-beta.1")}, choice(), id, "1.28.0-beta.1"},
      {"older pre-release", SUPPORT, {version("1.27.0-rc.1")}, choice(), id, ""},
      {"only the other product", SUPPORT, {version("2.0.0", other_only)}, choice(), id, ""},
      {"empty product list", SUPPORT, {version("2.0.0", empty_list)}, choice(), id, ""},
      {"every condition lists us", SUPPORT, {version("2.0.0", both)}, choice(), id, "2.0.0"},
      {"conditions not applied", SUPPORT, {version("2.0.0", other_only)}, choice(false, false), id, "2.0.0"},
      {"other platform's packages",
       SUPPORT,
       {version(
           "2.0.0", "",
           R"({"architecture":"x86_64","variant":"full","targetTriple":"universal-apple-darwin","download":"d","sha256":"s","size":1})")},
       choice(),
       id,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string versions;
    for (const auto& v : c.versions) versions += (versions.empty() ? "" : ",") + v;
    auto idx = Index::parse(R"({"supported":)" + c.supported + R"(,"versions":[)" + versions + "]}");
    ASSERT_TRUE(idx) << idx.error().display();
    // A missing system id is passed on as it is, since the call itself has to report it, even when
    // there is no version to gate.
    auto got = idx->find_next_version_at(c.in, RELEASE, NOW, c.system_id);
    std::string text;
    if (!got) {
      text = "error: " + got.error().display();
    } else if (*got) {
      text = (*got)->version.text();
    }
    if (c.want == "?") {
      // Whatever machine "zero-threshold" is, the gate passes exactly when its threshold is 0.
      EXPECT_EQ(text, system_threshold(*c.system_id, "1.27.0") == 0 ? "2.0.0" : "");
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST(VersionChoice, FirstMatchingPackageFillsTheResult) {
  // The order matters: the first package is for another variant, the second fits, and the third
  // states no file type. Its own download text and hash would show if the wrong one were taken.
  const std::string packages =
      R"({"architecture":"x86_64","variant":"headless","targetTriple":"x86_64-unknown-linux-gnu","download":"no","sha256":"n","size":9},
         {"architecture":"x86_64","variant":"full","targetTriple":"x86_64-unknown-linux-gnu","fileType":"appImage",
          "download":"rel/./a/../Torvo CLI.AppImage","sha256":"abc","size":42,"cliPath":"bin/torvo-cli"},
         {"architecture":"x86_64","variant":"full","targetTriple":"x86_64-unknown-linux-gnu","download":"later","sha256":"l","size":1})";
  auto idx =
      Index::parse(R"({"supported":)" + SUPPORT + R"(,"versions":[)" + version("2.0.0", "", packages) + "]}");
  ASSERT_TRUE(idx) << idx.error().display();
  auto in = choice();
  in.file_type = FileType::of(FileTypeTag::Kind::AppImage);
  auto got = idx->find_next_version_at(in, RELEASE, NOW, "abc");
  ASSERT_TRUE(got && *got);
  const UpdatePackage& p = **got;
  // The relative download replaces the whole path of the base: the ./ and a/../ parts are folded
  // away, the space becomes %20, and the query of the base is kept.
  EXPECT_EQ(p.download_url.text(), "https://release.example/rel/Torvo%20CLI.AppImage?q=1");
  EXPECT_EQ(p.sha256, "abc");
  EXPECT_EQ(p.size, 42u);
  EXPECT_EQ(base::debug(p),
            "UpdatePackage { version: \"2.0.0\", download_url: "
            "Url(\"https://release.example/rel/Torvo%20CLI.AppImage?q=1\"), "
            "sha256: \"abc\", size: 42, cli_path: Some(\"bin/torvo-cli\") }");
}

// ---- addresses ----

TEST(Addresses, IndexAndReleaseBase) {
  EXPECT_EQ(index_endpoint(RELEASE, Channel::Nightly).text(), "https://release.example/index.json?q=1");
  // %41 is already an escape and stays as written, neither decoded to A nor escaped again to
  // %2541; only the bare space is encoded.
  EXPECT_EQ(download_url(RELEASE, "/x/%41 b").text(), "https://release.example/x/%41%20b?q=1");
  // The first address wins over the setting when both are given. The calls below take one source
  // away after another, until the third argument is what is left.
  auto env_wins = detail::release_url_from("http://127.0.0.1:9/a", "https://setting.example");
  ASSERT_TRUE(env_wins);
  EXPECT_EQ(env_wins->text(), "http://127.0.0.1:9/a");
  auto setting = detail::release_url_from(std::nullopt, "https://setting.example");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->host(), "setting.example");
  auto fallback = detail::release_url_from(std::nullopt, std::nullopt, "https://release.example");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->text(), "https://release.example");
  auto none = detail::release_url_from(std::nullopt, std::nullopt, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "builder error: no release address is configured");
  EXPECT_FALSE(detail::release_url_from("", std::nullopt));  // set but empty: no base to fetch from
}

TEST(Channel, Resolution) {
  using yeb_install::detail::channel_from;
  using Stored = base::Result<std::optional<std::string>, Error>;
  struct Case {
    Stored stored;
    Channel default_channel;
    bool beta;
    std::string want;
  };
  // A stored channel wins over the rest. Without one the default is taken, and the beta flag
  // changes Stable to beta but leaves Qa as it is. "Beta" with a capital is no channel text, and
  // an error from the store is passed on with its own message instead of falling back to the
  // default.
  const Case cases[] = {
      {std::optional<std::string>("nightly"), Channel::Stable, true, "nightly"},
      {std::optional<std::string>(), Channel::Stable, true, "beta"},
      {std::optional<std::string>(), Channel::Stable, false, "stable"},
      {std::optional<std::string>(), Channel::Qa, true, "qa"},
      {std::optional<std::string>("Beta"), Channel::Stable, false, "error: Matching variant not found"},
      {std::optional<std::string>(""), Channel::Stable, false, "error: Matching variant not found"},
      {base::err(Error(Error::Kind::Settings, "Failed to open database: x")), Channel::Stable, false,
       "error: Failed to open database: x"},
  };
  for (const auto& c : cases) {
    auto got = channel_from(c.stored, c.default_channel, c.beta);
    EXPECT_EQ(got ? std::string(channel_text(*got)) : "error: " + got.error().display(), c.want);
  }
}

// ---- the installed package ----

TEST(FileTypeOfTheInstallation, ByPlatformVariantAndMetadata) {
  namespace os = yeb_os_shim;
  // The variable always points at /meta.json; passing no metadata leaves the file itself out, so
  // that case is a set path with nothing behind it.
  auto linux_with = [](std::optional<std::string> metadata) {
    std::map<std::filesystem::path, std::string> files;
    if (metadata) files["/meta.json"] = *metadata;
    return os::Context::with(os::fs::Fs::fake(files),
                             os::env::Env::from_fake({{"Y_BUNDLE_METADATA_PATH", "/meta.json"}}),
                             os::Platform::fake(os::Os::Linux));
  };
  const Variant full = Variant::of(VariantTag::Kind::Full);
  const Variant headless = Variant::of(VariantTag::Kind::Headless);
  auto text = [](const base::Result<FileType, Error>& r) {
    return r ? r->text() : "error: " + base::debug(r.error());
  };
  auto mac =
      os::Context::with(os::fs::Fs::fake(), os::env::Env::from_fake({}), os::Platform::fake(os::Os::Mac));
  EXPECT_EQ(text(get_file_type(mac, full)), "dmg");
  // The headless variant on Linux needs no metadata: the file is missing here and the answer is
  // still tarZst.
  EXPECT_EQ(text(get_file_type(linux_with(std::nullopt), headless)), "tarZst");
  EXPECT_EQ(text(get_file_type(linux_with(R"({"packaged_as": "appImage"})"), full)), "appImage");
  // A file holding null is valid JSON yet brings no metadata, which has an error of its own. An
  // object without packaged_as and a missing file both end in a Util error; rfind at position 0
  // tests for that prefix and leaves the wrapped text open.
  EXPECT_EQ(text(get_file_type(linux_with("null"), full)), "error: BundleMetadataNotFound");
  EXPECT_EQ(text(get_file_type(linux_with("{}"), full)).rfind("error: Util(", 0), 0u);
  EXPECT_EQ(text(get_file_type(linux_with(std::nullopt), full)).rfind("error: Util(", 0), 0u);
  // The same missing file gives a Util error for full, so this result shows that an unknown
  // variant is refused before the metadata counts.
  EXPECT_EQ(text(get_file_type(linux_with(std::nullopt), Variant::from_text("lite"))),
            "error: UnsupportedPlatform");
  auto windows =
      os::Context::with(os::fs::Fs::fake(), os::env::Env::from_fake({}), os::Platform::fake(os::Os::Windows));
  EXPECT_EQ(text(get_file_type(windows, full)), "error: UnsupportedPlatform");
}

TEST(SemVerOrder, BuildMetadataBreaksTies) {
  auto v = [](const char* t) { return *yeb_install::SemVer::parse(t); };
  // Semantic Versioning leaves build metadata out of precedence, whereas this order uses it to
  // part versions that are otherwise equal. The choice table relies on it: 1.27.0+5 is offered as
  // an update to 1.27.0.
  EXPECT_LT(v("1.0.0"), v("1.0.0+1"));
  EXPECT_LT(v("1.0.0+009"), v("1.0.0+10"));  // by value, not by length
  EXPECT_LT(v("1.0.0+1"), v("1.0.0+01"));    // equal value: fewer leading zeros first
  EXPECT_LT(v("1.0.0+9"), v("1.0.0+a"));     // digits before other identifiers
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+a.b"));
  // The pre-release is compared first, so metadata as late in the alphabet as zzz cannot lift rc.1
  // above the release.
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0"));
}

}  // namespace
