// The frame's small pieces that every generated client shares: default headers, the idempotency
// token provider and its interceptor.

#include <gtest/gtest.h>

#include <set>

#include "klt_client_frame/features.h"
#include "klt_client_frame/protocol.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

namespace protocol = klt_client_frame::protocol;
namespace features = klt_client_frame::features;
using klt_tamber_runtime_api::http::Request;

TEST(DefaultHeaders, NeverReplaceAHeaderAndRefuseControlBytesButTab) {
  const protocol::HeaderSerializationSettings none;
  Request r("POST", "/");
  r.headers().insert("Content-Type", "text/plain");
  ASSERT_TRUE(protocol::set_default_header(none, r, "content-type", "application/json"));
  EXPECT_EQ(r.headers().get("content-type"), "text/plain");
  ASSERT_TRUE(protocol::set_default_header(none, r, "x-blv-target", "Svc.Op"));
  EXPECT_EQ(r.headers().get("x-blv-target"), "Svc.Op");
  ASSERT_TRUE(protocol::set_request_header_if_absent(r, "x-tab", "a\tb"));
  EXPECT_EQ(r.headers().get("x-tab"), "a\tb");
  EXPECT_FALSE(protocol::set_request_header_if_absent(r, "x-bad", "a\nb").has_value());
  EXPECT_FALSE(r.headers().contains("x-bad"));

  // Settings that omit the defaults leave both out; other headers are still set.
  const protocol::HeaderSerializationSettings omit{true, true};
  Request bare("POST", "/");
  ASSERT_TRUE(protocol::set_default_header(omit, bare, "content-type", "application/json"));
  ASSERT_TRUE(protocol::set_default_header(omit, bare, "content-length", "2"));
  ASSERT_TRUE(protocol::set_default_header(omit, bare, "x-blv-target", "Svc.Op"));
  EXPECT_FALSE(bare.headers().contains("content-type"));
  EXPECT_FALSE(bare.headers().contains("content-length"));
  EXPECT_TRUE(bare.headers().contains("x-blv-target"));
}

TEST(IdempotencyTokens, StaticRepeatsRandomDrawsAndEachCopyDrawsItsOwn) {
  EXPECT_EQ(features::idempotency_token_from(0, 0), "00000000-0000-4000-8000-000000000000");
  const auto fixed = features::IdempotencyTokenProvider::with_static("fixed");
  const features::IdempotencyTokenProvider fixed_copy(fixed);
  EXPECT_EQ(fixed.make_idempotency_token(), "fixed");
  EXPECT_EQ(fixed_copy.make_idempotency_token(), "fixed");

  const auto random = features::IdempotencyTokenProvider::random();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const features::IdempotencyTokenProvider copy(random);
    const std::string t = copy.make_idempotency_token();
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string("89abcdef").find(t[19]), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

struct In {
  static constexpr std::string_view TYPE_PATH = "pieces_test::In";
  std::optional<std::string> client_token;
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Op {
  using Input = In;
  static constexpr auto IDEMPOTENCY_TOKEN = &In::client_token;
};

TEST(IdempotencyTokens, TheInterceptorFillsOnlyAnAbsentToken) {
  namespace ctx = klt_tamber_runtime_api::client::interceptors::context;
  const features::IdempotencyTokenInterceptor<Op> interceptor;
  EXPECT_EQ(interceptor.name(), "IdempotencyTokenInterceptor");
  const auto rc = *fakes::complete_builder("test").build();
  for (const auto& [given, sent] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "tok"}, {std::string(), ""}, {std::string("mine"), "mine"}}) {
    klt_tamber_types::config_bag::ConfigBag bag;
    bag.push_shared_layer(std::move(klt_tamber_types::config_bag::Layer("service").store_put(
                                        features::IdempotencyTokenProvider::with_static("tok")))
                              .freeze());
    ctx::InterceptorContext c(ctx::Input::erase(In{given}));
    ctx::InputViewMut view(c);
    ASSERT_TRUE(interceptor.modify_before_serialization(view, rc, bag).has_value());
    EXPECT_EQ(c.input()->borrow_as<In>()->client_token, sent);
  }
}

}  // namespace
