// Every modelled exception of every operation, answered by the fakes over HTTPS in the service's
// own error form, comes back to the caller as that exception, with the fake's message and request
// id; the metrics service, which models none, gives Unhandled with the code.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "blvn_bramble_telemetry_client/client.h"
#include "blvn_driftquill_client/client.h"
#include "blvn_marwick_client/client.h"
#include "every_operation.h"
#include "fixture.h"
#include "klt_client_frame_testing/static_keys.h"
#include "klt_sdk_parvan/client.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_sso/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_runtime_api/client/identity/http.h"

namespace {

using namespace fake_services_test;
using every_operation::each_row;
namespace frame = klt_client_frame;

// Asks the fake for the error `code` on every attempt.
class AskForError final : public api::interceptors::Intercept {
 public:
  explicit AskForError(std::string code) : code_(std::move(code)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("AskForError"); }
  std::string_view name() const override { return "AskForError"; }
  // The code travels as a request header, so the operation's input stays untouched and one
  // interceptor serves all the clients.
  api::interceptors::HookResult modify_before_transmit(
      api::interceptors::context::RequestViewMut& v, const RuntimeComponents&,
      klt_tamber_types::config_bag::ConfigBag&) const override {
    v.request_mut().headers().insert("x-fake-error", code_);
    return {};
  }

 private:
  std::string code_;
};

// Resolves at once to a fixed bearer token, with nothing to fetch. make() installs it beside the
// signing keys so that the same builder suits operations that authenticate either way.
struct Token : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("Token"); }
  api::identity::IdentityFuture resolve_identity(
      const RuntimeComponents&, const klt_tamber_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(api::identity::Identity::new_(
        api::identity::http::Token("bearer-token", std::nullopt), std::nullopt));
  }
};

class ModelledErrors : public FakeServices {
 protected:
  // Builds any of the service clients from one configuration. The error code is fixed in the
  // interceptor, so each code needs its own client.
  template <class C>
  C make(std::string code) {
    auto c =
        C::from_conf(frame::client::Builder()
                         .region("us-east-1")
                         .endpoint_url(url())
                         .http_client(https())
                         // One attempt: throttling and server errors are modelled as retryable.
                         .retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1))
                         .credentials_provider(recording::static_keys("AKIDFAKE", std::string(SECRET)))
                         .bearer_token_resolver(api::identity::SharedIdentityResolver::new_(Token{}))
                         .interceptor(AskForError(std::move(code)))
                         .behavior_version(api::behavior_version::BehaviorVersion::latest())
                         .build());
    if (!c) ADD_FAILURE() << c.error().display();
    return *std::move(c);
  }
};

// Walks the operation table and, for each operation, its list of modelled errors. Each pair makes
// one real round trip: the fake is asked for shape.code, and the client has to turn the reply into
// the exception called shape.name.
TEST_F(ModelledErrors, EveryOperationsExceptionsArriveAsThemselves) {
  size_t asked = 0;
  // The generic lambda is instantiated per row, so Op and the client type are known at compile
  // time. An ASSERT inside it returns from the lambda only: the remaining errors of that row are
  // skipped and the next row still runs.
  each_row([&](const auto& r) {
    using R = std::decay_t<decltype(r)>;
    using Op = typename R::Operation;
    for (const auto& shape : Op::ERRORS) {
      // Adds the operation and code to any failure below, which would otherwise not say which pair
      // it came from.
      SCOPED_TRACE(std::string(Op::NAME) + " " + std::string(shape.code));
      auto c = make<typename R::Client>(std::string(shape.code));
      auto out = run(frame::operation::send<Op>(c.handle(), r.input));
      ++asked;
      ASSERT_FALSE(out.has_value());
      // Null here means the call failed without a parsed service error, for instance in the
      // connection. The next check then separates a service error that matched no modelled
      // exception.
      const auto* e = frame::operation::service_error<Op>(out.error());
      ASSERT_NE(e, nullptr) << base::display_chain(out.error());
      ASSERT_NE(e->exception(), nullptr) << e->display();
      // The code is what goes over the wire and the name is what the caller sees; the table lists
      // them separately, so they need not be equal.
      EXPECT_EQ(e->exception()->name(), shape.name);
      EXPECT_EQ(e->exception()->message(), "fake " + std::string(shape.code));
      EXPECT_EQ(e->meta().extra("klt_request_id"), "fake-rid");
    }
  });
  // Without this floor the test would pass on an empty table, or on rows without errors, because
  // the loop would check nothing.
  EXPECT_GT(asked, 40u);
}

// The counterpart for a client with no exception list: service_error still finds an error, but
// exception() is null, and the code and message survive only in the error's text.
TEST_F(ModelledErrors, AServiceWithoutModelledErrorsGivesUnhandledWithTheCode) {
  namespace bt = blvn_bramble_telemetry_client;
  auto c = make<bt::Client>("ThrottlingException");
  auto out = run(c.post_metrics({}));
  ASSERT_FALSE(out.has_value());
  const auto* e = bt::service_error<bt::operation::PostMetrics>(out.error());
  ASSERT_NE(e, nullptr) << base::display_chain(out.error());
  EXPECT_EQ(e->exception(), nullptr);
  EXPECT_EQ(e->display(), "unhandled error (ThrottlingException)");
  EXPECT_EQ(e->message(), "fake ThrottlingException");
}

}  // namespace
