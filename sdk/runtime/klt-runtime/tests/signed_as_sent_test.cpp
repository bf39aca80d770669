// Each request the runtime signs, sent through the HTTP engine: the bytes the engine writes are
// checked by the independent signer as a service behind a proxy would check them, with the
// settings the service signs with.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/async/runtime.h"
#include "base/hex.h"
#include "base/log.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_runtime_testing/support.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client/engine.h"
#include "sigv4_signer_testing/run_signer.h"

namespace {

using namespace runtime_test;
using namespace klt_runtime::auth;
namespace http = klt_tamber_http_client;
using Identity = klt_tamber_runtime_api::client::identity::Identity;

// Signs requests of many shapes, sends them through the HTTP engine to a connection that records
// what is written, and has the independent signer verify those raw bytes. Each row of the table is
// signed in place, sent through an Adapter over a RecordingConnector, and stored with the settings
// it was signed with; one signer run then judges them all. The secret, region, service name and
// time must be the same for signing and verifying. A second test checks that a presigned lifetime
// out of range is refused before anything is changed.
constexpr std::string_view SECRET = "as-sent/secret+key";
// Signing and verifying both use this instant, so the outcome does not depend on how long the test
// takes, even for the row that is valid for one second.
constexpr int64_t NOW = 1700000000;

// A connection that keeps what the engine writes and answers 200 once it has been written.
class Recorder final : public http::ByteStream {
 public:
  explicit Recorder(std::shared_ptr<std::string> written) : written_(std::move(written)) {}
  // Hands over the whole answer in one read, or nothing: the buffer must have room for its 38
  // bytes. Any later read returns 0, the end of the stream.
  base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override {
    static constexpr std::string_view ANSWER = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n";
    if (answered_ || into.size() < ANSWER.size()) co_return size_t{0};
    answered_ = true;
    std::copy(ANSWER.begin(), ANSWER.end(), into.begin());
    co_return ANSWER.size();
  }
  // The engine may write a request in several pieces; appending keeps them in order as one string.
  base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> bytes) override {
    written_->append(bytes.data(), bytes.size());
    co_return base::Result<void, std::error_code>();
  }
  void close() override {}
  http::ConnInfo info() const override { return {}; }

 private:
  // Shared with the connector, so the bytes can still be read after the engine has dropped the
  // connection.
  std::shared_ptr<std::string> written_;
  bool answered_ = false;
};

// Opens no socket and ignores the URI, so even https rows are recorded as plain bytes. Its
// connections all append to the one string, which is why the test makes a new connector for each
// row.
struct RecordingConnector final : http::engine::MakeConnection {
  std::shared_ptr<std::string> written = std::make_shared<std::string>();
  base::Task<base::Result<http::BoxStream, http::BoxError>> connect(
      const klt_tamber_runtime_api::http::Uri&) const override {
    co_return http::BoxStream(std::make_unique<Recorder>(written));
  }
};

// Puts in the bag what the signer looks up there. The options go into the signing config, while
// region and name are entries of their own and must match the region-s and svc-s given to the
// verifier.
ConfigBag bag_with(const SigningOptions& options) {
  ConfigBag bag;
  bag.interceptor_state().store_put(
      SigV4OperationSigningConfig{std::nullopt, std::nullopt, std::nullopt, options});
  bag.interceptor_state().store_put(klt_types::region::SigningRegion("region-s"));
  bag.interceptor_state().store_put(klt_types::SigningName("svc-s"));
  return bag;
}

// Moves the signature from the headers into the query string, with a limited lifetime. The range
// is checked when the request is signed, not here.
SigningOptions presigned(base::Duration expires_in) {
  SigningOptions o;
  o.signature_type = HttpSignatureType::HttpRequestQueryParams;
  o.expires_in = expires_in;
  return o;
}

TEST(SignedAsSent, EachRequestVerifiesFromTheBytesTheEngineWrites) {
  struct Row {
    const char* what;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    SigningOptions options;
    std::string body;
  };
  SigningOptions no_normalising;
  no_normalising.normalize_uri_path = false;
  // The rows cover places where the signed form and the sent form could part: default ports, user
  // information, blanks around a value, raw bytes, headers that belong to one connection, and an
  // empty path. X-Hop is such a header because Connection names it, while X-Kept is an ordinary
  // one. The presigned rows sit on both limits, 1 s and 604800 s, which is seven days.
  const Row rows[] = {
      {"plain", "https://example.test/a/b", {}, {}, "{}"},
      {"default port, http", "http://example.test:80/a", {}, {}, ""},
      {"default port, https", "https://example.test:443/a", {}, {}, "x"},
      {"other port", "https://example.test:8443/a", {}, {}, ""},
      {"user information", "https://user:pw@example.test/a", {}, {}, ""},
      {"tabs at the edges of a value", "https://example.test/", {{"X-Tabbed", "\t a  b \t"}}, {}, ""},
      {"header bytes that are not UTF-8", "https://example.test/", {{"X-Latin", "caf\xE9 \xFF"}}, {}, ""},
      {"connection-specific headers",
       "https://example.test/",
       {{"Connection", "keep-alive, X-Hop"},
        {"Keep-Alive", "timeout=5"},
        {"TE", "trailers"},
        {"Upgrade", "websocket"},
        {"X-Hop", "1"},
        {"X-Kept", "2"}},
       {},
       ""},
      {"query bytes that are not UTF-8", "https://example.test/q?k=%FF%FE&a=%E2%82%AC&b=+", {}, {}, ""},
      {"empty path, normalising off", "https://example.test", {}, no_normalising, ""},
      {"empty path, normalising on", "https://example.test?x=1", {}, {}, ""},
      {"presigned for seven days",
       "https://example.test/p?x=1",
       {},
       presigned(base::Duration::from_secs(604800)),
       ""},
      {"presigned for one second", "https://example.test/p", {}, presigned(base::Duration::from_secs(1)), ""},
  };
  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  Identity id = klt_credential_types::into_identity(
      klt_credential_types::Credentials("ASKEY", std::string(SECRET), std::nullopt, std::nullopt, "test"));
  nlohmann::json sent = nlohmann::json::array();
  std::vector<std::string> raw;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Capturing starts before signing and at Trace level, so the canonical request is in the log
    // that is searched below.
    base::log::ScopedCapture capture(base::log::Level::Trace);
    Request r(row.body.empty() ? "GET" : "POST", row.uri, klt_tamber_types::SdkBody::from(row.body));
    for (const auto& [n, v] : row.headers) (void)r.headers().append(n, v);
    // Signing changes r itself, so it has to come before r is moved into send().
    auto signed_ =
        sigv4::SigV4Signer().sign_http_request(r, id, nullptr, components(at(NOW)), bag_with(row.options));
    ASSERT_TRUE(signed_) << signed_.error().display();
    // User information is neither signed nor logged with the canonical request.
    EXPECT_FALSE(capture.sink().contains("pw@")) << row.what;

    auto connector = std::make_shared<RecordingConnector>();
    http::client::Adapter adapter(http::engine::Engine::create(connector, {}), std::nullopt, std::nullopt,
                                  nullptr, http::client::Stack::Current, rt->executor());
    auto task = adapter.send(std::move(r));
    auto response = base::block_on(*rt, std::move(task));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(connector->written->find("pw@"), std::string::npos) << *connector->written;
    raw.push_back(*connector->written);
    sent.push_back({{"raw_hex", base::hex::encode(*connector->written)},
                    {"scheme", row.uri.substr(0, row.uri.find(':'))},
                    {"settings", {{"normalize", row.options.normalize_uri_path}}},
                    {"secret", SECRET},
                    {"region", "region-s"},
                    {"service", "svc-s"},
                    {"now", NOW}});
  }
  nlohmann::json verdicts = sigv4_signer::run(sent, true);
  // Verdicts come back in the order of the rows, and the sizes must agree before the loop uses one
  // index for both.
  ASSERT_EQ(verdicts.size(), std::size(rows));
  for (size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_TRUE(verdicts[i].is_null()) << rows[i].what << ": " << verdicts[i] << "\n" << raw[i];
  }
  // The verifier catches a request it should refuse, so the checks above mean something.
  sent[0]["secret"] = "other";
  EXPECT_EQ(sigv4_signer::run(nlohmann::json::array({sent[0]}), true)[0], "signature mismatch");
}

// Tries zero, a value just under one second and one second over seven days. The limits themselves
// are accepted in the test above.
TEST(SignedAsSent, PresignedExpiryOutOfRangeIsRefused) {
  Identity id = klt_credential_types::into_identity(
      klt_credential_types::Credentials("ASKEY", std::string(SECRET), std::nullopt, std::nullopt, "test"));
  for (base::Duration d :
       {base::Duration::from_secs(0), base::Duration::from_millis(999), base::Duration::from_secs(604801)}) {
    Request r("GET", "https://example.test/p");
    auto res =
        sigv4::SigV4Signer().sign_http_request(r, id, nullptr, components(at(NOW)), bag_with(presigned(d)));
    ASSERT_FALSE(res);
    // The display text names just the failed step; the range is found in the debug form, which
    // includes the cause.
    EXPECT_EQ(res.error().display(), "failed to create canonical request");
    EXPECT_NE(base::debug(res.error()).find("must be 1 to 604800 seconds"), std::string::npos)
        << base::debug(res.error());
    // A presigned signature would be added to the query, so an unchanged URI shows that the
    // refusal came before the request was touched.
    EXPECT_EQ(r.uri().as_string(), "https://example.test/p");
  }
}

}  // namespace
