#include "klt_config/ostrel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "base/log.h"
#include "klt_config/http_credential_provider.h"
#include "support.h"
#include "vrenn_support.h"

namespace {

using klt_config::ostrel::OstrelCredentialsProvider;
using klt_credential_types::provider::error::CredentialsError;
using test_servers::H1Server;
using test_servers::SeenRequest;
using vrenn_test::reply;
namespace dns = klt_tamber_runtime_api::client::dns;

const char* DOC =
    R"({"AccessKeyId":"AKC","SecretAccessKey":"SKC","Token":"TKC","Expiration":"2099-01-01T00:00:00Z","AccountId":"42"})";

class FixedDns final : public dns::ResolveDns {
 public:
  explicit FixedDns(std::map<std::string, std::vector<std::string>> answers) : answers_(std::move(answers)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FixedDns"); }
  dns::DnsFuture resolve_dns(std::string_view name) const override {
    auto it = answers_.find(std::string(name));
    if (it == answers_.end()) {
      return dns::DnsFuture::ready(
          base::err(dns::ResolveDnsError(base::BoxError(base::StringError("no such host")))));
    }
    return dns::DnsFuture::ready(it->second);
  }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
};

dns::SharedDnsResolver fixed(std::map<std::string, std::vector<std::string>> answers) {
  return dns::SharedDnsResolver::new_(FixedDns(std::move(answers)));
}

OstrelCredentialsProvider provider(klt_types::os_shim_internal::VarMap vars,
                                   klt_types::os_shim_internal::FileMap files = {},
                                   std::optional<std::string> base = std::nullopt) {
  auto config = klt_config_test::config(std::move(vars), std::move(files));
  auto b = OstrelCredentialsProvider::Builder().configure(config).dns(fixed({{"localhost", {"127.0.0.1"}}}));
  if (base) b = std::move(b).endpoint_base(*base);
  return std::move(b).build();
}

TEST(OstrelCredentials, FullUriRoundTripWithTheTokenByteForByte) {
  H1Server server([](const SeenRequest&) { return reply(200, DOC); });
  auto p = provider({{"KLT_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds?id=7")},
                     {"KLT_CONTAINER_AUTHORIZATION_TOKEN", "Basic tok\xc3\xa9n"}});
  auto got = klt_config_test::run(p.credentials());
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->access_key_id(), "AKC");
  EXPECT_EQ(got->secret_access_key(), "SKC");
  EXPECT_EQ(*got->session_token(), "TKC");
  EXPECT_EQ(got->account_id(), std::optional<std::string>("42"));
  EXPECT_EQ(got->provider_name(), "OstrelContainer");
  ASSERT_EQ(got->features().size(), 1u);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/creds?id=7");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers["authorization"], "Basic tok\xc3\xa9n");
  EXPECT_EQ(seen[0].body, "");
}

TEST(OstrelCredentials, TokenSources) {
  H1Server server([](const SeenRequest&) { return reply(200, DOC); });
  const std::string url = server.url("/c");
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    klt_types::os_shim_internal::FileMap files;
    std::optional<CredentialsError::Kind> error;
    const char* sent;  // the authorization header, when the request goes out
  };
  const Row rows[] = {
      {"file wins",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}, {"KLT_CONTAINER_AUTHORIZATION_TOKEN", "var"}},
       {{"/t", "from-file"}},
       std::nullopt,
       "from-file"},
      {"empty file", {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}}, {{"/t", ""}}, std::nullopt, ""},
      // Bytes from 0x80 up go out as they are, UTF-8 or not.
      {"a Latin-1 byte in the file",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}},
       {{"/t", "tok\xE9n"}},
       std::nullopt,
       "tok\xE9n"},
      {"bytes from 0x80 up that are no UTF-8",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}},
       {{"/t", "\x80tok\xFF"}},
       std::nullopt,
       "\x80tok\xFF"},
      {"a control byte in the variable",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN", "to\x01k"}},
       {},
       CredentialsError::Kind::InvalidConfiguration,
       nullptr},
      {"newline at the end",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/t"}},
       {{"/t", "tok\n"}},
       CredentialsError::Kind::InvalidConfiguration,
       nullptr},
      {"missing file",
       {{"KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/none"}},
       {},
       CredentialsError::Kind::ProviderError,
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto vars = r.vars;
    vars["KLT_CONTAINER_CREDENTIALS_FULL_URI"] = url;
    base::log::ScopedCapture capture(base::log::Level::Warn);
    size_t before = server.seen().size();
    auto got = klt_config_test::run(provider(vars, r.files).credentials());
    if (r.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), *r.error);
      EXPECT_EQ(server.seen().size(), before);
      std::string all = base::display_chain(got.error()) + base::debug(got.error());
      EXPECT_EQ(all.find("tok\n"), std::string::npos) << "the token never shows";
      continue;
    }
    ASSERT_TRUE(got) << base::display_chain(got.error());
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().headers["authorization"], r.sent);
  }
}

TEST(OstrelCredentials, EndpointDecisions) {
  H1Server server([](const SeenRequest&) { return reply(200, DOC); });
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    std::optional<CredentialsError::Kind> error;
    const char* text;
  };
  const Row rows[] = {
      {"nothing set", {}, CredentialsError::Kind::NotLoaded, "OSTREL provider not configured"},
      {"relative wins over a bad full URI",
       {{"KLT_CONTAINER_CREDENTIALS_RELATIVE_URI", "http://elsewhere.test/rel?x=1"},
        {"KLT_CONTAINER_CREDENTIALS_FULL_URI", "::bad"}},
       std::nullopt,
       nullptr},
      {"an empty relative URI is set and unusable, whatever the full one says",
       {{"KLT_CONTAINER_CREDENTIALS_RELATIVE_URI", ""},
        {"KLT_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/c"}},
       CredentialsError::Kind::InvalidConfiguration,
       "invalid relative URI for OSTREL provider (`` is not a valid URI): "},
      {"disallowed address",
       {{"KLT_CONTAINER_CREDENTIALS_FULL_URI", "http://10.0.0.1/c"}},
       CredentialsError::Kind::InvalidConfiguration,
       "invalid full URI for OSTREL provider (URI did not refer to an allowed IP address): "
       "http://10.0.0.1/c"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = provider(r.vars, {}, server.url(""));
    auto got = klt_config_test::run(p.credentials());
    if (!r.error) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(server.seen().back().target, "/rel?x=1")
          << "only the path and query of a relative URI survive";
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), *r.error);
    EXPECT_EQ(got.error().source()->display(), r.text);
    // The decision stays.
    auto again = klt_config_test::run(p.credentials());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().source()->display(), r.text);
  }
  // The debug form shows what the provider was built from, after its environment and files.
  const std::string dbg = base::debug(provider({}, {}, server.url("")));
  EXPECT_EQ(dbg.rfind("OstrelCredentialsProvider { inner: OnceCell { value: None }, env: ", 0), 0u) << dbg;
  EXPECT_LT(dbg.find(", fs: "), dbg.find(", builder: Builder { provider_config: Some(")) << dbg;
}

TEST(OstrelCredentials, FullUriChecks) {
  auto resolver = fixed({{"localhost", {"127.0.0.1", "::1"}},
                         {"rebind.test", {"127.0.0.1", "10.0.0.1"}},
                         {"empty.test", {}},
                         {"agent.test", {"169.254.170.23"}}});
  struct Row {
    std::string uri;
    std::string result;  // the URL to use, or the error text
  };
  const Row rows[] = {
      {"https://anything.example/x", "https://anything.example/x"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"http://127.1.2.3/x", "http://127.1.2.3/x"},
      {"http://[::1]/x", "http://[::1]/x"},
      {"http://169.254.170.2/x", "http://169.254.170.2/x"},
      {"http://localhost:99/x", "http://127.0.0.1:99/x"},
      {"http://agent.test/x", "http://169.254.170.23/x"},
      {"http://0.0.0.0/x", "URI did not refer to an allowed IP address"},
      {"http://10.0.0.1/x", "URI did not refer to an allowed IP address"},
      {"http://[::ffff:127.0.0.1]/x", "URI did not refer to an allowed IP address"},
      {"http://rebind.test/x", "URI did not refer to an allowed IP address"},
      {"http://empty.test/x", "URI did not refer to an allowed IP address"},
      {"http://unknown.test/x", "failed to perform DNS lookup while validating URI"},
      {"http:/x", "URI did not specify a host"},
      {"::not a uri", "URI was invalid"},
  };
  for (const auto& r : rows) {
    auto got = klt_config_test::run(klt_config::ostrel::validate_full_uri(r.uri, resolver));
    EXPECT_EQ(got ? *got : got.error().display(), r.result) << r.uri;
  }
}

TEST(HttpCredentialProvider, RetriesAndOutcomes) {
  struct Row {
    const char* name;
    std::function<std::string(int n)> answer;
    size_t requests;
    std::optional<CredentialsError::Kind> error;
    const char* text;
  };
  const Row rows[] = {
      {"503 503 200", [](int n) { return n < 3 ? reply(503, "") : reply(200, DOC); }, 3, std::nullopt,
       nullptr},
      {"503 three times", [](int) { return reply(503, ""); }, 3, CredentialsError::Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(503)"},
      {"404 once", [](int) { return reply(404, ""); }, 1, CredentialsError::Kind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(404)"},
      {"not JSON three times", [](int) { return reply(200, "nope"); }, 3, CredentialsError::Kind::Unhandled,
       nullptr},
      {"service error once", [](int) { return reply(200, R"({"Code":"AccessDenied","Message":"x"})"); }, 1,
       CredentialsError::Kind::ProviderError, "failed to load credentials [AccessDenied]: x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::atomic<int> n{0};
    H1Server server([&](const SeenRequest&) { return r.answer(++n); });
    auto p = klt_config::http_credential_provider::HttpCredentialProvider::Builder()
                 .configure(klt_config_test::config({}))
                 .build("OstrelContainer", server.url("/"), "/p");
    auto got = klt_config_test::run(p.credentials(std::nullopt));
    EXPECT_EQ(server.seen().size(), r.requests);
    if (!r.error) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(server.seen().back().headers.count("authorization"), 0u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), *r.error);
    if (r.text) {
      EXPECT_EQ(got.error().source()->display(), r.text);
    }
  }
}

// The connections a call opens, counted at the server: after a transient failure (503) the retry
// goes out on a new connection; after a failure that is not transient the connection is reused.
TEST(HttpCredentialProvider, ATransientFailureRetiresItsConnection) {
  struct Row {
    const char* name;
    std::string first;
    int connections;
  };
  const Row rows[] = {
      {"503 then success", reply(503, ""), 2},
      {"unusable document then success", reply(200, "nope"), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::atomic<int> n{0};
    H1Server server([&](const SeenRequest&) { return ++n == 1 ? r.first : reply(200, DOC); });
    auto p = klt_config::http_credential_provider::HttpCredentialProvider::Builder()
                 .configure(klt_config_test::config({}))
                 .build("OstrelContainer", server.url("/"), "/p");
    auto got = klt_config_test::run(p.credentials(std::nullopt));
    ASSERT_TRUE(got) << base::display_chain(got.error());
    EXPECT_EQ(server.seen().size(), 2u);
    EXPECT_EQ(server.connections(), r.connections);
  }
}

}  // namespace
