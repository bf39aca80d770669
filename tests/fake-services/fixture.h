/*
 * Starts the scripted fakes as a child process once per suite and gives each test clients that can
 * reach them. The suite set-up makes a CA and a server certificate, launches the Python script
 * with them and reads the port it prints; url() and https() depend on that, so they work only
 * after the set-up has succeeded. The process, its certificates and its request log are static and
 * shared by a suite's tests, while the two runtimes are built afresh for each test. Tests drive
 * asynchronous calls through run() and then read what the fakes saw with recorded().
 */
#pragma once
// The fake services as one process per test binary: a test CA made in the sandbox, the scripted
// fakes of tools/fake_services over HTTPS on loopback, and the HTTPS stack trusting that CA.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "klt_config/loader.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_types/sdk_config.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace fake_services_test {

// The secret key the security-token fake checks signatures with.
inline constexpr std::string_view SECRET = "fake/secret+key";

namespace api = klt_tamber_runtime_api::client;
using RuntimeComponents = api::runtime_components::RuntimeComponents;

class FakeServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new tls::test::Pki();
    pki_->key("ca", "rsa2048");
    pki_->cert("ca", tls::test::Pki::kCa);
    pki_->key("srv", "rsa2048");
    // The certificate names localhost, the host that url() uses, so the name check of the TLS
    // handshake passes. The CA has to exist first because it signs this one.
    pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");
    record_ = new std::string((pki_->dir() / "requests.jsonl").string());
    std::string error;
    const std::string script = std::string(TORVO_SOURCE_DIR) + "/tools/fake_services/fake_services.py";
    std::vector<std::string> env = torvo_test_harness::process_sandbox()->env();
    // Keeps Python from leaving __pycache__ folders beside the scripts in the source tree.
    env.push_back("PYTHONDONTWRITEBYTECODE=1");
    fake_ = torvo_test_harness::Child::start(
                FAKE_SERVICES_PYTHON,
                {script, "--cert", pki_->pem("srv").string(), "--key", pki_->key_path("srv").string(),
                 "--record", *record_, "--secret", std::string(SECRET), "--region", "us-east-1"},
                env, &error)
                .release();
    ASSERT_NE(fake_, nullptr) << error;
    // The port is known only once this line is out, so parsing must wait for it. Output such as
    // "listening 43121" leaves "listening" in word and 43121 in port_.
    ASSERT_TRUE(fake_->wait_for_line("listening ")) << fake_->err();
    std::istringstream out(fake_->out());
    std::string word;
    out >> word >> port_;
  }
  static void TearDownTestSuite() {
    // The child goes first, since its certificate, key and request log are all paths taken from
    // pki_.
    delete fake_;
    delete pki_;
    delete record_;
  }
  void TearDown() override { ::unsetenv("KLT_ENDPOINT_URL"); }
  // The shared configuration as the loader makes it from an environment that points every service
  // at the fakes, as a user's shell would.
  klt_types::sdk_config::SdkConfig shared_from_env() {
    // The map and the empty file system replace the real environment and home folder, so a
    // developer's own settings cannot change the result.
    auto loading = klt_config::loader::ConfigLoader()
                       .env(klt_types::os_shim_internal::Env::from_map({{"KLT_ENDPOINT_URL", url()}}))
                       .fs(klt_types::os_shim_internal::Fs::from_map({}))
                       .region(klt_types::region::Region("us-east-1"))
                       .http_client(https())
                       .behavior_version(api::behavior_version::BehaviorVersion::latest())
                       .no_credentials()
                       .load();
    auto loaded = run(std::move(loading));
    EXPECT_TRUE(loaded) << base::debug(loaded.error());
    // EXPECT has already recorded a failed load; the empty configuration only lets this
    // value-returning helper finish.
    return loaded ? *std::move(loaded) : klt_types::sdk_config::SdkConfig::builder().build();
  }

  static std::string url() { return "https://localhost:" + std::to_string(port_); }

  // The HTTPS stack with the fake's CA as an extra trust anchor, as a custom certificate setting
  // gives it.
  api::http::SharedHttpClient https() {
    klt_tamber_http_client::TlsContext ctx;
    // With the system roots off, a handshake succeeds only against the test CA.
    ctx.trust_native_roots = false;
    ctx.extra_pem_certificates = {tls::test::read_file(pki_->pem("ca"))};
    auto ex = connector_rt_->executor();
    // The lambda copies ctx and ex, because it is called after https() has returned.
    return klt_tamber_http_client::client::build_with_connector_fn(
        [ctx, ex](const std::optional<api::http::HttpConnectorSettings>& settings,
                  const RuntimeComponents* c) {
          klt_tamber_http_client::client::ConnectorBuilder b;
          b.connector_settings = settings;
          // Components may be null, in which case the builder keeps its own default for sleep.
          if (c != nullptr) b.sleep = c->sleep_impl();
          b.tls_context = ctx;
          b.proxy_config = klt_tamber_http_client::proxy::ProxyConfig::disabled();
          b.executor = ex;
          return klt_tamber_http_client::client::Connector(b.build());
        });
  }
  // Blocks the test thread until the task is done. Connections run on connector_rt_, a separate
  // runtime from the one blocked on here.
  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  // Reads the whole log again on each call, one JSON object per line. It holds all requests since
  // the suite started, so a test that counts its own must subtract an earlier count.
  std::vector<nlohmann::json> recorded() {
    std::ifstream in(*record_);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  static inline tls::test::Pki* pki_ = nullptr;
  static inline std::string* record_ = nullptr;
  static inline torvo_test_harness::Child* fake_ = nullptr;
  static inline int port_ = 0;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 1}).value();
  std::shared_ptr<base::Runtime> connector_rt_ = base::Runtime::build({.worker_threads = 1}).value();
};

}  // namespace fake_services_test
