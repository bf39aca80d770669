#pragma once
// The in-memory keychain under a secret store, fakes of the sign-in services that script their
// answers and count their calls, and a telemetry sink that keeps what it is given.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/async/oneshot.h"
#include "support.h"
#include "yeb_auth/keychain.h"
#include "yeb_auth/services.h"
#include "yeb_auth/tokens.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_auth::testing {

using services::CreateTokenError;
using services::CreateTokenInput;
using services::CreateTokenOutput;
using services::HttpFailure;
using services::HttpReply;

// Blocks its holders until opened; opening twice is harmless.
class Gate {
 public:
  Gate() {
    auto [tx, rx] = base::oneshot::channel<bool>();
    tx_ = std::make_shared<base::oneshot::Sender<bool>>(std::move(tx));
    rx_ = std::make_shared<base::oneshot::Receiver<bool>>(std::move(rx));
  }
  void open() {
    std::lock_guard lk(mu_);
    if (tx_) (void)tx_->send(true);
    tx_.reset();
  }
  base::Task<void> pass() {
    auto rx = rx_;
    auto wait = rx->recv();
    (void)co_await std::move(wait);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<base::oneshot::Sender<bool>> tx_;
  std::shared_ptr<base::oneshot::Receiver<bool>> rx_;
};

class FakeOidc final : public services::OidcApi {
 public:
  using Answer = base::Result<CreateTokenOutput, CreateTokenError>;
  explicit FakeOidc(Answer answer) : answer_(std::move(answer)) {}
  base::Task<Answer> create_token(CreateTokenInput request) const override {
    ++calls;
    {
      std::lock_guard lk(mu_);
      requests.push_back(std::move(request));
    }
    if (gate) {
      auto wait = gate->pass();
      co_await std::move(wait);
    }
    co_return answer_;
  }
  base::Task<base::Result<services::RegisterClientOutput, CreateTokenError>> register_client(
      services::RegisterClientInput) const override {
    co_return base::err(
        CreateTokenError(CreateTokenError::Kind::Construction, "", "not scripted", "not scripted"));
  }
  base::Task<base::Result<services::StartDeviceAuthorizationOutput, CreateTokenError>>
  start_device_authorization(services::StartDeviceAuthorizationInput) const override {
    co_return base::err(
        CreateTokenError(CreateTokenError::Kind::Construction, "", "not scripted", "not scripted"));
  }
  mutable std::atomic<int> calls{0};
  mutable std::mutex mu_;
  mutable std::vector<CreateTokenInput> requests;
  std::shared_ptr<Gate> gate;

 private:
  Answer answer_;
};

struct PostCall {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeHttp final : public services::HttpApi {
 public:
  using Answer = base::Result<HttpReply, HttpFailure>;
  explicit FakeHttp(Answer answer) : answer_(std::move(answer)) {}
  base::Task<Answer> post(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                          std::string body) const override {
    {
      std::lock_guard lk(mu_);
      posts.push_back(PostCall{std::move(url), std::move(headers), std::move(body)});
    }
    co_return answer_;
  }
  mutable std::mutex mu_;
  mutable std::vector<PostCall> posts;

 private:
  Answer answer_;
};

// Installed once for the test process (the slot can be filled only once).
class KeptEvents final : public yeb_telemetry_core::TelemetryEmitter {
 public:
  static KeptEvents& installed() {
    static KeptEvents* kept = [] {
      auto sink = std::make_unique<KeptEvents>();
      auto* raw = sink.get();
      yeb_telemetry_core::init_emitter(std::move(sink));
      return raw;
    }();
    return *kept;
  }
  base::Task<void> send(yeb_telemetry_core::Event event) const override {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(event));
    co_return;
  }
  const std::type_info& as_any() const override { return typeid(KeptEvents); }
  std::vector<yeb_telemetry_core::Event> take() {
    std::lock_guard lk(mu_);
    return std::exchange(events_, {});
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<yeb_telemetry_core::Event> events_;
};

class MemoryFixture : public ::testing::Test {
 protected:
  MemoryFixture()
      : rt_(base::Runtime::build().value()),
        db_(yeb_settings::sqlite::load_database(dir_.path() / "data.sqlite3")),
        keychain_(std::make_shared<keychain::MemoryKeychain>()),
        store_(keychain_, [this]() -> const DbResult& { return db_; }) {
    KeptEvents::installed().take();
  }
  ~MemoryFixture() override { services::install({}); }

  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  void use(std::shared_ptr<const services::OidcApi> oidc,
           std::shared_ptr<const services::HttpApi> http = {}) {
    services::install(services::Services{
        .oidc = [oidc](const std::string&) { return oidc; },
        .http = std::move(http),
    });
  }
  // Waits until `done` holds, for at most ten seconds.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  torvo_test_harness::TempDir dir_;
  std::shared_ptr<base::Runtime> rt_;
  DbResult db_;
  std::shared_ptr<keychain::MemoryKeychain> keychain_;
  SecretStore store_;
};

inline DateTime in_secs(int64_t secs) { return DateTime::from_secs(base::SystemTime::now().secs() + secs); }

}  // namespace yeb_auth::testing
