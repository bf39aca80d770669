/*
 * Carries one operation from its input to an output or error. invoke_with_stop_point applies the
 * configuration, then runs operation_body under the operation time-out; that calls try_op, which
 * serializes the input once and loops over attempts, and then finally_op for the closing hooks.
 * Each attempt resolves identity and endpoint, signs, sends and deserializes. The
 * InterceptorContext carries input, request, response and errors between the steps, and its phase
 * must be advanced in order; most steps report failure by recording it there and returning, not
 * through a return value. The config bag passes settings and attempt state to the hooks.
 */
#include "klt_tamber_runtime/client/orchestrator.h"

#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"
#include "klt_tamber_runtime/client/interceptors.h"
#include "klt_tamber_runtime/client/orchestrator/auth.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime/client/orchestrator/http.h"
#include "klt_tamber_runtime/client/timeout.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_types/byte_stream.h"
#include "klt_tamber_types/timeout.h"

namespace klt_tamber_runtime::client::orchestrator {

namespace api = klt_tamber_runtime_api::client;
using api::orchestrator::AuthSchemeAndEndpointOrchestrationV2;
using api::orchestrator::LoadedRequestBody;
using api::orchestrator::SensitiveOutput;
using api::retries::AttemptDecision;
using api::retries::RequestAttempts;
using base::BoxError;
using base::log::Level;
using context::OrchestratorError;
using context::OutputOrError;
using context::RewindOutcome;
using interceptors::Interceptors;
using klt_tamber_runtime::client::http::body::minimum_throughput::MaybeUploadThroughputCheckFuture;
using klt_tamber_types::timeout::MergeTimeoutConfig;
using klt_tamber_types::timeout::TimeoutConfig;
using timeout::MaybeTimeoutConfig;
using timeout::TimeoutKind;

namespace {

// Halting means the remaining steps of the current stage are skipped; continuing means the error
// is recorded and the next step still runs.
constexpr std::string_view HALTING = "encountered orchestrator error; halting";
constexpr std::string_view CONTINUING = "encountered orchestrator error; continuing";

BoxError text_error(std::string_view text) { return BoxError(base::StringError(std::string(text))); }

// `Ok(Output(..))` or `Err(OrchestratorError { .. })`.
struct DebugOutcome {
  const OutputOrError& v;
  void debug_fmt(base::Formatter& f) const {
    if (v) {
      f.debug_tuple("Ok").field(*v).finish();
    } else {
      f.debug_tuple("Err").field(v.error()).finish();
    }
  }
};

}  // namespace

// Every failing step has a call site of its own, so the event's source line tells which step failed.
#define ORCH_HALT(scope, ctx, error)                  \
  do {                                                \
    ORCH_LOG((scope), Level::Debug, TARGET, HALTING); \
    (ctx).fail(error);                                \
  } while (0)
// Unlike ORCH_HALT, whose users return right after it, this lets the caller go on. The error is
// bound once, so an argument with a move in it is evaluated a single time, and it is logged before
// it is moved into the context.
#define ORCH_CONTINUE(scope, ctx, interceptor_error)                                       \
  do {                                                                                     \
    auto&& orch_err_ = (interceptor_error);                                                \
    ORCH_LOG((scope), Level::Debug, TARGET, CONTINUING, base::log::dbg("err", orch_err_)); \
    (ctx).fail(OrchestratorError::interceptor(std::move(orch_err_)));                      \
  } while (0)

// Builds the bag and the components in two rounds, client first and operation second. A plugin or
// validation failure is returned as an error, while a failing hook is only recorded in ctx.
base::Result<RuntimeComponents, BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& cfg,
                                                              const RuntimePlugins& plugins,
                                                              LogScope parent) {
  Span span(parent, "apply_configuration");
  const LogScope scope = span.scope();

  auto client = plugins.apply_client_configuration(cfg);
  if (!client) return base::err(std::move(client).error());
  // Runs before the operation's plugins are applied, so client interceptors see the bag with the
  // client configuration only. A failure here does not stop the configuration: the components are
  // still needed for the closing hooks, and operation_body skips try_op when it finds ctx failed.
  if (auto r = Interceptors(client->interceptors()).read_before_execution(false, ctx, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }

  auto operation = plugins.apply_operation_configuration(cfg);
  if (!operation) return base::err(std::move(operation).error());
  // The flag picks the operation wording for the trace; this list holds the operation's
  // interceptors, as the client's have already run.
  if (auto r = Interceptors(operation->interceptors()).read_before_execution(true, ctx, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }

  auto built = api::runtime_components::RuntimeComponentsBuilder("merged orchestrator components")
                   .merge_from(*client)
                   .merge_from(*operation)
                   .build();
  if (!built) return base::err(BoxError(std::move(built).error()));

  // The time-out settings are merged once and the result is written back to the interceptor state,
  // so the code that follows works from one settled value.
  TimeoutConfig merged = cfg.sourced_get<MergeTimeoutConfig>();
  ORCH_LOG(scope, Level::Debug, TARGET, "timeout settings for this operation: " + base::debug(merged));
  cfg.interceptor_state().put_directly<MergeTimeoutConfig>(MergeTimeoutConfig::StoredType::set(merged));

  // Comes last because it needs both the finished components and the merged bag.
  if (auto r = built->validate_final_config(cfg); !r) return base::err(std::move(r).error());
  return std::move(*built);
}

namespace {

// Runs the stages of one attempt's deserialization and gives its result.
base::Task<OutputOrError> deserialize(InterceptorContext& ctx, const ConfigBag& cfg, LogScope parent) {
  Span span(parent, "deserialization");
  const LogScope scope = span.scope();
  auto* response = ctx.response_mut();
  // try_attempt stores the response before calling this, so a missing one is a programming error.
  if (response == nullptr) base::fatal("set during transmit");
  const auto* deserializer = cfg.load<api::ser_de::SharedResponseDeserializer>();
  if (deserializer == nullptr) base::fatal("a request deserializer must be in the config bag");

  // The deserializer gets a first look at the response before its body is read. If it gives a
  // result, the body is not read here; if it gives none, the body is read into memory and the
  // second method is used.
  std::optional<OutputOrError> streamed;
  {
    Span streaming(scope, "deserialize_streaming");
    streamed = (*deserializer)->deserialize_streaming(*response);
  }
  if (streamed) co_return std::move(*streamed);

  // A limit in the bag replaces the default limit.
  const auto* limit = cfg.load<http::ResponseBodyLimit>();
  base::Result<void, BoxError> read;
  {
    Span reading(scope, "read_body");
    read = co_await http::read_body(*response, limit ? limit->max_bytes : http::ResponseBodyLimit::DEFAULT);
  }
  // The response did arrive, so a failure while reading its body is reported as a response error
  // and not as a connector error.
  if (!read) co_return base::err(OrchestratorError::response(std::move(read).error()));

  Span nonstreaming(scope, "deserialize_nonstreaming");
  http::log_response_body(*response, cfg, nonstreaming.scope());
  co_return (*deserializer)->deserialize_nonstreaming(*response);
}

}  // namespace

// Runs the steps of one attempt. It returns nothing: a failing step records its error in ctx and
// ends the attempt, and run_attempt then calls finally_attempt whatever happened here.
base::Task<void> try_attempt(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                             StopPoint stop_point, LogScope scope) {
  const Interceptors hooks(components.interceptors());

  if (auto r = hooks.read_before_attempt(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  // Comes before the endpoint because both endpoint resolution and signing use the identity chosen
  // here.
  auto outcome = co_await auth::resolve_identity(components, cfg, scope);
  if (!outcome) {
    ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(outcome).error()));
    co_return;
  }

  // Resolving the identity may already have produced an endpoint. In that case it is applied to
  // the request and then kept in the bag; it has to be applied first, since storing it moves it
  // away.
  if (outcome->endpoint) {
    if (auto r = endpoints::apply_endpoint(*outcome->endpoint, ctx, cfg, scope); !r) {
      ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(r).error()));
      co_return;
    }
    cfg.interceptor_state().store_put(std::move(*outcome->endpoint));
    // Moving the value out leaves the optional engaged, so it is emptied by hand.
    outcome->endpoint.reset();
  } else {
    base::Result<void, BoxError> r;
    {
      Span span(scope, "orchestrate_endpoint");
      // With no endpoint at hand, it is resolved now, using the identity.
      r = co_await endpoints::orchestrate_endpoint(outcome->identity, ctx, components, cfg, span.scope());
    }
    if (!r) {
      ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(r).error()));
      co_return;
    }
  }

  // The endpoint is already applied, and this is the last hook able to change the request before
  // it is signed.
  if (auto r = hooks.modify_before_signing(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  if (auto r = hooks.read_before_signing(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  if (auto r = auth::sign_request(outcome->scheme_id, outcome->identity, ctx, components, cfg, scope); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(r).error()));
    co_return;
  }

  if (auto r = hooks.read_after_signing(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  // Changes made by this hook come after signing, so the signature was not computed over them.
  if (auto r = hooks.modify_before_transmit(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  if (auto r = hooks.read_before_transmit(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  // Ends without an error: ctx keeps the signed request and has no response. The completion hooks
  // and the retry strategy still run after this.
  if (stop_point == StopPoint::BeforeTransmit) {
    ORCH_LOG(scope, Level::Debug, TARGET,
             "ending orchestration early because the stop point is `BeforeTransmit`");
    co_return;
  }

  // Transmission.
  ctx.enter_transmit_phase();
  // The request is moved out of ctx to be sent, so another attempt depends on the rewind in try_op
  // to bring it back.
  auto request = ctx.extract_request();
  if (!request) base::fatal("set during serialization");
  // Sensitive bodies stay out of the log unless the user opted in; credential headers never show.
  ORCH_LOG(scope, Level::Trace, TARGET, "transmitting request",
           base::log::dbg("request", http::LoggedRequest{*request, cfg.load<SensitiveOutput>() != nullptr &&
                                                                       !http::log_sensitive_bodies()}));
  // Declared outside the block so that the result outlives the client, connector and send future.
  std::optional<base::Result<klt_tamber_runtime_api::http::Response, api::result::ConnectorError>> sent;
  {
    auto client = components.http_client();
    if (!client) {
      ORCH_HALT(scope, ctx,
                OrchestratorError::other(text_error(
                    "no HTTP client was available to send this request. Enable the default HTTPS client "
                    "when building the program, or configure an HTTP client for this operation.")));
      co_return;
    }
    // Only the connect and read limits go to the connector. The attempt and operation limits are
    // applied further out, by maybe_timeout.
    const TimeoutConfig* timeouts = cfg.load<TimeoutConfig>();
    if (timeouts == nullptr) base::fatal("timeout config must be set");
    const api::http::HttpConnectorSettings settings{timeouts->connect_timeout.value(),
                                                    timeouts->read_timeout.value()};
    auto connector = (*client)->http_connector(settings, components);
    // The upload check may outlive this frame's wait by a moment when the attempt is abandoned: it
    // holds the client and connector until its send has ended.
    auto keep_alive =
        std::make_shared<const std::pair<api::http::SharedHttpClient, api::http::SharedHttpConnector>>(
            *client, connector);
    auto send = MaybeUploadThroughputCheckFuture::new_(cfg, components, connector->call(std::move(*request)),
                                                       std::move(keep_alive));
    sent = co_await send.get_async();
    // The send future, the connector and the client are released here, before the outcome is read.
  }
  // The optional is filled by now, as the one path through the block that does not set it returns
  // early.
  if (!*sent) {
    ORCH_HALT(scope, ctx, OrchestratorError::connector(std::move(*sent).error()));
    co_return;
  }
  // Logged before the response is moved into ctx.
  ORCH_LOG(scope, Level::Trace, TARGET, "received response from service", base::log::dbg("response", **sent));
  ctx.store_response(std::move(**sent));
  ctx.enter_before_deserialization_phase();

  // The body has not been read by the orchestrator yet; that happens in deserialize, after these
  // three hooks.
  if (auto r = hooks.read_after_transmit(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  if (auto r = hooks.modify_before_deserialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  if (auto r = hooks.read_before_deserialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  ctx.enter_deserialization_phase();
  // A failed deserialization is not a halt. Output and error are stored alike and the next hook
  // runs either way, which is what lets the connection poisoning interceptor see a transient
  // error.
  OutputOrError result = co_await deserialize(ctx, cfg, scope);
  ORCH_LOG(scope, Level::Trace, TARGET, "", base::log::dbg("output_or_error", DebugOutcome{result}));
  ctx.store_output_or_error(std::move(result));
  ctx.enter_after_deserialization_phase();

  if (auto r = hooks.read_after_deserialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
}

// Closes one attempt, failed or not. A hook that fails has its error recorded, and the second hook
// still runs.
void finally_attempt(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                     LogScope scope) {
  const Interceptors hooks(components.interceptors());
  if (auto r = hooks.modify_before_attempt_completion(ctx, components, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }
  if (auto r = hooks.read_after_attempt(ctx, components, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }
}

// Closes the whole operation once, after the last attempt, and also when try_op was skipped or
// halted. As in finally_attempt, a failure in the first hook does not hold back the second.
void finally_op(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                LogScope scope) {
  const Interceptors hooks(components.interceptors());
  if (auto r = hooks.modify_before_completion(ctx, components, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }
  if (auto r = hooks.read_after_execution(ctx, components, cfg); !r) {
    ORCH_CONTINUE(scope, ctx, std::move(r).error());
  }
}

namespace {

// One attempt and its completion hooks. finally_attempt follows try_attempt with no suspension in
// between, so an attempt that finished is always completed, even when its time-out is due.
base::Task<base::Result<void, SdkError>> run_attempt(InterceptorContext& ctx, ConfigBag& cfg,
                                                     const RuntimeComponents& components,
                                                     StopPoint stop_point, uint32_t attempt, LogScope scope) {
  ORCH_LOG(scope, Level::Debug, TARGET, "beginning attempt #" + std::to_string(attempt));
  {
    Span span(scope, "try_attempt", "attempt", attempt);
    co_await try_attempt(ctx, cfg, components, stop_point, span.scope());
  }
  Span span(scope, "finally_attempt", "attempt", attempt);
  finally_attempt(ctx, cfg, components, span.scope());
  // The result is a success even when the attempt failed, since its error is held in ctx. An error
  // in this type's place comes from the time-out wrapped around this task.
  co_return base::Result<void, SdkError>();
}

// Serialization, then the attempt loop.
base::Task<void> try_op(InterceptorContext& ctx, ConfigBag& cfg, const RuntimeComponents& components,
                        StopPoint stop_point, LogScope scope) {
  // The hooks up to the retry loop run once per operation; those in try_attempt run again for each
  // attempt.
  const Interceptors hooks(components.interceptors());
  if (auto r = hooks.modify_before_serialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  if (auto r = hooks.read_before_serialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  ctx.enter_serialization_phase();
  {
    Span span(scope, "serialization");
    const auto* stored = cfg.load<api::ser_de::SharedRequestSerializer>();
    if (stored == nullptr) base::fatal("request serializer must be in the config bag");
    const api::ser_de::SharedRequestSerializer serializer = *stored;
    // The input is moved out of ctx and used up by the serializer. Later attempts reuse the stored
    // request and do not serialize again.
    auto input = ctx.extract_input();
    if (!input) base::fatal("input set at this point");
    auto request = serializer->serialize_input(std::move(*input), cfg);
    if (!request) {
      ORCH_HALT(span.scope(), ctx, OrchestratorError::other(std::move(request).error()));
      co_return;
    }
    ctx.store_request(std::move(*request));
  }

  // When the bag asks for it, the body is taken out of the request, collected into memory and put
  // back.
  if (const auto* loaded = cfg.load<LoadedRequestBody>(); loaded != nullptr && loaded->is_requested()) {
    ORCH_LOG(scope, Level::Debug, TARGET, "loading request body into memory");
    auto* request = ctx.request_mut();
    if (request == nullptr) base::fatal("set above");
    klt_tamber_types::SdkBody body = request->take_body();
    auto collected = co_await klt_tamber_types::byte_stream::collect(body);
    if (!collected) {
      ORCH_HALT(scope, ctx, OrchestratorError::other(BoxError(std::move(collected).error())));
      co_return;
    }
    // Looked up again after the suspension instead of keeping the earlier pointer across it.
    request = ctx.request_mut();
    if (request == nullptr) base::fatal("set above");
    // The new body has to be made before the next line, which moves the collected bytes into the
    // bag for others to read.
    request->body() = klt_tamber_types::SdkBody::from(*collected);
    cfg.interceptor_state().store_put(LoadedRequestBody::loaded(std::move(*collected)));
  }

  ctx.enter_before_transmit_phase();
  if (auto r = hooks.read_after_serialization(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }
  // The last hook before the checkpoint, so what it changes in the request is part of what each
  // attempt starts from.
  if (auto r = hooks.modify_before_retry_loop(ctx, components, cfg); !r) {
    ORCH_HALT(scope, ctx, OrchestratorError::interceptor(std::move(r).error()));
    co_return;
  }

  // The strategy can refuse with an error, decline, or agree with or without a delay.
  auto initial = components.retry_strategy()->should_attempt_initial_request(components, cfg);
  if (!initial) {
    ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(initial).error()));
    co_return;
  }
  // A decline carries no reason, so one is supplied here; otherwise the operation would end with
  // neither a response nor an error.
  if (initial->is_decline()) {
    ORCH_HALT(scope, ctx,
              OrchestratorError::other(text_error("the retry strategy indicates that an initial request "
                                                  "shouldn't be made, but it didn't specify why")));
    co_return;
  }
  // This wait falls outside the attempt time-out but inside the operation time-out, which covers
  // all of try_op.
  if (const auto& delay = initial->delay()) {
    auto sleep_impl = components.sleep_impl();
    if (!sleep_impl) {
      ORCH_HALT(scope, ctx,
                OrchestratorError::other(text_error("the retry strategy requested a delay before sending the "
                                                    "initial request, but no 'async sleep' implementation "
                                                    "was set")));
      co_return;
    }
    ORCH_LOG(scope, Level::Debug, TARGET,
             "retry strategy has OKed initial request after a " + base::debug(*delay) + " delay");
    auto sleep = (*sleep_impl)->sleep(*delay);
    co_await sleep.wait();
  } else {
    ORCH_LOG(scope, Level::Debug, TARGET, "retry strategy has OKed initial request");
  }

  // Taken after serialization, body loading and the hooks above, so a rewind brings back the
  // request as it stands here, before any endpoint or signature was added.
  ctx.save_checkpoint();
  // The duration is kept for the log message; the sleep is what gets awaited.
  struct PendingDelay {
    base::Duration duration;
    klt_tamber_async::rt::sleep::Sleep sleep;
  };
  std::optional<PendingDelay> pending;
  // The number wraps as an unsigned 32-bit count; only the strategy or a failed rewind ends the loop.
  for (uint32_t attempt = 1;; ++attempt) {
    ORCH_LOG(scope, Level::Trace, TARGET,
             "checking if context can be rewound for attempt #" + std::to_string(attempt));
    // Also asked ahead of the first attempt. Without a checkpoint the loop ends and no new error
    // is recorded, so ctx keeps what the previous attempt left.
    if (ctx.rewind() == RewindOutcome::NoCheckpoint) {
      ORCH_LOG(scope, Level::Debug, TARGET,
               "request cannot be retried since the request body cannot be cloned");
      co_return;
    }
    // Stored before the attempt begins, so its hooks can read the number.
    cfg.interceptor_state().store_put(RequestAttempts{attempt});
    // Waits only after the rewind has succeeded, so no time is spent waiting to resend a request
    // that cannot be rebuilt.
    if (pending) {
      PendingDelay delay = std::move(*pending);
      pending.reset();
      ORCH_LOG(scope, Level::Debug, TARGET, "delaying for " + base::debug(delay.duration));
      co_await delay.sleep.wait();
    }

    // Made anew for each attempt and after the delay, so every attempt has its full time and the
    // wait is not charged to it.
    MaybeTimeoutConfig timeout_config =
        MaybeTimeoutConfig::from(components, cfg, TimeoutKind::OperationAttempt);
    ORCH_LOG(scope, Level::Trace, TARGET, "", base::log::dbg("attempt_timeout_config", timeout_config));
    auto finished = co_await timeout::maybe_timeout(
        run_attempt(ctx, cfg, components, stop_point, attempt, scope), std::move(timeout_config));
    // Only a time-out arrives here, since run_attempt itself returns success. It is recorded in
    // ctx like other attempt errors, so the strategy below can decide whether to retry it.
    if (!finished) {
      auto source = std::move(finished).error().into_source();
      OrchestratorError error = OrchestratorError::timeout(source ? std::move(*source) : BoxError());
      ORCH_LOG(scope, Level::Debug, TARGET, CONTINUING, base::log::dbg("err", error));
      ctx.fail(std::move(error));
    }

    // Asked after each attempt, including one that succeeded; the strategy reads the outcome from
    // ctx.
    auto decision = components.retry_strategy()->should_attempt_retry(ctx, components, cfg);
    if (!decision) {
      ORCH_HALT(scope, ctx, OrchestratorError::other(std::move(decision).error()));
      co_return;
    }
    // The normal way out of the loop. ctx is left alone, so the last attempt's output or error
    // becomes the operation's.
    if (decision->is_decline()) {
      ORCH_LOG(scope, Level::Debug, TARGET,
               "a retry is either unnecessary or not possible, exiting attempt loop");
      co_return;
    }
    // With no delay, the next attempt starts at once. With one of 1 s, the sleep is due 1 s after
    // this decision, so time spent on the rewind is not added to it.
    if (const auto& delay = decision->delay()) {
      auto sleep_impl = components.sleep_impl();
      if (!sleep_impl) {
        ORCH_HALT(
            scope, ctx,
            OrchestratorError::other(text_error("the retry strategy requested a delay before sending the "
                                                "retry request, but no 'async sleep' implementation "
                                                "was set")));
        co_return;
      }
      // Made now, so its deadline counts from the decision; awaited after the next rewind.
      pending.emplace(PendingDelay{*delay, (*sleep_impl)->sleep(*delay)});
    }
  }
}

// Owns ctx for the whole operation and turns a recorded failure into the returned error. cfg and
// components are borrowed from the caller's frame.
base::Task<base::Result<InterceptorContext, SdkError>> operation_body(InterceptorContext ctx, ConfigBag& cfg,
                                                                      const RuntimeComponents& components,
                                                                      StopPoint stop_point, LogScope scope) {
  // A read_before_execution hook may already have failed during configuration. Nothing is sent
  // then, but the closing hooks below still run.
  if (!ctx.is_failed()) {
    Span span(scope, "try_op");
    co_await try_op(ctx, cfg, components, stop_point, span.scope());
  }
  {
    Span span(scope, "finally_op");
    finally_op(ctx, cfg, components, span.scope());
  }
  if (ctx.is_failed()) {
    // finalize turns the recorded failure into the public error type; a success from a failed
    // context would contradict the check above.
    auto finalized = std::move(ctx).finalize();
    if (finalized) base::fatal("it is failed");
    co_return base::err(std::move(finalized).error());
  }
  // Returned without being finalized, so a caller that stopped before transmit can still reach the
  // request.
  co_return std::move(ctx);
}

}  // namespace

// The two name parameters are not used here.
base::Task<base::Result<InterceptorContext, SdkError>> invoke_with_stop_point(std::string_view,
                                                                              std::string_view, Input input,
                                                                              const RuntimePlugins& plugins,
                                                                              StopPoint stop_point,
                                                                              LogScope scope) {
  // The bag and the components live in this coroutine's frame, and operation_body refers to them.
  // They stay valid because the frame waits for it below.
  ConfigBag cfg;
  InterceptorContext ctx(std::move(input));
  auto components = apply_configuration(ctx, cfg, plugins, scope);
  // Returned directly, without the closing hooks: the components that would supply the
  // interceptors were never built.
  if (!components) co_return base::err(SdkError::construction_failure(std::move(components).error()));
  ORCH_LOG(scope, Level::Trace, TARGET, "", base::log::dbg("runtime_components", *components));

  // Made after the configuration, so that work is not counted. The limit covers serialization, all
  // attempts, the delays between them and the closing hooks.
  MaybeTimeoutConfig operation_timeout = MaybeTimeoutConfig::from(*components, cfg, TimeoutKind::Operation);
  ORCH_LOG(scope, Level::Trace, TARGET, "", base::log::dbg("operation_timeout_config", operation_timeout));
  co_return co_await timeout::maybe_timeout(
      operation_body(std::move(ctx), cfg, *components, stop_point, scope), std::move(operation_timeout));
}

// Runs the operation to its end and takes the output from the context. An error from the inner
// call is already in its final form and is passed on as it is.
base::Task<base::Result<Output, SdkError>> invoke(std::string_view service_name,
                                                  std::string_view operation_name, Input input,
                                                  const RuntimePlugins& plugins, LogScope scope) {
  auto ctx = co_await invoke_with_stop_point(service_name, operation_name, std::move(input), plugins,
                                             StopPoint::NoStop, scope);
  if (!ctx) co_return base::err(std::move(ctx).error());
  co_return std::move(*ctx).finalize();
}

}  // namespace klt_tamber_runtime::client::orchestrator
