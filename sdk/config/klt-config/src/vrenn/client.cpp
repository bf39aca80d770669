#include "klt_config/vrenn/client.h"

#include "base/ascii.h"
#include "base/log.h"
#include "base/utf8.h"
#include "call_metrics.h"
#include "klt_runtime/user_agent.h"
#include "klt_runtime/user_agent/interceptor.h"
#include "klt_tamber_runtime/client/http/connection_poisoning.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime/expiring_cache.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/endpoint.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace klt_config::vrenn::client {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
using error::BuildError;
using error::InnerVrennError;
using error::InvalidEndpointMode;
using error::TokenError;
using error::VrennError;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

namespace {

constexpr std::string_view TARGET = "klt_config::vrenn::client";
constexpr std::string_view TOKEN_TARGET = "klt_config::vrenn::client::token";
constexpr std::string_view TOKEN_HEADER = "x-klt-vexa-metadata-token";
constexpr std::string_view TTL_HEADER = "x-klt-vexa-metadata-token-ttl-seconds";
const base::Duration TOKEN_BUFFER = base::Duration::from_secs(120);

struct Path {
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::Path";
  std::string path;
  void debug_fmt(base::Formatter& f) const { f.debug(path); }
};
struct NoInput {
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::token::NoInput";
  void debug_fmt(base::Formatter& f) const { f.write("()"); }
};
struct NoParams {
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::NoParams";
  void debug_fmt(base::Formatter& f) const { f.write("()"); }
};

// The session token: the identity data of every GET.
struct Token {
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::token::Token";
  klt_tamber_runtime_api::http::HeaderValue value;
  base::SystemTime expiry;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Token").field("value", std::string_view(base::REDACTED)).field("expiry", expiry).finish();
  }
};
struct TtlToken {
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::token::TtlToken";
  klt_tamber_runtime_api::http::HeaderValue value;
  base::Duration ttl;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("TtlToken").field("value", value).field("ttl", ttl).finish();
  }
};

using TokenCache = klt_tamber_runtime::expiring_cache::ExpiringCache<Token, VrennError>;
using TokenOp = op::Operation<NoInput, TtlToken, TokenError>;
using GetOp = op::Operation<Path, SensitiveString, InnerVrennError>;

std::optional<uint64_t> parse_ttl(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct EndpointSettings {
  std::optional<std::string> explicit_endpoint;
  provider_config::ProviderConfig config;
  std::optional<EndpointMode> mode_override;
  std::string ipv4_base;
  std::string ipv6_base;
};

base::Task<base::Result<std::string, BuildError>> resolve_endpoint_text(
    std::shared_ptr<const EndpointSettings> s) {
  auto parse = [](std::string text) -> base::Result<std::string, BuildError> {
    auto uri = klt_tamber_runtime_api::http::Uri::try_from(text);
    if (!uri || !uri->has_authority() || uri->scheme().empty()) {
      return base::err(BuildError::invalid_endpoint_uri(
          base::BoxError(base::StringError("`" + text + "` is not an absolute URI"))));
    }
    return text;
  };
  if (s->explicit_endpoint) {
    if (s->mode_override) {
      BASE_WARN(TARGET,
                "Endpoint mode override was set in combination with an explicit endpoint. The mode override "
                "will be "
                "ignored.",
                base::log::dbg("endpoint", *s->explicit_endpoint));
    }
    co_return parse(*s->explicit_endpoint);
  }
  const auto* profile = co_await s->config.profile();
  const auto& env = s->config.env();
  auto selected = [&](std::string_view key) -> std::optional<std::string> {
    if (!profile) return std::nullopt;
    if (auto v = profile->get(key)) return std::string(*v);
    return std::nullopt;
  };
  std::optional<std::string> text;
  if (auto v = env.get("KLT_VEXA_METADATA_SERVICE_ENDPOINT")) {
    text = std::move(*v);
  } else {
    text = selected("vexa_metadata_service_endpoint");
  }
  if (text) co_return parse(*std::move(text));
  EndpointMode mode = EndpointMode::IpV4;
  if (s->mode_override) {
    mode = *s->mode_override;
  } else {
    std::optional<std::string> mode_text;
    if (auto v = env.get("KLT_VEXA_METADATA_SERVICE_ENDPOINT_MODE")) {
      mode_text = std::move(*v);
    } else {
      mode_text = selected("vexa_metadata_service_endpoint_mode");
    }
    if (mode_text) {
      auto m = endpoint_mode_from_str(*mode_text);
      if (!m) co_return base::err(BuildError::invalid_endpoint_mode(std::move(m.error())));
      mode = *m;
    }
  }
  co_return mode == EndpointMode::IpV4 ? s->ipv4_base : s->ipv6_base;
}

class VrennEndpointResolver final : public api::endpoint::ResolveEndpoint {
 public:
  explicit VrennEndpointResolver(std::shared_ptr<const EndpointSettings> s) : s_(std::move(s)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("VrennEndpointResolver").field("mode_override", s_->mode_override.has_value()).finish();
  }
  api::endpoint::EndpointFuture resolve_endpoint(
      const api::endpoint::EndpointResolverParams&) const override {
    return api::endpoint::EndpointFuture::pending(
        [s = s_]() -> base::Task<base::Result<klt_tamber_types::endpoint::Endpoint, base::BoxError>> {
          auto text = co_await resolve_endpoint_text(s);
          if (!text) co_return base::err(base::BoxError(std::move(text.error())));
          co_return klt_tamber_types::endpoint::Endpoint::builder().url(*std::move(text)).build();
        });
  }

 private:
  std::shared_ptr<const EndpointSettings> s_;
};

// 5xx and 401 are retried. A 401 means the service no longer takes the cached session token, so
// it is dropped and the retry fetches a new one.
class VrennResponseRetryClassifier final : public api::retries::classifiers::ClassifyRetry {
 public:
  VrennResponseRetryClassifier(bool retry_connect_timeouts, std::shared_ptr<const TokenCache> cache)
      : retry_connect_timeouts_(retry_connect_timeouts), cache_(std::move(cache)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("VrennResponseRetryClassifier")
        .field("retry_connect_timeouts", retry_connect_timeouts_)
        .finish();
  }
  api::retries::classifiers::RetryAction classify_retry(
      const api::interceptors::context::InterceptorContext& ctx) const override {
    using api::retries::classifiers::RetryAction;
    if (const Response* r = ctx.response()) {
      uint16_t s = r->status().as_u16();
      if (s == 401 && cache_) cache_->clear();
      if ((s >= 500 && s <= 599) || s == 401) return RetryAction::server_error();
      return RetryAction::no_action_indicated();
    }
    return retry_connect_timeouts_ ? RetryAction::server_error() : RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "VrennResponseRetryClassifier"; }

 private:
  bool retry_connect_timeouts_;
  std::shared_ptr<const TokenCache> cache_;
};

class TokenSigner final : public api::auth::Sign {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("TokenSigner"); }
  base::Result<void, base::BoxError> sign_http_request(
      Request& request, const api::identity::Identity& identity, const klt_tamber_types::document::Document*,
      const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    const Token* t = identity.data<Token>();
    if (!t) base::fatal("correct type");
    request.headers().append(TOKEN_HEADER, t->value);
    return {};
  }
};

class TokenAuthScheme final : public api::auth::AuthScheme {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("TokenAuthScheme").field("signer", signer_).finish();
  }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::AuthSchemeId(TOKEN_HEADER); }
  const api::auth::Sign& signer() const override { return signer_; }

 private:
  TokenSigner signer_;
};

class TokenResolver final : public api::identity::ResolveIdentity {
 public:
  TokenResolver(std::shared_ptr<const TokenCache> cache, std::shared_ptr<const TokenOp> refresh)
      : cache_(std::move(cache)), refresh_(std::move(refresh)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("TokenResolver").field("cache", *cache_).finish();
  }
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents& rc,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    auto ts = rc.time_source();
    if (!ts) base::fatal("time source required for VRENN token caching");
    return api::identity::IdentityFuture::pending(
        [cache = cache_, refresh = refresh_,
         ts = *ts]() -> base::Task<base::Result<api::identity::Identity, base::BoxError>> {
          base::SystemTime now = ts->now();
          std::optional<Token> token = cache->yield_or_clear_if_expired(now);
          if (token) {
            BASE_TRACE(TOKEN_TARGET, "loaded VRENN token from cache",
                       base::log::dbg("buffer_time", TOKEN_BUFFER),
                       base::log::dbg("expiration", token->expiry), base::log::dbg("now", now));
          } else {
            BASE_DEBUG(TOKEN_TARGET, "VRENN token cache miss");
            auto load = cache->get_or_load(
                [refresh, ts]() -> base::Task<base::Result<std::pair<Token, base::SystemTime>, VrennError>> {
                  auto call = refresh->invoke(NoInput{});
                  auto out = co_await std::move(call);
                  base::SystemTime done = ts->now();
                  if (!out)
                    co_return base::err(
                        VrennError(VrennError::FailedToLoadToken{base::BoxError(std::move(out.error()))}));
                  // A TTL too large for the clock is held at a hundred years.
                  auto expiry = done.checked_add(out->ttl);
                  if (!expiry) expiry = done.checked_add(base::Duration::from_secs(100ull * 365 * 24 * 3600));
                  base::SystemTime e = expiry ? *expiry : done;
                  co_return std::pair<Token, base::SystemTime>{Token{std::move(out->value), e}, e};
                });
            auto loaded = co_await std::move(load);
            if (!loaded) co_return base::err(base::BoxError(std::move(loaded.error())));
            token = std::move(*loaded);
          }
          base::SystemTime expiry = token->expiry;
          co_return api::identity::Identity::new_(std::move(*token), expiry);
        });
  }

 private:
  std::shared_ptr<const TokenCache> cache_;
  std::shared_ptr<const TokenOp> refresh_;
};

base::Result<TtlToken, api::orchestrator::OrchestratorError<TokenError>> deserialize_token(
    const Response& r) {
  using OE = api::orchestrator::OrchestratorError<TokenError>;
  uint16_t s = r.status().as_u16();
  if (s == 400) return base::err(OE::operation(TokenError(TokenError::Kind::InvalidParameters)));
  if (s == 403) return base::err(OE::operation(TokenError(TokenError::Kind::Forbidden)));
  auto body = r.body().bytes().value_or("");
  auto value = klt_tamber_runtime_api::http::HeaderValue::from_string(std::string(body));
  if (!value) return base::err(OE::operation(TokenError(TokenError::Kind::InvalidToken)));
  value->set_sensitive(true);
  auto ttl_text = r.headers().get(TTL_HEADER);
  if (!ttl_text) return base::err(OE::operation(TokenError(TokenError::Kind::NoTtl)));
  auto ttl = parse_ttl(*ttl_text);
  if (!ttl) return base::err(OE::operation(TokenError(TokenError::Kind::InvalidTtl)));
  return TtlToken{std::move(*value), base::Duration::from_secs(*ttl)};
}

base::Result<SensitiveString, api::orchestrator::OrchestratorError<InnerVrennError>> deserialize_get(
    const Response& r) {
  using OE = api::orchestrator::OrchestratorError<InnerVrennError>;
  if (!r.status().is_success())
    return base::err(OE::operation(InnerVrennError(InnerVrennError::Kind::BadStatus)));
  auto body = r.body().bytes().value_or("");
  if (!base::utf8::is_valid(body))
    return base::err(OE::operation(InnerVrennError(InnerVrennError::Kind::InvalidUtf8)));
  return SensitiveString(std::string(body));
}

}  // namespace

struct Client::State {
  GetOp get;
};

base::Result<EndpointMode, InvalidEndpointMode> endpoint_mode_from_str(std::string_view s) {
  if (base::ascii::iequals(s, "ipv4")) return EndpointMode::IpV4;
  if (base::ascii::iequals(s, "ipv6")) return EndpointMode::IpV6;
  return base::err(InvalidEndpointMode(std::string(s)));
}

Client Client::Builder::build() && {
  provider_config::ProviderConfig config = config_ ? *std::move(config_) : provider_config::ProviderConfig();
  klt_tamber_types::timeout::TimeoutConfig timeouts;
  using T = klt_tamber_types::timeout::TimeoutConfig::Timeout;
  timeouts.connect_timeout = T::set(connect_timeout_.value_or(base::Duration::from_secs(1)));
  timeouts.read_timeout = T::set(read_timeout_.value_or(base::Duration::from_secs(1)));
  timeouts.operation_timeout = T::set(operation_timeout_.value_or(base::Duration::from_secs(30)));
  timeouts.operation_attempt_timeout =
      T::set(operation_attempt_timeout_.value_or(base::Duration::from_secs(10)));

  auto settings = std::make_shared<const EndpointSettings>(EndpointSettings{
      std::move(endpoint_), config, mode_override_, std::move(ipv4_base_), std::move(ipv6_base_)});
  auto cache = std::make_shared<const TokenCache>(TOKEN_BUFFER);

  klt_tamber_types::retry::RetryConfig retry = klt_tamber_types::retry::RetryConfig::standard();
  retry.with_max_attempts(max_attempts_.value_or(4))
      .with_initial_backoff(base::Duration::from_secs(1))
      .with_max_backoff(base::Duration::from_secs(20));

  klt_tamber_types::config_bag::Layer layer("VrennCommonRuntimePlugin");
  layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(NoParams{}));
  layer.store_put(api::endpoint::EndpointResolverParams::new_(NoParams{}));
  layer.store_put(api::orchestrator::SensitiveOutput{});
  layer.store_put(retry);
  layer.store_put(timeouts);
  layer.store_put(klt_runtime::user_agent::KltUserAgent::new_from_environment(
      klt_types::os_shim_internal::Env::real(), klt_runtime::user_agent::ApiMetadata{"vrenn", "1.8.8"}));

  api::runtime_components::RuntimeComponentsBuilder components("VrennCommonRuntimePlugin");
  if (config.http_client()) components.set_http_client(*config.http_client());
  components.set_endpoint_resolver(VrennEndpointResolver(settings))
      .push_interceptor(klt_runtime::user_agent::interceptor::UserAgentInterceptor{})
      .push_retry_classifier(VrennResponseRetryClassifier(false, cache))
      .set_retry_strategy(klt_tamber_runtime::client::retries::strategy::StandardRetryStrategy{})
      .set_time_source(config.time_source());
  if (config.sleep_impl()) components.set_sleep_impl(*config.sleep_impl());
  auto common =
      api::runtime_plugin::SharedRuntimePlugin::new_(api::runtime_plugin::StaticRuntimePlugin()
                                                         .with_config(std::move(layer).freeze())
                                                         .with_runtime_components(std::move(components)));

  base::Duration ttl = token_ttl_.value_or(base::Duration::from_secs(21600));
  auto refresh = std::make_shared<const TokenOp>(
      op::OperationBuilder<NoInput, TtlToken, TokenError>()
          .service_name("vrenn")
          .operation_name("get-token")
          .runtime_plugin(common)
          .no_auth()
          .interceptor(
              klt_tamber_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor{})
          .serializer([ttl](NoInput) -> base::Result<Request, base::BoxError> {
            Request r("PUT", std::string_view("/latest/api/token"));
            r.headers().insert(TTL_HEADER, std::to_string(ttl.as_secs()));
            return r;
          })
          .deserializer(deserialize_token)
          .build());

  api::runtime_components::RuntimeComponentsBuilder token_components("TokenRuntimePlugin");
  token_components.push_auth_scheme(TokenAuthScheme{})
      .set_auth_scheme_option_resolver(
          api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::AuthSchemeId(TOKEN_HEADER)}))
      .set_identity_cache(klt_tamber_runtime::client::identity::cache::IdentityCache::no_cache())
      .set_identity_resolver(api::auth::AuthSchemeId(TOKEN_HEADER),
                             api::identity::SharedIdentityResolver::new_(TokenResolver(cache, refresh)));
  auto token_plugin =
      api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(token_components));

  auto get =
      op::OperationBuilder<Path, SensitiveString, InnerVrennError>()
          .service_name("vrenn")
          .operation_name("get")
          .runtime_plugin(common)
          .runtime_plugin(std::move(token_plugin))
          .runtime_plugin(detail::call_metrics("klt_config::vrenn_credentials", config.time_source(),
                                               api::orchestrator::Metadata("get_credentials", "vrenn")))
          .interceptor(
              klt_tamber_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor{})
          .serializer([](Path p) -> base::Result<Request, base::BoxError> {
            // A path is a request target: a control byte or blank would change the request.
            for (unsigned char c : p.path) {
              if (c <= 0x20 || c == 0x7f) {
                return base::err(base::BoxError(base::StringError("invalid request path")));
              }
            }
            return Request("GET", std::string_view(p.path));
          })
          .deserializer(deserialize_get)
          .build();
  return Client(std::make_shared<const State>(State{std::move(get)}));
}

base::Task<base::Result<SensitiveString, VrennError>> Client::get(std::string path) const {
  auto st = st_;
  // Temporaries stay out of co_await operands: g++ 12 destroys them twice.
  auto call = st->get.invoke(Path{std::move(path)});
  auto out = co_await std::move(call);
  if (out) co_return std::move(*out);
  using E = GetOp::SdkError;
  const E& e = out.error();
  if (const auto* se = e.as<api::result::ServiceError<InnerVrennError, Response>>()) {
    if (se->source.kind() == InnerVrennError::Kind::BadStatus) {
      auto& mut = const_cast<api::result::ServiceError<InnerVrennError, Response>&>(*se);
      co_return base::err(VrennError(VrennError::ErrorResponse{std::move(mut.raw)}));
    }
    co_return base::err(VrennError(
        VrennError::Unexpected{base::BoxError(base::StringError("VRENN returned invalid UTF-8"))}));
  }
  if (const auto* cf = e.as<api::result::ConstructionFailure>()) {
    if (const auto* v = cf->source.downcast<VrennError>()) co_return base::err(VrennError(*v));
    co_return base::err(VrennError(VrennError::Unexpected{cf->source}));
  }
  if (const auto* df = e.as<api::result::DispatchFailure>()) {
    if (const auto* src = df->source.source()) {
      if (const auto* v = dynamic_cast<const VrennError*>(src)) co_return base::err(VrennError(*v));
    }
    co_return base::err(VrennError(VrennError::Unexpected{base::BoxError(df->source)}));
  }
  co_return base::err(VrennError(VrennError::IoError{base::BoxError(std::move(out.error()))}));
}

void Client::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Client").field("operation", std::string_view("get")).finish();
}

namespace error {

void BuildError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("BuildError")
      .field_with("kind",
                  [&](base::Formatter& ff) {
                    ff.write(mode_ ? "InvalidEndpointMode(" : "InvalidEndpointUri(");
                    ff.debug(cause_);
                    ff.write(")");
                  })
      .finish();
}

std::string TokenError::display() const {
  switch (kind_) {
    case Kind::InvalidToken:
      return "invalid token";
    case Kind::NoTtl:
      return "token response did not contain a TTL header";
    case Kind::InvalidTtl:
      return "the returned TTL was invalid";
    case Kind::InvalidParameters:
      return "invalid request parameters. This indicates an SDK bug.";
    case Kind::Forbidden:
      return "request forbidden: VRENN is disabled or the caller has insufficient permissions.";
  }
  return {};
}

void TokenError::debug_fmt(base::Formatter& f) const {
  static constexpr std::string_view NAMES[] = {"InvalidToken", "NoTtl", "InvalidTtl", "InvalidParameters",
                                               "Forbidden"};
  f.debug_struct("TokenError")
      .field_with("kind", [&](base::Formatter& ff) { ff.write(NAMES[static_cast<int>(kind_)]); })
      .finish();
}

std::optional<uint16_t> VrennError::status() const {
  if (const auto* r = as<ErrorResponse>()) return r->raw.status().as_u16();
  return std::nullopt;
}

std::string VrennError::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FailedToLoadToken>) {
          return "failed to load VRENN session token";
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
          // The body is never shown: it may be a credential document.
          return "error response from VRENN (code: " + std::to_string(v.raw.status().as_u16()) + "). " +
                 base::debug(v.raw.status());
        } else if constexpr (std::is_same_v<T, IoError>) {
          return "an IO error occurred communicating with VRENN";
        } else {
          return "an unexpected error occurred communicating with VRENN";
        }
      },
      *v_);
}

void VrennError::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FailedToLoadToken>) {
          f.write("FailedToLoadToken(");
          f.debug_struct("FailedToLoadToken").field("source", v.source).finish();
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
          f.write("ErrorResponse(");
          f.debug_struct("ErrorResponse").field("raw", v.raw.status()).finish();
        } else if constexpr (std::is_same_v<T, IoError>) {
          f.write("IoError(");
          f.debug_struct("IoError").field("source", v.source).finish();
        } else {
          f.write("Unexpected(");
          f.debug_struct("Unexpected").field("source", v.source).finish();
        }
        f.write(")");
      },
      *v_);
}

const base::Error* VrennError::source() const {
  return std::visit(
      [](const auto& v) -> const base::Error* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ErrorResponse>) {
          return nullptr;
        } else {
          return v.source.get();
        }
      },
      *v_);
}

}  // namespace error

}  // namespace klt_config::vrenn::client
