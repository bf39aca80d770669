/*
 * Tests the builder that gathers runtime components and the finished set it turns into. Components
 * go in through set and push calls, each stored with the name of its builder as origin; builders
 * may be merged, and build then either yields a complete set or names the first required part that
 * is absent. Validation happens in two phases, on the builder for the base client config and on
 * the built set for the final config. Since build consumes the builder, the tests do all builder
 * checks first. Much of the checking compares debug text, with labels on the fakes to tell equal
 * kinds apart.
 */
#include "klt_tamber_runtime_api/client/runtime_components.h"

#include <gtest/gtest.h>

#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using namespace klt_tamber_runtime_api::client::runtime_components;
using klt_tamber_types::config_bag::ConfigBag;
using retries::classifiers::ClassifierPriority;

TEST(RuntimeComponentsBuilder, BuildNamesTheFirstMissingComponentInOrder) {
  using auth::static_resolver::StaticAuthSchemeOptionResolver;
  // Each step adds the component the previous message asked for.
  std::vector<std::function<void(RuntimeComponentsBuilder&)>> steps = {
      [](auto& b) { b.set_auth_scheme_option_resolver(StaticAuthSchemeOptionResolver({})); },
      [](auto& b) { b.set_endpoint_resolver(fakes::FakeEndpointResolver{}); },
      [](auto& b) { b.push_auth_scheme(fakes::FakeAuthScheme{}); },
      [](auto& b) { b.set_identity_cache(fakes::FakeIdentityCache{}); },
      [](auto& b) { b.set_identity_resolver(auth::AuthSchemeId("sigv4"), fakes::FakeResolver{}); },
      [](auto& b) { b.set_retry_strategy(fakes::FakeRetryStrategy{}); },
  };
  const char* messages[] = {
      "the `auth_scheme_option_resolver` runtime component is required",
      "the `endpoint_resolver` runtime component is required",
      "at least one `auth_schemes` runtime component is required",
      "the `identity_cache` runtime component is required",
      "at least one `identity_resolvers` runtime component is required",
      "the `retry_strategy` runtime component is required",
  };
  // The bound is inclusive, so n runs from 0 to 6. With n = 2 the option resolver and endpoint
  // resolver are set and messages[2] asks for an auth scheme; with n = 6 nothing is left to ask
  // for and the build succeeds.
  for (size_t n = 0; n <= steps.size(); ++n) {
    RuntimeComponentsBuilder b("test");
    for (size_t i = 0; i < n; ++i) steps[i](b);
    auto built = std::move(b).build();
    if (n == steps.size()) {
      ASSERT_TRUE(built.has_value());
      // The HTTP client, time source and sleep implementation are optional: leaving them unset
      // does not fail the build, so users of the set must handle their absence.
      EXPECT_FALSE(built->http_client().has_value());
      EXPECT_FALSE(built->time_source().has_value());
      EXPECT_FALSE(built->sleep_impl().has_value());
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().display(), messages[n]);
      EXPECT_EQ(base::debug(built.error()), "BuildError(\"" + std::string(messages[n]) + "\")");
    }
  }
}

TEST(RuntimeComponentsBuilder, EmptyBuilderRendersEverySlotEmpty) {
  // An unset slot shows as None, also for auth schemes and identity resolvers, whereas
  // interceptors, classifiers and validators are plain lists that start out as [].
  EXPECT_EQ(
      base::debug(RuntimeComponentsBuilder("ServiceRuntimePlugin")),
      "RuntimeComponentsBuilder { builder_name: \"ServiceRuntimePlugin\", auth_scheme_option_resolver: None, "
      "http_client: None, endpoint_resolver: None, auth_schemes: None, identity_cache: None, "
      "identity_resolvers: None, interceptors: [], retry_classifiers: [], retry_strategy: None, "
      "time_source: None, sleep_impl: None, config_validators: [] }");
  EXPECT_EQ(empty_runtime_components_builder().builder_name(), "empty");
}

TEST(RuntimeComponentsBuilder, MergeKeepsOriginsAndFollowsSlotKinds) {
  fakes::FakeRetryStrategy client_strategy;
  client_strategy.label = "ClientStrategy";
  fakes::FakeAuthScheme client_scheme;
  // Only the label differs from the operation's scheme below; both keep the default id, so the two
  // collide when merged.
  client_scheme.label = "ClientSigV4";
  RuntimeComponentsBuilder client("client");
  client.set_retry_strategy(client_strategy)
      .push_auth_scheme(client_scheme)
      .push_retry_classifier(fakes::FakeClassifier("c1", ClassifierPriority::other(0)));

  fakes::FakeAuthScheme op_scheme;
  op_scheme.label = "OperationSigV4";
  RuntimeComponentsBuilder op("operation");
  op.push_auth_scheme(op_scheme).push_retry_classifier(
      fakes::FakeClassifier("o1", ClassifierPriority::other(0)));

  // Later merges win over earlier ones, so the client goes in before the operation. The merged
  // builder keeps its own name, even after merging a builder that is named empty.
  RuntimeComponentsBuilder merged = RuntimeComponentsBuilder("merged orchestrator components")
                                        .merge_from(client)
                                        .merge_from(op)
                                        .merge_from(empty_runtime_components_builder());
  EXPECT_EQ(merged.builder_name(), "merged orchestrator components");
  // The operation builder set no strategy, so the client's stays, with its origin.
  EXPECT_EQ(base::debug(merged.retry_strategy()), "Some(SharedRetryStrategy(ClientStrategy))");
  ASSERT_TRUE(merged.auth_schemes().has_value());
  // Schemes are keyed by id, so the operation's scheme replaces the client's and one entry
  // remains. Classifiers form a list, and merging appends them in merge order.
  ASSERT_EQ(merged.auth_schemes()->size(), 1u);
  // The origin is the builder that first received the component, not the one it was merged into,
  // so it still tells where a component came from.
  EXPECT_EQ(base::debug(merged.auth_schemes()->front().second),
            "Tracked { _origin: \"operation\", value: SharedAuthScheme(OperationSigV4) }");
  ASSERT_EQ(merged.retry_classifiers().size(), 2u);
  EXPECT_EQ(merged.retry_classifiers()[0].origin, "client");
  EXPECT_EQ(merged.retry_classifiers()[1].origin, "operation");

  // Clearing a single slot with an absent value.
  merged.set_retry_strategy(std::nullopt);
  EXPECT_FALSE(merged.retry_strategy().has_value());
}

TEST(RuntimeComponentsBuilder, CopiesRenderAlike) {
  auto b = fakes::complete_builder("plugin");
  // A scheme under a second id gives the builder more than one entry in that slot, so the copy has
  // to carry over a list and its order.
  b.push_auth_scheme([] {
    fakes::FakeAuthScheme s;
    s.id = "noAuth";
    return s;
  }());
  RuntimeComponentsBuilder copy = b;
  EXPECT_EQ(base::debug(copy), base::debug(b));
}

TEST(RuntimeComponents, SortsClassifiersByPriorityKeepingEqualOnesInOrder) {
  struct Case {
    std::vector<std::pair<std::string, ClassifierPriority>> pushed;
    std::string expected;
  };
  // Lower priorities come first and equal ones keep push order: 10, 0, 10 becomes second, first,
  // third. The third case shows that the status code classifier ranks equal to other(0), since it
  // stays between d1 and d2 as pushed. The second and fourth cases place the transient classifier
  // above 9 and below 127, so a custom classifier can be put on either side of it.
  const Case cases[] = {
      {{{"first", ClassifierPriority::other(10)},
        {"second", ClassifierPriority::other(0)},
        {"third", ClassifierPriority::other(10)}},
       "second first third"},
      {{{"transient", ClassifierPriority::transient_error_classifier()},
        {"code", ClassifierPriority::other(9)},
        {"status", ClassifierPriority::http_status_code_classifier()}},
       "status code transient"},
      {{{"d1", ClassifierPriority::other(0)},
        {"modeled", ClassifierPriority::modeled_as_retryable_classifier()},
        {"status", ClassifierPriority::http_status_code_classifier()},
        {"d2", ClassifierPriority::other(0)}},
       "d1 status d2 modeled"},
      {{{"late", ClassifierPriority::other(127)},
        {"transient", ClassifierPriority::transient_error_classifier()},
        {"early", ClassifierPriority::other(-1)},
        {"status", ClassifierPriority::http_status_code_classifier()}},
       "early status transient late"},
  };
  for (const auto& c : cases) {
    auto b = fakes::complete_builder("b");
    for (const auto& [label, prio] : c.pushed) b.push_retry_classifier(fakes::FakeClassifier(label, prio));
    auto built = std::move(b).build();
    ASSERT_TRUE(built.has_value());
    std::string order;
    // Dereferencing the handle prints the classifier itself, which is just its label, without the
    // text of the shared wrapper. The separator is added only from the second label on.
    for (const auto& t : built->retry_classifiers())
      order += (order.empty() ? "" : " ") + base::debug(*t.value);
    EXPECT_EQ(order, c.expected);
  }
}

TEST(RuntimeComponents, LooksUpSchemesAndResolversByExactId) {
  auto b = fakes::complete_builder("b");
  fakes::FakeAuthScheme later;
  later.label = "Later";
  // The complete builder already holds a scheme with this id, so the push replaces it and the
  // lookup below finds Later.
  b.push_auth_scheme(later);
  auto built = std::move(b).build();
  ASSERT_TRUE(built.has_value());
  auto scheme = built->auth_scheme(auth::AuthSchemeId("sigv4"));
  ASSERT_TRUE(scheme.has_value());
  EXPECT_EQ(base::debug(*scheme), "SharedAuthScheme(Later)");
  // A different case is a different id, so the lookup is empty.
  EXPECT_FALSE(built->auth_scheme(auth::AuthSchemeId("SIGV4")).has_value());
  EXPECT_TRUE(built->identity_resolver(auth::AuthSchemeId("sigv4")).has_value());
  // An id without a resolver gives an empty result, not an error.
  EXPECT_FALSE(built->identity_resolver(auth::AuthSchemeId("noAuth")).has_value());
}

// Counts how often each validation phase reaches it. The counters sit behind shared pointers for
// two reasons: the validate methods are const yet must count, and a copy of the validator held by
// the builder still updates the counters that the test reads.
struct CountingValidator : ValidateConfig {
  std::shared_ptr<int> base_calls = std::make_shared<int>(0);
  std::shared_ptr<int> final_calls = std::make_shared<int>(0);
  void debug_fmt(base::Formatter& f) const override { f.write("CountingValidator"); }
  base::Result<void, base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                 const ConfigBag&) const override {
    ++*base_calls;
    return {};
  }
  base::Result<void, base::BoxError> validate_final_config(const RuntimeComponents&,
                                                           const ConfigBag&) const override {
    ++*final_calls;
    return {};
  }
};

// A plain function pointer cannot carry state, so this count lives at namespace scope and the test
// resets it before use.
int static_calls = 0;
base::Result<void, base::BoxError> static_ok(const RuntimeComponentsBuilder&, const ConfigBag&) {
  ++static_calls;
  return {};
}
base::Result<void, base::BoxError> static_fail(const RuntimeComponentsBuilder&, const ConfigBag&) {
  return base::err(fakes::msg("sleep_impl missing"));
}

TEST(RuntimeComponents, ValidationRunsStaticChecksOnlyOnTheBaseConfigAndStopsAtTheFirstError) {
  ConfigBag bag;
  CountingValidator shared;
  auto b = fakes::complete_builder("b");
  // Two kinds of validator are pushed: a bare function that serves the base phase only, and an
  // object that serves both phases.
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(&static_ok))
      .push_config_validator(SharedConfigValidator::new_(shared));
  static_calls = 0;
  // Base validation works on the builder, so it has to run before build consumes b.
  ASSERT_TRUE(b.validate_base_client_config(bag).has_value());
  EXPECT_EQ(static_calls, 1);
  EXPECT_EQ(*shared.base_calls, 1);
  auto built = std::move(b).build();
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->validate_final_config(bag).has_value());
  // Still 1: the final phase passes over the static function and calls only the shared object.
  EXPECT_EQ(static_calls, 1);
  EXPECT_EQ(*shared.final_calls, 1);
  EXPECT_EQ(base::debug(built->config_validators()[0].value), "SharedConfigValidator { inner: StaticFn }");
  EXPECT_EQ(base::debug(built->config_validators()[1].value), "SharedConfigValidator { inner: Shared }");

  // Placed behind a validator that fails; its count of 0 shows that validation stops at the first
  // error instead of collecting them all.
  CountingValidator after;
  auto failing = fakes::complete_builder("f");
  failing.push_config_validator(SharedConfigValidator::base_client_config_fn(&static_fail))
      .push_config_validator(SharedConfigValidator::new_(after));
  auto r = failing.validate_base_client_config(bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "sleep_impl missing");
  EXPECT_EQ(*after.base_calls, 0);

  fakes::FakeIdentityCache cache;
  // Final validation asks the components too, not just the pushed validators: no validator is
  // pushed here, and the error set on the cache is what comes back.
  cache.final_error = fakes::msg("cache says no");
  auto c = fakes::complete_builder("c");
  c.set_identity_cache(cache);
  auto built_c = std::move(c).build();
  ASSERT_TRUE(built_c.has_value());
  EXPECT_EQ(built_c->validate_final_config(bag).error().display(), "cache says no");
}

TEST(RuntimeComponents, IdentityResolverHandlesTakeTheResolversPartitionOrANewOne) {
  const auto shared_partition = identity::IdentityCachePartition::new_();
  fakes::FakeResolver provider;
  provider.partition = shared_partition;
  // Two handles made from one resolver share its partition, so the partition follows the resolver
  // and not the handle.
  auto a = identity::SharedIdentityResolver::new_(provider);
  auto b = identity::SharedIdentityResolver::new_(provider);
  EXPECT_EQ(a.cache_partition(), shared_partition);
  EXPECT_EQ(b.cache_partition(), shared_partition);

  auto c = identity::SharedIdentityResolver::new_(fakes::FakeResolver{});
  auto d = identity::SharedIdentityResolver::new_(fakes::FakeResolver{});
  // A resolver without a partition gets a fresh one for each handle, taken from the running
  // counter. The difference of exactly one relies on no other partition being created between the
  // two calls.
  EXPECT_EQ(d.cache_partition().value(), c.cache_partition().value() + 1);
  EXPECT_EQ(base::debug(c),
            "SharedIdentityResolver { inner: FakeResolver, cache_partition: IdentityCachePartition(" +
                std::to_string(c.cache_partition().value()) + ") }");

  // A handle passed to the builder is stored as it is, partition included.
  RuntimeComponentsBuilder builder("b");
  builder.set_identity_resolver(auth::AuthSchemeId("sigv4"), a);
  // Setting the same id again replaces the handle in its place: a goes in for sigv4, then c takes
  // index 0, and the bearer entry follows at index 1. Two entries remain after three calls.
  builder.set_identity_resolver(auth::AuthSchemeId("sigv4"), c);
  builder.set_identity_resolver(auth::AuthSchemeId("httpBearerAuth"), a);
  ASSERT_EQ(builder.identity_resolvers()->size(), 2u);
  // same_object compares identity, so it would fail if the builder had wrapped the handle again in
  // a new object.
  EXPECT_TRUE(builder.identity_resolvers()->at(0).second.value.same_object(c));
  EXPECT_EQ(builder.identity_resolvers()->at(1).second.value.cache_partition(), shared_partition);
}

}  // namespace

namespace {

// The smallest interceptor the tests can use. Its type matters as much as its instances, because
// disabling works by type below.
struct Noop : interceptors::Intercept {
  void debug_fmt(base::Formatter& f) const override { f.write("Noop"); }
  std::string_view name() const override { return "Noop"; }
};

// Aborts if a connector is ever requested, so the test that uses it also shows that building,
// rendering and base validation do not ask for one.
struct Client : http::HttpClient {
  void debug_fmt(base::Formatter& f) const override { f.write("Client"); }
  http::SharedHttpConnector http_connector(const http::HttpConnectorSettings&,
                                           const RuntimeComponents&) const override {
    base::fatal("not used");
  }
};

TEST(RuntimeComponentsBuilder, InterceptorsAreWrappedOnceAndKeptInPushOrder) {
  auto shared = interceptors::SharedInterceptor::new_(Noop{});
  RuntimeComponentsBuilder b("b");
  // A ready handle is stored as it is and may appear twice, since nothing removes duplicates. A
  // bare Noop gets a new handle of its own.
  b.push_interceptor(shared).push_interceptor(shared).push_interceptor(Noop{});
  // with_interceptor consumes the builder and returns it with the new entry at the end, which
  // gives four entries: shared, shared, and two separate Noop objects.
  auto with = std::move(b).with_interceptor(Noop{});
  ASSERT_EQ(with.interceptors().size(), 4u);
  EXPECT_TRUE(with.interceptors()[0].value.same_object(shared));
  EXPECT_TRUE(with.interceptors()[1].value.same_object(shared));
  EXPECT_FALSE(with.interceptors()[2].value.same_object(shared));
  EXPECT_FALSE(with.interceptors()[3].value.same_object(with.interceptors()[2].value));
  EXPECT_EQ(base::debug(with.interceptors()[0]),
            "Tracked { _origin: \"b\", value: SharedInterceptor { interceptor: Noop } }");
  // The enable check travels with the handle: a marker for its type switches it off.
  klt_tamber_types::config_bag::ConfigBag bag;
  EXPECT_TRUE(shared.is_enabled(bag));
  // The marker goes into the state of this bag and names the type, not an object. That is why the
  // handle at index 3, a separate Noop, is switched off as well, while a bag without the marker
  // leaves interceptors of this type enabled.
  interceptors::disable_interceptor<Noop>(bag.interceptor_state(), "test");
  EXPECT_FALSE(shared.is_enabled(bag));
  EXPECT_FALSE(with.interceptors()[3].value.is_enabled(bag));
}

TEST(RuntimeComponents, RendersTrackedHandlesOfTheFinishedSet) {
  auto b = fakes::complete_builder("plugin");
  // A client is set so that the text shows an optional slot both ways: filled as Some(...) here,
  // and None for the time source and sleep implementation. Required slots print their tracked
  // value without Some.
  b.set_http_client(Client{});
  auto built = std::move(b).build();
  ASSERT_TRUE(built.has_value());
  // The partition number depends on how many partitions were created earlier in the process, so it
  // is read from the built set and spliced into the expected text instead of being written as a
  // constant.
  EXPECT_EQ(
      base::debug(*built),
      "RuntimeComponents { auth_scheme_option_resolver: Tracked { _origin: \"plugin\", value: "
      "SharedAuthSchemeOptionResolver(StaticAuthSchemeOptionResolver { auth_scheme_options: [AuthSchemeId { "
      "scheme_id: \"sigv4\" }] }) }, http_client: Some(Tracked { _origin: \"plugin\", value: "
      "SharedHttpClient { "
      "selector: Client } }), endpoint_resolver: Tracked { _origin: \"plugin\", value: "
      "SharedEndpointResolver(FakeEndpointResolver) }, auth_schemes: {AuthSchemeId { scheme_id: \"sigv4\" }: "
      "Tracked { _origin: \"plugin\", value: SharedAuthScheme(FakeAuthScheme) }}, identity_cache: Tracked { "
      "_origin: \"plugin\", value: SharedIdentityCache(FakeIdentityCache) }, identity_resolvers: "
      "{AuthSchemeId { scheme_id: \"sigv4\" }: Tracked { _origin: \"plugin\", value: SharedIdentityResolver "
      "{ "
      "inner: FakeResolver, cache_partition: IdentityCachePartition(" +
          std::to_string(built->identity_resolver(auth::SIGV4_SCHEME_ID)->cache_partition().value()) +
          ") } }}, interceptors: [], retry_classifiers: [], retry_strategy: Tracked { _origin: \"plugin\", "
          "value: SharedRetryStrategy(FakeRetryStrategy) }, time_source: None, sleep_impl: None, "
          "config_validators: [] }");
  // The first arrow goes through the optional to the shared handle; the explicit operator-> then
  // goes through the handle to the client itself. Client does not override validation, so this
  // checks that the inherited behaviour accepts the config.
  EXPECT_TRUE(built->http_client()
                  ->
                  operator->()
                  ->validate_base_client_config(RuntimeComponentsBuilder("x"),
                                                klt_tamber_types::config_bag::ConfigBag())
                  .has_value());
  // Client provides no metadata, so the inherited answer is empty and callers cannot count on
  // having it.
  EXPECT_FALSE(built->http_client()->operator->()->connector_metadata().has_value());
}

}  // namespace
