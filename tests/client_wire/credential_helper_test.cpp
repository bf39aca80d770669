// A credential helper that never answers, met through the code-assistant handle inside the
// browser-based shell: the handle's load ends with the provider's time-out within its bound, the
// helper and what it started are gone, and the next load goes through.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/async/runtime.h"
#include "torvo_test_harness/process_state.h"
#include "torvo_test_harness/sandbox.h"
#include "wire.h"
#include "yeb_api_client/client.h"

namespace {

namespace fs = std::filesystem;

template <class F>
bool within(std::chrono::seconds limit, F cond) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class CredentialHelper : public ::testing::Test {
 protected:
  void profile(const std::string& process) {
    fs::create_directories(box_.home() / ".klt");
    std::ofstream(box_.home() / ".klt" / "config") << "[default]\ncredential_process = " << process << "\n";
  }
  yeb_api_client::Options options() {
    return client_wire::shell_options(box_.home(), {}, client_wire::plain_http(rt_->executor()),
                                      base::Duration::from_secs(1));
  }
  torvo_test_harness::Sandbox box_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 2}).value();
};

TEST_F(CredentialHelper, OneThatNeverAnswersEndsTheLoadWithItsTimeOutAndIsEnded) {
  const fs::path pidfile = box_.root() / "helper.pid";
  const fs::path childfile = box_.root() / "helper-child.pid";
  profile("sh -c 'sleep 1000 & echo $! > " + childfile.string() + "; echo $$ > " + pidfile.string() +
          "; wait'");
  const auto started = std::chrono::steady_clock::now();
  auto first = options();
  auto loaded = base::block_on(*rt_, yeb_api_client::Client::load(std::move(first)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(),
            "failed to load credentials: credentials provider timed out after 1 seconds");
  EXPECT_LT(took, std::chrono::seconds(20)) << "the bound holds";

  ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
    return fs::exists(pidfile) && fs::file_size(pidfile) > 0 && fs::exists(childfile) &&
           fs::file_size(childfile) > 0;
  }));
  pid_t helper = 0, child = 0;
  std::ifstream(pidfile) >> helper;
  std::ifstream(childfile) >> child;
  ASSERT_GT(helper, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return torvo_test_harness::process_stopped(helper); }))
      << "the helper runs on";
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return torvo_test_harness::process_stopped(child); }))
      << "what it started runs on";

  // The application goes on: a helper that answers gives a handle.
  profile(R"(printf '{"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"s"}')");
  auto second = options();
  auto again = base::block_on(*rt_, yeb_api_client::Client::load(std::move(second)));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_NE(again->marwick(), nullptr);
}

}  // namespace
