/*
 * Follows profile configuration from raw text to a looked-up setting. The parser tests compare the
 * raw sections or the reported error line, and the normalising tests check which sections and keys
 * survive and what is warned about. The loading tests use an in-memory environment and file system
 * to check paths, home expansion and missing files. The last tests look values up across
 * environment variables and profiles. Many of them install a `ScopedCapture` before the call under
 * test, because the log events are part of what they check.
 */
#include "klt_runtime/env_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "klt_runtime/env_config/parse.h"
#include "klt_runtime/env_config/section.h"
#include "klt_runtime/env_config/source.h"

namespace {

using klt_runtime::env_config::EnvConfigValue;
using klt_runtime::env_config::file::EnvConfigFile;
using klt_runtime::env_config::file::EnvConfigFileKind;
using klt_runtime::env_config::file::EnvConfigFiles;
using klt_runtime::env_config::parse::parse_profile_file;
using klt_runtime::env_config::section::EnvConfigSections;
using klt_runtime::env_config::source::File;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::Fs;
using Kind = EnvConfigFileKind;

File text(std::string contents, Kind kind = Kind::Config) { return File{kind, "p", std::move(contents)}; }

// "header: name=value" lines for the raw set, sorted, to compare whole results.
std::vector<std::string> flatten(const klt_runtime::env_config::parse::RawSectionSet& set) {
  std::vector<std::string> out;
  for (const auto& s : set.sections) {
    // A section without properties is written as its bare header, so empty sections still count in
    // the comparison.
    if (s.properties.empty()) out.push_back("[" + s.header + "]");
    for (const auto& [k, v] : s.properties) out.push_back("[" + s.header + "] " + k + "=" + v);
  }
  // Sorting makes the comparison independent of the order in which sections and properties are
  // stored, so expected lists must be written in sorted order too.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProfileParser, AcceptedTexts) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // Keys are lowercased in ASCII only, so `Region` becomes `region` while the bytes of a non-ASCII
  // letter stay. A repeated key or section keeps the later value. In a value, `#` or `;` starts a
  // comment only after a space or tab: `value # note` gives `value`, but `value#note` stays whole
  // and a no-break space does not count. Continuation lines are trimmed and joined with a newline,
  // and keep their comment text. A carriage return is dropped only before a newline, so a lone one
  // at the end stays in the value.
  const Case cases[] = {
      {"", {}},
      {"\n  \n# c\n; c\n", {}},
      {"[profile Dev]\nRegion = eu-west-1\n", {"[profile Dev] region=eu-west-1"}},
      {"[a]\nRegion = x\nREGION = y", {"[a] region=y"}},
      {"[default] ; note\n", {"[default]"}},
      {"[default]#note\n", {"[default]"}},
      {"[ default ]\n[]\n", {"[ default ]", "[]"}},
      {"[a]b]\n", {"[a]b]"}},
      {"[a]\nkey = value # note\n", {"[a] key=value"}},
      {"[a]\nkey = value\t;c\n", {"[a] key=value"}},
      {"[a]\nkey = value#note\n", {"[a] key=value#note"}},
      {"[a]\nkey = v\xC2\xA0# c\nk2 = \xC3\xA9#x\n", {"[a] k2=\xC3\xA9#x", "[a] key=v\xC2\xA0"}},
      {"[a]\nkey=;x\n", {"[a] key=;x"}},
      {"[a]\nkey = ;x\n", {"[a] key="}},
      {"[a]\nkey = a = b\nmy key = v\n\xC3\x84"
       "BC = 1\n",
       {"[a] key=a = b", "[a] my key=v",
        "[a] \xC3\x84"
        "bc=1"}},
      {"[a]\nkey = a\n  b\n\tc\n  # note\n  [other]\n", {"[a] key=a\nb\nc\n# note\n[other]"}},
      {"[a]\nkey =\n  a = 1 # c\n  b = 2\n", {"[a] key=\na = 1 # c\nb = 2"}},
      {"[a]\nk = 1\n[b]\n[a]\nk = 2\n", {"[a] k=2", "[b]"}},
      {"[a]\r\nk = 1\r\nj = 2", {"[a] j=2", "[a] k=1"}},
      {"[a]\nk = 1\r", {"[a] k=1\r"}},
  };
  for (const auto& c : cases) {
    auto got = parse_profile_file(text(c.in));
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().display();
    EXPECT_EQ(flatten(*got), c.out) << c.in;
  }
}

TEST(ProfileParser, RefusedTextsNameTheLine) {
  struct Case {
    std::string in;
    uint64_t line;
    std::string message;
  };
  const Case cases[] = {
      {"[def#ault]", 1, "Profile definition must end with ']'"},
      {"[default] x", 1, "Profile definition must end with ']'"},
      {"[", 1, "Profile definition must end with ']'"},
      {"[a]\n= v", 2, "Property did not have a name"},
      {"[a]\n\nkey", 3, "Expected an '=' sign defining a property"},
      {"# c\nk = v\n", 2, "Expected a profile definition"},
      {"  k = v\n", 1, "Expected a profile definition"},
      {"[a]\n# c\n\n  x = 1\n", 4, "Expected a property definition, found continuation"},
      {"[a]\nkey =\n  just text\n", 3, "Expected an '=' sign defining a sub-property"},
      {"[a]\nkey =\n  = 1\n", 3, "Sub-property did not have a name"},
      {"[a]\nkey =\n  # c\n", 3, "Expected an '=' sign defining a sub-property"},
      {"\xEF\xBB\xBF[default]\n", 1, "Expected a profile definition"},
      {"[a]\r\n\r\n\f\n", 3, "Expected an '=' sign defining a property"},
  };
  for (const auto& c : cases) {
    auto got = parse_profile_file(text(c.in));
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().location().line_number, c.line) << c.in;
    EXPECT_EQ(got.error().message(), c.message) << c.in;
  }
  // Without a path the message leaves its place empty, hence the two spaces after `parsing`.
  auto no_path = parse_profile_file(File{Kind::Config, std::nullopt, "[a]\nx\n"});
  EXPECT_EQ(no_path.error().display(),
            "error parsing  on line 2:\n  Expected an '=' sign defining a property");
  EXPECT_EQ(parse_profile_file(text("[a]\n\nx")).error().display(),
            "error parsing p on line 3:\n  Expected an '=' sign defining a property");
}

// Parses files and keeps the warnings that this raises. The capture is a member, so it is already
// active when the constructor body calls `parse`, and it goes on recording for as long as the
// object lives.
struct Normalised {
  mutable base::log::ScopedCapture capture{base::log::Level::Warn};
  EnvConfigSections sections;

  Normalised(std::vector<File> files, std::string selected = "default") {
    auto parsed = EnvConfigSections::parse(std::move(files), std::move(selected));
    EXPECT_TRUE(parsed.has_value());
    // After a failed parse the sections stay default-constructed, and the failure is reported by
    // the expectation above.
    if (parsed) sections = std::move(*parsed);
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : capture.sink().events()) out.push_back(e.message);
    return out;
  }
  // Null means either that the profile does not exist or that it lacks the key; a test that has to
  // tell these apart asks `sections` directly.
  const std::string* get(std::string_view profile, std::string_view key) const {
    const auto* p = sections.get_profile(profile);
    return p == nullptr ? nullptr : p->get(key);
  }
};

TEST(ProfileNormalise, DefaultProfilePrecedenceWithinAndAcrossFiles) {
  // Within one file `[profile default]` replaces `[default]` as a whole instead of merging with
  // it, so `only` is gone and not just `region` overridden.
  Normalised one({text("[default]\nregion = a\nonly = d\n[profile default]\nregion = b\n")});
  EXPECT_EQ(*one.get("default", "region"), "b");
  EXPECT_EQ(one.get("default", "only"), nullptr);
  EXPECT_EQ(one.warnings(),
            std::vector<std::string>{
                "profile `[default]` ignored because `[profile default]` was found which takes priority"});

  // Across files the profiles merge key by key: `region` comes from the later credentials file,
  // while `conf` survives from the config file.
  Normalised two(
      {text("[default]\nregion = a\nconf = 1\n"), text("[default]\nregion = c\n", Kind::Credentials)});
  EXPECT_EQ(*two.get("default", "region"), "c");
  EXPECT_EQ(*two.get("default", "conf"), "1");

  // The priority of `[profile default]` holds only inside its own file. A `[default]` in the
  // credentials file is still merged in, without a warning.
  Normalised cross({text("[profile default]\nx = 1\n"), text("[default]\ny = 2\n", Kind::Credentials)});
  EXPECT_EQ(*cross.get("default", "x"), "1");
  EXPECT_EQ(*cross.get("default", "y"), "2");
  EXPECT_TRUE(cross.warnings().empty());
}

TEST(ProfileNormalise, HeadersByFileKind) {
  struct Case {
    std::string header;
    Kind kind;
    std::string profile;  // the profile it makes, or empty when it is dropped
    std::string warning;
  };
  // The same header can mean different things by file kind. `[foo]` needs a prefix in the config
  // file but not in the credentials file, and `[profile]` alone is a missing prefix in the first
  // and a profile of that name in the second. Blanks around the header text are trimmed, and any
  // run of spaces or tabs may follow the prefix, but a name with a space or `$` in it is refused.
  const Case cases[] = {
      {"[profile foo]", Kind::Credentials, "",
       "profile `foo` ignored because credential profiles must NOT begin with `profile`"},
      {"[sso-session s]", Kind::Credentials, "",
       "section [sso-session s] ignored; config must be in the KLT config file rather than the credentials "
       "file"},
      {"[foo]", Kind::Config, "",
       "profile [foo] ignored; sections in the KLT config file (other than [default]) must have a prefix "
       "i.e. "
       "[profile my-profile]"},
      {"[foo]", Kind::Credentials, "foo", ""},
      {"[profile  foo]", Kind::Config, "foo", ""},
      {"[ profile foo ]", Kind::Config, "foo", ""},
      {"[profile\tfoo]", Kind::Config, "foo", ""},
      {"[profile my profile]", Kind::Config, "",
       "section [profile my profile] ignored; `my profile` is not a valid identifier"},
      {"[profile]", Kind::Config, "",
       "profile [profile] ignored; sections in the KLT config file (other than [default]) must have a prefix "
       "i.e. "
       "[profile my-profile]"},
      {"[profile]", Kind::Credentials, "profile", ""},
      {"[my$name]", Kind::Credentials, "",
       "profile [my$name] ignored because `my$name` is not a valid identifier"},
  };
  for (const auto& c : cases) {
    Normalised n({text(c.header + "\nk = v\n", c.kind)});
    // A dropped section must leave no profile at all and exactly one warning that says why.
    if (c.profile.empty()) {
      EXPECT_EQ(n.sections.profile_count(), 0u) << c.header;
      EXPECT_EQ(n.warnings(), std::vector<std::string>{c.warning}) << c.header;
    } else {
      EXPECT_NE(n.get(c.profile, "k"), nullptr) << c.header;
      EXPECT_TRUE(n.warnings().empty()) << c.header;
    }
  }
  // An empty name is accepted in a credentials file. It is checked apart from the table, where an
  // empty `profile` stands for a dropped section.
  Normalised empty({text("[]\n", Kind::Credentials)});
  ASSERT_NE(empty.sections.get_profile(""), nullptr);
  EXPECT_TRUE(empty.sections.get_profile("")->is_empty());
}

TEST(ProfileNormalise, PropertiesSsoSessionsAndServicesSections) {
  // The input mixes good and bad entries to show that a bad one is dropped alone: `bad$` and the
  // key with accented letters go, while `ok` beside them stays. Prefixes are matched with their
  // case, so `[SSO-SESSION s1]` adds nothing to the session `s1` and lands among the other
  // sections under its own spelling.
  Normalised n(
      {text("[profile p]\nok = 1\nbad$ = 2\n\xC3\xA9t\xC3\xA9 = 3\n"
            "[sso-session s1]\nstart = u\n[SSO-SESSION s1]\nx =\n  a = b\n"
            "[services dev]\ns3 =\n  endpoint_url = x\n  k = a = b \n"
            "ec2 = first\n  endpoint_url = y\n"
            "empty =\n"
            "[PROFILE foo]\nsingle = line\n")});
  EXPECT_EQ(*n.get("p", "OK"), "1");
  EXPECT_EQ(n.get("p", "bad$"), nullptr);
  ASSERT_NE(n.sections.sso_session("s1"), nullptr);
  EXPECT_EQ(*n.sections.sso_session("s1")->get("start"), "u");
  using Key = klt_runtime::env_config::property::PropertiesKey;
  // Other sections keep only sub-properties, split at the first `=`, so `k = a = b` gives `a = b`.
  // That makes two for `s3`, one for `ec2` and one for `x`, four in all. In `ec2` the text `first`
  // has no `=` and is skipped with a warning, but the line after it is still read. The key `empty`
  // adds nothing and raises no warning.
  const auto& other = n.sections.other_sections();
  EXPECT_EQ(*other.get(Key{"services", "dev", "s3", "endpoint_url"}), "x");
  EXPECT_EQ(*other.get(Key{"services", "dev", "s3", "k"}), "a = b");
  EXPECT_EQ(*other.get(Key{"services", "dev", "ec2", "endpoint_url"}), "y");
  EXPECT_EQ(*other.get(Key{"SSO-SESSION", "s1", "x", "a"}), "b");
  EXPECT_EQ(other.size(), 4u);
  auto w = n.warnings();
  // The order in which the warnings are raised is not part of the check.
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w,
            (std::vector<std::string>{"`first` ignored because it is not a valid sub-property",
                                      "`line` ignored because it is not a valid sub-property",
                                      "key ignored because `bad$` was not a valid identifier",
                                      "key ignored because `\xC3\xA9t\xC3\xA9` was not a valid identifier"}));
  for (const auto& e : n.capture.sink().events()) {
    // The event carries the profile name as plain text but the key in quoted debug form.
    if (e.message.starts_with("key ignored because `bad$`")) {
      EXPECT_EQ(*e.field("profile"), "p");
      EXPECT_EQ(*e.field("key"), "\"bad$\"");
    }
  }
}

TEST(ProfileSections, ParseStopsAtTheFirstBadFileAndGetIgnoresCase) {
  // One bad file fails the whole parse even though the file before it was good, and the error
  // names the path and the line within the bad file.
  auto bad = EnvConfigSections::parse(
      {text("[default]\nk = v\n"), File{Kind::Credentials, "creds", "[default]\nx\n"}}, "default");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().location().path, "creds");
  EXPECT_EQ(bad.error().location().line_number, 2u);

  // Profile names keep their case, so `Dev` and `dev` are two profiles, while property keys are
  // found in any case.
  auto work =
      EnvConfigSections::parse({text("[profile Dev]\nRegion = r\n[profile dev]\nregion = s\n")}, "Dev");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(*work->get("REGION"), "r");
  // Selecting a profile that doesn't exist is not an error; lookups simply find nothing.
  work->set_selected_profile("work");
  EXPECT_EQ(work->get("region"), nullptr);
  EXPECT_EQ(EnvConfigSections().get("region"), nullptr);
  EXPECT_EQ(EnvConfigSections().selected_profile(), "default");
}

// Keeps only events from the file loader and the home directory lookup, so that events from other
// targets cannot upset an exact comparison of the lines.
std::vector<std::string> lines_of(const base::log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.target.starts_with("klt_runtime::env_config::source") || e.target == "klt_runtime::fs_util") {
      out.push_back(e.line());
    }
  }
  return out;
}

TEST(ProfileFiles, ANormalLoadLogsItsStepsInOrder) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const Env env = Env::from_pairs({{"HOME", "/home/u"}});
  const Fs fs = Fs::from_pairs({{"/home/u/.klt/config", "[default]\nregion = r\n"},
                                {"/home/u/.klt/credentials", "[default]\nk = v\n"}});
  auto loaded = klt_runtime::env_config::source::load(env, fs, EnvConfigFiles{});
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->selected_profile, "default");
  ASSERT_EQ(loaded->files.size(), 2u);
  EXPECT_EQ(loaded->files[1].path, "/home/u/.klt/credentials");
  // The home directory is looked up once, then each file goes through substitution, expansion and
  // loading, the config file first. The sizes are byte counts: `[default]` and its newline make
  // 10, and `region = r` with its newline 11, which gives 21.
  EXPECT_EQ(
      lines_of(capture.sink()),
      (std::vector<std::string>{
          "DEBUG klt_runtime::fs_util: loaded home directory src=\"HOME\"",
          "DEBUG klt_runtime::env_config::source: performing home directory substitution home=\"/home/u\" "
          "path=\"~/.klt/config\"",
          "DEBUG klt_runtime::env_config::source: home directory expanded before=\"~/.klt/config\" "
          "after=\"/home/u/.klt/config\"",
          "DEBUG klt_runtime::env_config::source: config file loaded path=Some(\"/home/u/.klt/config\") "
          "size=21",
          "DEBUG klt_runtime::env_config::source: performing home directory substitution home=\"/home/u\" "
          "path=\"~/.klt/credentials\"",
          "DEBUG klt_runtime::env_config::source: home directory expanded before=\"~/.klt/credentials\" "
          "after=\"/home/u/.klt/credentials\"",
          "DEBUG klt_runtime::env_config::source: config file loaded path=Some(\"/home/u/.klt/credentials\") "
          "size=16",
      }));
}

TEST(ProfileFiles, HomeExpansion) {
  struct Case {
    std::string path;
    std::optional<std::string> home;
    std::string out;
  };
  // Only a `~` that is the whole first component is replaced, so `~user/x` and `./~/x` stay as
  // they are. An expanded path is rebuilt from its components, which drops doubled slashes, `.`
  // and a trailing slash: `~//a/./b/` becomes `/h/a/b`. An unset home leaves the path alone, but
  // an empty one counts as set and gives a relative path.
  const Case cases[] = {
      {"~/.klt/config", "/home/u", "/home/u/.klt/config"},
      {"~/.klt/config", "/home/u/", "/home/u/.klt/config"},
      {"~/.klt/config", "", ".klt/config"},
      {"~/.klt/config", std::nullopt, "~/.klt/config"},
      {"~//a/./b/", "/h", "/h/a/b"},
      {"~user/x", "/h", "~user/x"},
      {"/abs/~/x", "/h", "/abs/~/x"},
      {"", "/h", ""},
      {"./~/x", "/h", "./~/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(klt_runtime::env_config::source::expand_home(c.path, true, c.home), c.out) << c.path;
  }
}

TEST(ProfileFiles, MissingUnreadableAndExplicitFiles) {
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    std::vector<std::string> messages;  // the warnings
  };
  // A missing file is silent at the default path and gives a warning when `KLT_CONFIG_FILE` points
  // elsewhere. Setting the variable to the default path itself gives no warning. Without a home
  // directory, an override starting with `~` gives two warnings, one for the expansion and one for
  // the missing file.
  const Case cases[] = {
      {{{"HOME", "/h"}}, {}},
      {{}, {}},
      {{{"HOME", "/h"}, {"KLT_CONFIG_FILE", "/elsewhere"}},
       {"config file overridden via environment variable not found"}},
      {{{"HOME", "/h"}, {"KLT_CONFIG_FILE", "~/.klt/config"}}, {}},
      {{{"KLT_CONFIG_FILE", "~/x"}},
       {"home directory expansion was requested (via `~` character) for the profile config file path, but no "
        "home "
        "directory could be determined",
        "config file overridden via environment variable not found"}},
      {{{"HOME", "/h"}, {"KLT_CONFIG_FILE", "/bad-utf8"}},
       {"config file did not contain utf-8 encoded data"}},
  };
  // The byte 0xFF can never occur in UTF-8, so this file exists but cannot be decoded.
  const Fs fs = Fs::from_pairs({{"/bad-utf8", "[default]\n\xFF"}});
  for (const auto& c : cases) {
    base::log::ScopedCapture capture(base::log::Level::Warn);
    auto loaded = klt_runtime::env_config::source::load(
        Env::from_map(c.vars), fs, EnvConfigFiles::of({EnvConfigFile::standard(Kind::Config)}));
    ASSERT_TRUE(loaded.has_value());
    // In each of these cases the load succeeds and the file still has its entry, with empty
    // contents.
    EXPECT_EQ(loaded->files.at(0).contents, "");
    std::vector<std::string> got;
    for (const auto& e : capture.sink().events()) got.push_back(e.message);
    EXPECT_EQ(got, c.messages) << base::debug(c.vars);
  }

  // A path set in code is stricter than one from the environment: if the file is missing, the load
  // fails, and the error keeps the underlying cause as its source.
  auto explicit_missing = klt_runtime::env_config::source::load(
      Env::from_pairs({}), fs,
      EnvConfigFiles::of({EnvConfigFile::contents(Kind::Config, "[default]\n"),
                          EnvConfigFile::path(Kind::Credentials, "/nope")}));
  ASSERT_FALSE(explicit_missing.has_value());
  EXPECT_EQ(explicit_missing.error().display(), "could not read file `/nope`");
  ASSERT_NE(explicit_missing.error().source(), nullptr);

  // The debug text must not reveal contents that were handed in directly.
  EXPECT_EQ(base::debug(EnvConfigFile::contents(Kind::Config, "secret")),
            "FileContents { kind: Config, contents: \"** redacted **\" }");
  EXPECT_EQ(base::debug(EnvConfigFile::standard(Kind::Credentials)), "Default(Credentials)");

  // A variable that is set but empty counts as a choice, so the selected profile is the empty name
  // and not `default`.
  auto profile = klt_runtime::env_config::source::load(Env::from_pairs({{"KLT_PROFILE", ""}}), fs,
                                                       EnvConfigFiles::of({}));
  EXPECT_EQ(profile->selected_profile, "");
}

TEST(LayeredLookup, OrderSourcesAndTraceEvents) {
  // The profile `dev` names its services section through `services = svc`. The service id `Foo
  // Bar` is then looked up as `foo-bar` in that section and as the suffix `_FOO_BAR` on the
  // environment variable.
  auto sections = EnvConfigSections::parse({text("[profile dev]\nendpoint_url = prof\nservices = "
                                                 "svc\n[services svc]\nfoo-bar =\n  endpoint_url = sect\n")},
                                           "dev");
  ASSERT_TRUE(sections.has_value());
  const auto value = EnvConfigValue().env("KLT_ENDPOINT_URL").profile("endpoint_url").service_id("Foo Bar");
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    std::string value;
    std::string source;
  };
  // The environment goes before the profile, and within each the service-specific entry goes
  // before the global one. So the global variable `g` beats the service's own `sect`. A variable
  // set to an empty string still counts as found and hides the ones after it.
  const Case cases[] = {
      {{{"KLT_ENDPOINT_URL_FOO_BAR", ""}, {"KLT_ENDPOINT_URL", "g"}},
       "",
       "service-specific (`Foo Bar`) environment variable key: `KLT_ENDPOINT_URL_FOO_BAR`"},
      {{{"KLT_ENDPOINT_URL", "g"}}, "g", "global environment variable key: `KLT_ENDPOINT_URL`"},
      {{}, "sect", "service-specific (`Foo Bar`) profile (`dev`) key: `endpoint_url`"},
  };
  for (const auto& c : cases) {
    auto found = value.load(Env::from_map(c.vars), &*sections);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, c.value);
    EXPECT_EQ(base::display(found->second), c.source);
  }
  // Without a service id the services section is not consulted, so the profile's own
  // `endpoint_url` is the result.
  auto global =
      EnvConfigValue().env("KLT_ENDPOINT_URL").profile("endpoint_url").load(Env::from_pairs({}), &*sections);
  EXPECT_EQ(global->first, "prof");
  EXPECT_EQ(base::display(global->second), "global profile (`dev`) key: `endpoint_url`");
  EXPECT_EQ(global->second.origin(),
            klt_types::origin::Origin::profile_file(klt_types::origin::OriginKind::Shared));

  base::log::ScopedCapture capture(base::log::Level::Trace);
  (void)value.load(Env::from_pairs({{"KLT_ENDPOINT_URL", "g"}}), &*sections);
  std::vector<std::string> got;
  for (const auto& e : capture.sink().events()) {
    if (e.target == "klt_runtime::env_config") got.push_back(e.message);
  }
  // Both the environment and the profile are searched and traced, although the environment value
  // wins. Each line names the scope that matched, here global for the variable and service for the
  // profile.
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "(global env) KLT_ENDPOINT_URL = (\"g\", EnvConfigSource { key: \"KLT_ENDPOINT_URL\", location: "
          "Environment, scope: Global })",
          "(service profile) endpoint_url = (\"sect\", EnvConfigSource { key: \"endpoint_url\", location: "
          "Profile { name: \"dev\" }, scope: Service { service_id: \"Foo Bar\" } })"}));
  // Clears the events of the lookup above, so the emptiness check covers only a lookup that has no
  // names to search for and must trace nothing.
  capture.sink().clear();
  EXPECT_FALSE(EnvConfigValue().load(Env::from_pairs({}), &*sections).has_value());
  EXPECT_TRUE(capture.sink().events().empty());
  // A tab in the service id is kept in the variable name while the letters are uppercased. Null
  // sections are allowed and leave just the environment to search.
  EXPECT_FALSE(EnvConfigValue()
                   .env("KLT_X")
                   .service_id("a\tb")
                   .load(Env::from_pairs({{"KLT_X_A\tB", "t"}}), nullptr)
                   ->first.empty());
}

// Keeps the rejected text, so that the message can show exactly what was read.
struct BoolError {
  std::string text;
  std::string display() const { return text + " is not a valid boolean"; }
  void debug_fmt(base::Formatter& f) const { f.debug_str(text); }
};

TEST(LayeredLookup, ValidateNamesThePlaceOfABadText) {
  const std::function<base::Result<bool, BoolError>(std::string_view)> parse_bool =
      [](std::string_view t) -> base::Result<bool, BoolError> {
    if (t == "true") return true;
    if (t == "false") return false;
    return base::err(BoolError{std::string(t)});
  };
  const auto value = EnvConfigValue().env("KLT_USE_FIPS_ENDPOINT").profile("use_fips_endpoint");
  // An empty variable reaches the parser instead of being treated as unset. The rejected text is
  // empty, so the message starts with a space, and the source of the value is added at the end.
  auto empty = value.validate(Env::from_pairs({{"KLT_USE_FIPS_ENDPOINT", ""}}), nullptr, parse_bool);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(),
            " is not a valid boolean. source: global environment variable key: `KLT_USE_FIPS_ENDPOINT`");
  // When nothing is set there is no text to reject, so the call succeeds with no value and a
  // default `Origin`.
  auto unset = value.validate_and_return_origin(Env::from_pairs({}), nullptr, parse_bool);
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->first.has_value());
  EXPECT_EQ(unset->second, klt_types::origin::Origin());
}

}  // namespace
