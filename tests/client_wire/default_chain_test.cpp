// The code-assistant handle inside the browser-based shell finds its credentials through its own
// chain of the five providers: whichever answers, the chain's events stand in the handle's debug
// span, and the container endpoint's request runs in the span of the ad-hoc operation it makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "torvo_test_harness/sandbox.h"
#include "wire.h"
#include "yeb_api_client/client.h"

namespace {

namespace fs = std::filesystem;
using klt_types::os_shim_internal::VarMap;
using test_servers::SeenRequest;

constexpr std::string_view CHAIN_TARGET = "klt_config::meta::credentials::chain";
constexpr std::string_view CHAIN_SPAN = "provide_credentials{provider=\"default_chain\"}";

std::string credential_document() {
  const std::string body =
      R"({"AccessKeyId":"AKIDCONTAINER","SecretAccessKey":"container-secret","Token":"container-token",)"
      R"("Expiration":"2099-01-01T00:00:00Z"})";
  return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class DefaultChain : public ::testing::Test {
 protected:
  yeb_api_client::Options options(VarMap vars) {
    return client_wire::shell_options(box_.home(), std::move(vars), client_wire::plain_http(rt_->executor()),
                                      base::Duration::from_secs(20));
  }
  void profile(const std::string& text) {
    fs::create_directories(box_.home() / ".klt");
    std::ofstream(box_.home() / ".klt" / "config") << text;
  }
  torvo_test_harness::Sandbox box_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 2}).value();
};

TEST_F(DefaultChain, ItsEventsStandInItsSpanWhicheverProviderAnswers) {
  test_servers::H1Server container([](const SeenRequest&) { return credential_document(); });
  struct Row {
    const char* name;
    VarMap vars;
    std::string profile;
    const char* provider;  // the one that answers
  };
  const Row rows[] = {
      {"environment",
       {{"KLT_ACCESS_KEY_ID", "AKIDENVIRONMENT"}, {"KLT_SECRET_ACCESS_KEY", "environment-secret"}},
       "",
       "Environment"},
      {"profile",
       {},
       "[default]\nklt_access_key_id = AKIDPROFILE\nklt_secret_access_key = profile-secret\n",
       "Profile"},
      {"container endpoint",
       {{"KLT_CONTAINER_CREDENTIALS_FULL_URI", container.url("/creds")}},
       "",
       "OstrelContainer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    profile(r.profile);
    base::log::ScopedCapture capture(base::log::Level::Debug);
    auto loaded = base::block_on(*rt_, yeb_api_client::Client::load(options(r.vars)));
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_NE(loaded->marwick(), nullptr);

    bool answered = false;
    size_t chain_events = 0, in_invoke = 0;
    for (const auto& e : capture.sink().events()) {
      const std::string* span = e.field("span");
      if (e.target == CHAIN_TARGET) {
        ++chain_events;
        ASSERT_NE(span, nullptr) << e.line();
        EXPECT_EQ(*span, CHAIN_SPAN) << e.line();
        const std::string* provider = e.field("provider");
        answered |= e.message == "loaded credentials" && provider != nullptr && *provider == r.provider;
      }
      if (span != nullptr &&
          span->starts_with("invoke{rpc.service=\"HttpCredentialProvider\" rpc.method=\"LoadCredentials\"}:"))
        ++in_invoke;
    }
    EXPECT_TRUE(answered) << r.provider;
    EXPECT_GT(chain_events, 1u);
    if (std::string_view(r.provider) == "OstrelContainer") {
      EXPECT_EQ(container.seen().size(), 1u);
      EXPECT_GT(in_invoke, 0u);
    } else {
      EXPECT_EQ(in_invoke, 0u);
    }
  }
}

}  // namespace
