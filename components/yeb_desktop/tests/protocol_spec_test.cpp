/*
 * Exercises the spec scheme against local HTTPS hosts: parsing and merging the sources'
 * index.json, fetching a spec file from the source that lists it, and the cookie exchange that
 * opens the internal source. The fixtures build on one another: SpecHosts supplies client, runtime
 * and service, SignedCookies adds the internal source with its signer and sign-on host, and
 * ProductSpecConfig adds a stored token that decides whether the internal source is asked. Request
 * counts on the hosts show what was cached or skipped, so a test that needs a fresh fetch builds a
 * new service or clears the cache.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "fake_spec_host/fake_spec_host.h"
#include "torvo_test_harness/scoped_env.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"
#include "yeb_desktop/protocol/spec.h"
#include "yeb_https/halfpost.h"
#include "yeb_https/shared_client.h"

namespace {

using namespace yeb_desktop::protocol;
using fake_spec_host::Reply;
using fake_spec_host::Request;
using spec::AuthType;
using spec::SpecIndex;

// The index comes as an object with both keys or as an array of exactly two lists. Unknown keys
// are skipped, even when repeated, but a repeated known key, a non-string entry or a missing
// closing brace fails the whole parse.
TEST(SpecIndexParse, FormsAndFaults) {
  struct Case {
    const char* json;
    std::optional<SpecIndex> index;
  };
  const Case cases[] = {
      {R"({"completions":["a","b"],"diffVersionedCompletions":["c"]})", SpecIndex{{"a", "b"}, {"c"}}},
      {R"([["a"],[]])", SpecIndex{{"a"}, {}}},
      {R"({"extra":{"deep":[1,{"x":null}]},"completions":[],"diffVersionedCompletions":[]})", SpecIndex{}},
      {R"({"extra":1,"extra":2,"completions":[],"diffVersionedCompletions":[]})", SpecIndex{}},
      {R"({"completions":["a"]})", std::nullopt},
      {R"({"completions":["a"],"completions":["b"],"diffVersionedCompletions":[]})", std::nullopt},
      {R"({"completions":["a",1],"diffVersionedCompletions":[]})", std::nullopt},
      {R"({"completions":"a","diffVersionedCompletions":[]})", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"([["a"],[],[]])", std::nullopt},
      {R"("index")", std::nullopt},
      {R"({"completions":[],"diffVersionedCompletions":[])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = spec::parse_spec_index(c.json);
    if (c.index) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.index) << c.json;
    } else {
      EXPECT_FALSE(r) << c.json;
    }
  }
  std::string deep(100, '[');
  EXPECT_FALSE(spec::parse_spec_index(R"({"x":)" + deep)) << "deep nesting";
  // Serialising keeps the given order; sorting belongs to the merge, so hosts in these tests can
  // serve unsorted lists.
  EXPECT_EQ(spec::to_json({{"b", "a"}, {}}), R"({"completions":["b","a"],"diffVersionedCompletions":[]})");
}

std::string index_json(std::vector<std::string> completions, std::vector<std::string> diff = {}) {
  return spec::to_json({std::move(completions), std::move(diff)});
}

// Two completion-spec sources, a cookie signer and a sign-on host, all local, with clients that
// trust them through the custom-certificate variable.
class SpecHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep this order: the variable needs the authority's CA file, and the client is built with
    // the variable already set. It stays set until TearDown because test bodies build Fetchers
    // later.
    authority_ = std::make_unique<fake_spec_host::Authority>(dir_.path());
    ::setenv("Y_CUSTOM_CERT", authority_->ca_file().c_str(), 1);
    auto c = yeb_https::shared_client::build_client({.io_timeout = base::Duration::from_secs(30)});
    ASSERT_TRUE(c);
    client_ = *c;
  }
  void TearDown() override { ::unsetenv("Y_CUSTOM_CERT"); }

  std::unique_ptr<fake_spec_host::Host> host(fake_spec_host::Host::Handler h) {
    return std::make_unique<fake_spec_host::Host>(*authority_, std::move(h));
  }

  // A service over the given sources; the internal one is used when `start_url` is the internal one.
  spec::SpecService service(std::vector<spec::Cdn> cdns, std::optional<std::string> start_url = std::nullopt,
                            std::optional<yeb_https::halfpost::Fetcher> fetcher = std::nullopt) {
    spec::SpecConfig c;
    c.cdns = std::move(cdns);
    c.internal_start_url = "https://start.internal.example/start";
    // The outer optional is empty when there is no token; the inner one is the token's start URL,
    // which may itself be absent. The coroutine reads its captured start_url when it runs, so the
    // callable must outlive the task.
    c.token_start_url = [start_url]() -> base::Task<spec::StartUrlLoad> {
      if (!start_url) co_return std::optional<std::optional<std::string>>();
      co_return std::optional<std::optional<std::string>>(start_url);
    };
    c.public_client = [client = client_] { return client; };
    if (fetcher) c.halfpost = [f = *fetcher](const std::string& url) { return f.request(url); };
    c.total_timeout = timeout_;
    return spec::SpecService(std::move(c));
  }

  // The path is appended directly to the host and so must begin with a slash. The result is
  // returned unopened, because a failed spec file is an error here and not a response.
  SchemeResult get(spec::SpecService& s, const std::string& path) {
    // Named first: g++ 12 mishandles a braced request passed straight into the coroutine.
    SchemeRequest request{"GET", "spec://localhost" + path, {}, {}};
    return base::block_on(*rt_, s.handle(std::move(request)));
  }

  // Declared before authority_, which is built on its path, so that it is destroyed after it.
  torvo_test_harness::TempDir dir_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  std::unique_ptr<fake_spec_host::Authority> authority_;
  std::optional<yeb_https::Client> client_;
  // Copied into the config by service(), so a test that wants another bound must set it before
  // building the service.
  base::Duration timeout_ = base::Duration::from_secs(60);
};

// The lists {git, b, a} and {a, c, git} merge into a sorted union without duplicates: a, b, c,
// git. The second host uses the array form, so both forms meet in one merge. Two requests with one
// fetch per host show the result is cached.
TEST_F(SpecHosts, MergedIndexFromBothSourcesFetchedOnce) {
  auto first = host([](const Request& r) {
    return r.path() == "/index.json" ? Reply::ok(index_json({"git", "b", "a"}, {"x"}))
                                     : Reply::status_only(404);
  });
  auto second = host([](const Request& r) {
    return r.path() == "/index.json" ? Reply::ok(R"([["a","c","git"],["x","y"]])") : Reply::status_only(404);
  });
  auto s = service({{first->origin(), AuthType::Public}, {second->origin(), AuthType::Public}});
  for (int i = 0; i < 2; ++i) {
    auto r = get(s, "/index.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(*r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->body, R"({"completions":["a","b","c","git"],"diffVersionedCompletions":["x","y"]})");
  }
  EXPECT_EQ(first->request_count(), 1u);
  EXPECT_EQ(second->request_count(), 1u);

  base::block_on(*rt_, s.clear_index_cache());
  ASSERT_TRUE(get(s, "/index.json"));
  EXPECT_EQ(first->request_count(), 2u);
}

TEST_F(SpecHosts, FailedSourcesAreLeftOutAndLogged) {
  auto ok = host([](const Request&) { return Reply::ok(index_json({"b", "a"})); });
  struct Case {
    const char* what;
    Reply reply;
    const char* event;
  };
  // The redirect case relies on nothing listening on port 1. The 304 does not count as a failed
  // fetch, so the parser is what rejects it, hence its different message.
  const Case cases[] = {
      {"404", Reply::status_only(404), "Failed to fetch spec index"},
      {"503", Reply::status_only(503), "Failed to fetch spec index"},
      {"no diff list", Reply::ok(R"({"completions":["z"]})"), "Failed to parse spec index"},
      {"a redirect to nowhere", Reply::redirect("https://127.0.0.1:1/index.json"),
       "Failed to fetch spec index"},
      {"304", Reply::status_only(304), "Failed to parse spec index"},
  };
  for (const auto& c : cases) {
    auto bad = host([reply = c.reply](const Request&) { return reply; });
    base::log::ScopedCapture capture;
    auto s = service({{bad->origin(), AuthType::Public}, {ok->origin(), AuthType::Public}});
    for (int i = 0; i < 2; ++i) {
      auto r = get(s, "/index.json");
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->body, R"({"completions":["a","b"],"diffVersionedCompletions":[]})") << c.what;
    }
    // Two messages differ in the case of their first letter. The capitalised one comes from
    // filling the cache and appears once, since a failure is cached too; the lower-case one comes
    // from merging and appears for both requests.
    int fill = 0, merge = 0;
    for (const auto& e : capture.sink().events()) {
      fill += e.message == c.event;
      merge += e.message == "failed to fetch spec index";
    }
    EXPECT_EQ(fill, 1) << c.what;
    EXPECT_EQ(merge, 2) << c.what;
  }
  // Both failing: still an index, with two empty lists.
  auto gone = host([](const Request&) { return Reply::status_only(500); });
  auto s = service({{gone->origin(), AuthType::Public}, {gone->origin(), AuthType::Public}});
  EXPECT_EQ(get(s, "/index.json")->body, R"({"completions":[],"diffVersionedCompletions":[]})");
}

TEST_F(SpecHosts, SpecFilesComeFromTheSourceThatListsThem) {
  auto first = host([](const Request& r) {
    if (r.path() == "/index.json") return Reply::ok(index_json({"git"}));
    if (r.path() == "/plain.js") return Reply::ok("plain", "text/plain");
    if (r.path() == "/bare.js") return Reply::ok("bare", "");
    if (r.path() == "/missing.js") return Reply::status_only(404);
    if (r.path() == "/broken.js") return Reply::status_only(500);
    return Reply::ok("first:" + r.path(), "application/javascript");
  });
  auto second = host([](const Request& r) {
    if (r.path() == "/index.json") return Reply::ok(index_json({"aws", "tools/lint"}, {"git", "only-diff"}));
    return Reply::ok("second:" + r.path(), "application/javascript");
  });
  auto s = service({{first->origin(), AuthType::Public}, {second->origin(), AuthType::Public}});
  struct Case {
    const char* path;
    std::optional<std::string> body;
    std::string type = "application/javascript";
  };
  // The source is found by looking up the path, with or without .js, in the completions lists;
  // tools/lint shows that names may contain a slash. only-diff is listed just as a diff-versioned
  // name, which does not count, and an unlisted name goes to the first source. Anything but the
  // exact path /index.json is treated as a file, so /INDEX.JSON reaches the first host.
  const Case cases[] = {
      {"/git.js", "first:/git.js"},
      {"/aws.js", "second:/aws.js"},
      {"/aws", "second:/aws"},
      {"/tools/lint.js", "second:/tools/lint.js"},
      {"/only-diff.js", "first:/only-diff.js"},
      {"/index.json/", "first:/index.json/"},
      {"/INDEX.JSON", "first:/INDEX.JSON"},
      {"/plain.js", "plain", "text/plain"},
      {"/bare.js", "bare", "application/javascript"},
      {"/missing.js", std::nullopt},
      {"/broken.js", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = get(s, c.path);
    // An upstream 404 or 500 for a file becomes an error result whose text contains the path,
    // unlike an index failure, which is absorbed into the merged answer.
    if (!c.body) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_NE(r.error().display().find(c.path), std::string::npos) << r.error().display();
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error().display();
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->body, *c.body) << c.path;
    EXPECT_EQ(*r->header("Content-Type"), c.type) << c.path;
  }
  EXPECT_EQ(get(s, "/missing.js").error().display().find("HTTP status client error (404"), 0u);
}

// Having no client is answered with a 404 response for index and file alike, not with an error
// result.
TEST_F(SpecHosts, WithoutASharedClientEverythingIsNotFound) {
  spec::SpecConfig c;
  c.cdns = {{"https://127.0.0.1:1", AuthType::Public}};
  c.public_client = [] { return std::optional<yeb_https::Client>(); };
  spec::SpecService s(std::move(c));
  for (const char* path : {"/index.json", "/git.js"}) {
    auto r = get(s, path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "Not Found");
  }
}

TEST_F(SpecHosts, AHungSourceAnswersWithinTheTimeOut) {
  // Only the hung host, so nothing else has to finish inside the short bound.
  timeout_ = base::Duration::from_millis(300);
  auto hung = host([](const Request&) { return Reply::held(); });
  auto s = service({{hung->origin(), AuthType::Public}});
  auto r = get(s, "/index.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"completions":[],"diffVersionedCompletions":[]})");
  // The failure is kept and the lock is free: the next request neither waits nor asks again.
  EXPECT_TRUE(get(s, "/index.json"));
  // Zero is allowed because the 300 ms may run out before the request reaches the host.
  EXPECT_LE(hung->request_count(), 1u);

  // The index absorbs a time-out as empty lists, but a file has no such substitute, so here it
  // surfaces as an error. With no names listed, the request goes to the first source.
  auto file = get(s, "/git.js");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().display().find("timed out"), std::string::npos) << file.error().display();
}

// The internal source: refuses without the signed cookies; the signer sends the browser to the
// sign-on host when it lacks the sign-on cookie, and otherwise back to the target with the signed
// values in the query.
class SignedCookies : public SpecHosts {
 protected:
  void SetUp() override {
    // Must run first: host() needs the authority created there.
    SpecHosts::SetUp();
    internal_ = host([](const Request& r) {
      if (r.cookie("Nimbrel-Signature") != "S" || r.cookie("Nimbrel-Policy") != "P")
        return Reply::status_only(403);
      if (r.path() == "/index.json") return Reply::ok(index_json({"internal-tool"}));
      return Reply::ok("internal:" + r.path(), "application/javascript");
    });
    sign_on_ = host([this](const Request& r) {
      return Reply::redirect("https://localhost:" + std::to_string(signer_->port()) + "/sign?" +
                             r.target.substr(r.target.find('?') + 1) + "&signed-on=1");
    });
    // For a target X the trip is /sign?encodedTargetUrl=X, then /login?encodedTargetUrl=X, then
    // /sign?encodedTargetUrl=X&signed-on=1, and finally the Location that carries the signed
    // values. Without the hp-sso cookie it stops at once with 401.
    signer_ = host([this](const Request& r) {
      if (!r.cookie("hp-sso")) return Reply::status_only(401);
      if (r.target.find("signed-on=1") == std::string::npos) {
        return Reply::redirect("https://localhost:" + std::to_string(sign_on_->port()) + "/login?" +
                               r.target.substr(r.target.find('?') + 1));
      }
      const std::string prefix = "/sign?encodedTargetUrl=";
      // The prefix is 23 characters long, so in /sign?encodedTargetUrl=X&signed-on=1 the ampersand
      // at 24 leaves a length of 1, "X". An ampersand inside the target is percent-encoded and
      // cannot end it early, and the value stays encoded.
      std::string target = r.target.substr(prefix.size(), r.target.find('&') - prefix.size());
      Reply answer = Reply::redirect(location_(target));
      // location_ and signer_status_ are read per request, so tests may change them after SetUp. A
      // status of 200 still carries the Location header.
      answer.status = signer_status_;
      return answer;
    });
    std::filesystem::create_directories(home() / ".halfpost");
  }

  // HOME must be set to a writable folder: the fixtures create and remove files below it, and
  // those files outlast a single test.
  static std::filesystem::path home() { return std::getenv("HOME"); }

  void write_cookie_file() {
    // Netscape cookie-file fields, separated by tabs: domain, subdomain flag, path, secure,
    // expiry, name, value. An expiry of 0 marks a session cookie.
    std::ofstream(home() / ".halfpost/cookie") << "localhost\tFALSE\t/\tTRUE\t0\thp-sso\ttok\n";
  }

  yeb_https::halfpost::Fetcher fetcher() {
    auto f = yeb_https::halfpost::Fetcher::build(
        {"localhost", "localhost", "https://localhost:" + std::to_string(signer_->port()) + "/sign"});
    EXPECT_TRUE(f);
    return *f;
  }

  std::string internal_url(std::string_view path) const { return internal_->origin() + std::string(path); }

  std::unique_ptr<fake_spec_host::Host> internal_, sign_on_, signer_;
  int signer_status_ = 302;
  // The signer's Location for the (form-encoded) target it was asked for.
  std::function<std::string(const std::string&)> location_ = [this](const std::string&) {
    return internal_url("/index.json?policy=P&kpid=K&exp=E&sig=S");
  };
};

// The first request is refused with 403, the fetcher goes to the signer, turns the values in the
// final Location into cookies and asks again. That makes two requests at the internal source, two
// at the signer and one at the sign-on host.
TEST_F(SignedCookies, ARefusalGetsSignedCookiesThroughTheSignOnHost) {
  write_cookie_file();
  auto f = fetcher();
  auto r = f.request(internal_url("/index.json"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200u);

  const auto seen = internal_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].cookie("Nimbrel-Policy"), "P");
  EXPECT_EQ(seen[1].cookie("Nimbrel-Key-Pair-Id"), "K");
  EXPECT_EQ(seen[1].cookie("Nimbrel-Expiration"), "E");
  EXPECT_EQ(seen[1].cookie("Nimbrel-Signature"), "S");
  EXPECT_FALSE(seen[1].cookie("hp-sso")) << "the sign-on cookie stays with the sign-on hosts";
  const auto signer_seen = signer_->requests();
  ASSERT_EQ(signer_seen.size(), 2u) << "signer, sign-on host, signer";
  EXPECT_EQ(signer_seen[0].target, "/sign?encodedTargetUrl=https%3A%2F%2F127.0.0.1%3A" +
                                       std::to_string(internal_->port()) + "%2Findex.json");
  EXPECT_EQ(sign_on_->request_count(), 1u);

  // Another file of the host: the signed cookies go out at once.
  auto again = f.request(internal_url("/other.js"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "internal:/other.js");
  EXPECT_EQ(signer_->request_count(), 2u);
}

TEST_F(SignedCookies, LocationsThatSetFewerCookies) {
  write_cookie_file();
  struct Case {
    const char* what;
    std::string location;
    std::vector<std::string> set;
  };
  const std::string target = "/index.json";
  // The internal source checks the policy and the signature alone, so two cookies are enough for a
  // 200. With policy=X&policy=P the last value must win, since the source accepts just P. The
  // relative Location is ignored in favour of the target's own query, which holds no signed
  // values, so no cookie is set.
  const Case cases[] = {
      {"some keys", "/index.json?policy=P&sig=S", {"Nimbrel-Policy", "Nimbrel-Signature"}},
      {"relative", "/index.json?policy=P&kpid=K&exp=E&sig=S", {}},
      {"repeated key",
       "/index.json?policy=X&policy=P&kpid=K&exp=E&sig=S",
       {"Nimbrel-Policy", "Nimbrel-Key-Pair-Id", "Nimbrel-Expiration", "Nimbrel-Signature"}},
  };
  for (const auto& c : cases) {
    const bool absolute = std::string_view(c.what) != "relative";
    // Holds references to this iteration's variables, so it is valid until the iteration ends; the
    // next one replaces it.
    location_ = [&](const std::string&) { return absolute ? internal_url(c.location) : c.location; };
    // A relative Location would be followed on the signer's own host: sent with a 200 instead.
    signer_status_ = absolute ? 302 : 200;
    // A new Fetcher per case, because cookies left from an earlier case would hide the ones that
    // are missing.
    auto f = fetcher();
    auto r = f.request(internal_url(target));
    ASSERT_TRUE(r) << c.what;
    const std::string jar = f.jar().cookie_header(internal_url("/"));
    for (const char* name :
         {"Nimbrel-Policy", "Nimbrel-Key-Pair-Id", "Nimbrel-Expiration", "Nimbrel-Signature"}) {
      const bool want = std::find(c.set.begin(), c.set.end(), name) != c.set.end();
      EXPECT_EQ(jar.find(name) != std::string::npos, want) << c.what << ": " << name << " in " << jar;
    }
    // The source wants the policy and the signature.
    EXPECT_EQ(r->status, c.set.empty() ? 403u : 200u) << c.what;
  }
}

TEST_F(SignedCookies, NoCookieFileMeansNoSigner) {
  // Other tests leave this file behind in HOME, so it has to be removed first. Its absence must
  // stop the exchange before the signer is contacted.
  std::filesystem::remove(home() / ".halfpost/cookie");
  auto r = fetcher().request(internal_url("/index.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Halfpost error: no Halfpost cookie found: run `hpinit -s` to refresh the cookie");
  EXPECT_EQ(signer_->request_count(), 0u);
}

// A 404 is not taken as a refusal: it comes back unchanged and starts no signing, so the test
// needs no cookie file.
TEST_F(SignedCookies, OtherAnswersAreReturnedAsTheyCame) {
  auto plain =
      host([](const Request& r) { return r.path() == "/a" ? Reply::ok("a") : Reply::status_only(404); });
  auto f = fetcher();
  EXPECT_EQ(f.request(plain->origin() + "/a")->status, 200u);
  EXPECT_EQ(f.request(plain->origin() + "/b")->status, 404u);
  EXPECT_EQ(signer_->request_count(), 0u);
}

TEST_F(SignedCookies, TheInternalSourceOnlyForTheInternalOrganisation) {
  write_cookie_file();
  auto pub = host([](const Request& r) {
    return r.path() == "/index.json" ? Reply::ok(index_json({"git"})) : Reply::ok("public:" + r.path());
  });
  const std::vector<spec::Cdn> cdns = {{pub->origin(), AuthType::Public},
                                       {internal_->origin(), AuthType::Halfpost}};
  {
    // Runs before the matching start URL is tried, because the check below wants a request count
    // of zero.
    auto s = service(cdns, "https://start.personal.example/start", fetcher());
    EXPECT_EQ(get(s, "/index.json")->body, R"({"completions":["git"],"diffVersionedCompletions":[]})");
    EXPECT_EQ(internal_->request_count(), 0u);
  }
  // A new service is needed, as the earlier one has already cached an index without the internal
  // source.
  auto s = service(cdns, "https://start.internal.example/start", fetcher());
  EXPECT_EQ(get(s, "/index.json")->body,
            R"({"completions":["git","internal-tool"],"diffVersionedCompletions":[]})");
  auto file = get(s, "/internal-tool.js");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "internal:/internal-tool.js");

  // Signed in internally but without the cookie file: the internal source fails, with its reason.
  std::filesystem::remove(home() / ".halfpost/cookie");
  base::log::ScopedCapture capture;
  // Service and fetcher are both new: the old pair holds a cached index and signed cookies, and
  // would not need the cookie file.
  auto fresh = service(cdns, "https://start.internal.example/start", fetcher());
  EXPECT_EQ(get(fresh, "/index.json")->body, R"({"completions":["git"],"diffVersionedCompletions":[]})");
  bool logged = false;
  for (const auto& e : capture.sink().events()) {
    if (e.message == "Failed to fetch spec index" && e.field("err")) {
      logged = e.field("err")->find("no Halfpost cookie found") != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(SignedCookieValues, ComeFromACleanAbsoluteLocationOrTheTarget) {
  using yeb_https::halfpost::signed_cookies_from;
  using V = std::vector<std::pair<std::string, std::string>>;
  const std::string target = "https://specs.example/index.json?policy=T";
  struct Case {
    std::optional<std::string> location;
    std::string cookie_url;
    V values;
  };
  // Values come out in the fixed order policy, key pair, expiration, signature, whatever the
  // query's order, and cookie_url keeps scheme, host and port with the path cut to "/". Decoding
  // turns a%2Bb into "a+b", but a%2Bb+c gains a space and is dropped, as is a value with a
  // semicolon; a dropped value does not bring in the target's. A relative, missing or
  // control-character Location does switch to the target, giving policy T.
  const Case cases[] = {
      {"https://cdn.example:8443/x/y.json?sig=S&kpid=K&exp=E&policy=P#f",
       "https://cdn.example:8443/",
       {{"Nimbrel-Policy", "P"},
        {"Nimbrel-Key-Pair-Id", "K"},
        {"Nimbrel-Expiration", "E"},
        {"Nimbrel-Signature", "S"}}},
      {"https://cdn.example/?policy=a%2Bb+c", "https://cdn.example/", {}},
      {"https://cdn.example/?policy=a%2Bb&exp=1%3D",
       "https://cdn.example/",
       {{"Nimbrel-Policy", "a+b"}, {"Nimbrel-Expiration", "1="}}},
      {"https://cdn.example/?sig=a;b", "https://cdn.example/", {}},
      {"/relative?sig=S", "https://specs.example/", {{"Nimbrel-Policy", "T"}}},
      {"https://cdn.example/?sig=S\x01", "https://specs.example/", {{"Nimbrel-Policy", "T"}}},
      {std::nullopt, "https://specs.example/", {{"Nimbrel-Policy", "T"}}},
  };
  for (const auto& c : cases) {
    auto got = signed_cookies_from(target, c.location);
    EXPECT_EQ(got.cookie_url, c.cookie_url) << c.location.value_or("none");
    EXPECT_EQ(got.values, c.values) << c.location.value_or("none");
  }
  // The target is form-encoded, with a space as "+" and "&" as %26, so it stays a single query
  // value.
  EXPECT_EQ(*yeb_https::halfpost::signer_url("https://sign.example/sign", "https://a.example/b c?d=e&f"),
            "https://sign.example/sign?encodedTargetUrl=https%3A%2F%2Fa.example%2Fb+c%3Fd%3De%26f");
}

}  // namespace

namespace {

// The application's own configuration reads the stored personal-ID token, kept in the secret
// store, and asks the internal source only for the internal organisation's users.
class ProductSpecConfig : public SignedCookies {
 protected:
  void SetUp() override {
    SignedCookies::SetUp();
    std::filesystem::create_directories(home() / ".torvo/settings");
    // Points the secret store at the fake program in the source tree, whose folder is set below to
    // one in this test's temp directory, so the user's keychain is not used.
    std::ofstream(home() / ".torvo/settings/cli.json")
        << R"({"keychain.securityProgram": ")" << TORVO_SOURCE_DIR << "/tools/fake_security/security\"}";
    std::filesystem::create_directories(dir_.path() / "keychain");
    env_.set("FAKE_SECURITY_DIR", (dir_.path() / "keychain").string());
  }
  void TearDown() override {
    // HOME is shared with other tests, which would otherwise pick up this setting.
    std::filesystem::remove(home() / ".torvo/settings/cli.json");
    SignedCookies::TearDown();
  }
  void store_token(const std::optional<std::string>& start_url) {
    auto store = yeb_auth::secret_store::SecretStore::new_();
    if (!start_url) {
      // Writing the JSON text "null" stands for having no token and also overwrites one stored by
      // an earlier case.
      ASSERT_TRUE(base::block_on(*rt_, store.set(std::string(yeb_auth::artisan_id::TOKEN_KEY), "null")));
      return;
    }
    yeb_auth::artisan_id::ArtisanIdToken token{
        .access_token = yeb_auth::secret_store::Secret("access"),
        .expires_at = yeb_auth::DateTime::from_secs(base::SystemTime::now().secs() + 86400),
        .refresh_token = std::nullopt,
        .region = "us-east-1",
        .start_url = start_url,
        .oauth_flow = yeb_auth::artisan_id::OAuthFlow::DeviceCode,
        .scopes = std::nullopt,
    };
    auto json = token.to_json();
    ASSERT_TRUE(json);
    ASSERT_TRUE(base::block_on(*rt_, store.set(std::string(yeb_auth::artisan_id::TOKEN_KEY), *json)));
  }
  torvo_test_harness::ScopedEnv env_;
};

TEST_F(ProductSpecConfig, TheStoredTokenDecidesOnTheInternalSource) {
  write_cookie_file();
  auto pub = host([](const Request& r) {
    return r.path() == "/index.json" ? Reply::ok(index_json({"git"})) : Reply::ok("public:" + r.path());
  });
  struct Case {
    const char* name;
    std::optional<std::string> start_url;  // none: no token stored
    std::string index;
  } cases[] = {
      {"nobody signed in", std::nullopt, R"({"completions":["git"],"diffVersionedCompletions":[]})"},
      {"another organisation", "https://start.personal.example/start",
       R"({"completions":["git"],"diffVersionedCompletions":[]})"},
      {"the internal organisation", "https://start.internal.example/start",
       R"({"completions":["git","internal-tool"],"diffVersionedCompletions":[]})"},
  };
  for (const auto& c : cases) {
    store_token(c.start_url);
    // internal_ serves the whole loop, so each case compares with the count before it.
    const size_t asked = internal_->request_count();
    spec::SpecConfig base;
    base.cdns = {{pub->origin(), AuthType::Public}, {internal_->origin(), AuthType::Halfpost}};
    base.internal_start_url = "https://start.internal.example/start";
    base.public_client = [client = client_] { return client; };
    base.halfpost = [f = fetcher()](const std::string& url) { return f.request(url); };
    // base has no token_start_url of its own; product_config() supplies the one that reads the
    // stored token, which is why store_token() alone changes the outcome.
    spec::SpecService s(spec::product_config(std::move(base)));
    EXPECT_EQ(get(s, "/index.json")->body, c.index) << c.name;
    EXPECT_EQ(internal_->request_count() > asked, c.index.find("internal-tool") != std::string::npos)
        << c.name;
  }
}

// The service the spec scheme answers from applies the same rule to whatever sources it was given.
TEST_F(ProductSpecConfig, TheSchemesServiceAsksTheInternalSourceForItsUsers) {
  write_cookie_file();
  auto pub = host([](const Request& r) {
    return r.path() == "/index.json" ? Reply::ok(index_json({"git"})) : Reply::ok("public:" + r.path());
  });
  store_token("https://start.internal.example/start");
  spec::SpecConfig base;
  base.cdns = {{pub->origin(), AuthType::Public}, {internal_->origin(), AuthType::Halfpost}};
  base.internal_start_url = "https://start.internal.example/start";
  base.public_client = [client = client_] { return client; };
  base.halfpost = [f = fetcher()](const std::string& url) { return f.request(url); };
  // Sets up the shared service that service() returns, so it has to come before that call; the
  // token is already stored by then.
  spec::configure(std::move(base));
  EXPECT_EQ(get(spec::service(), "/index.json")->body,
            R"({"completions":["git","internal-tool"],"diffVersionedCompletions":[]})");
  EXPECT_GT(internal_->request_count(), 0u);
}

}  // namespace
