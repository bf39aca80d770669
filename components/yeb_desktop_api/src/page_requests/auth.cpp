// Sign-in requests: the status, the device-authorisation flow kept in the key-value store, the
// browser portal, and the browser PKCE flows with their one current flow.
#include <boost/asio/this_coro.hpp>

#include "base/async/oneshot.h"
#include "base/async/timer.h"
#include "base/log.h"
#include "base/rand.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests::auth {
namespace {
constexpr std::string_view TARGET = "yeb_desktop_api::requests::auth";
using RR = RequestResult;
using services::AuthError;

std::string new_request_id() { return base::rand::uuid_v4_string(); }

const char* UNAVAILABLE = "Sign-in is not available in this build";

services::SignIn* sign_in(const RequestContext& ctx) {
  return ctx.services && ctx.services->sign_in ? ctx.services->sign_in.get() : nullptr;
}

base::Task<void> logged_in(const RequestContext& ctx) {
  if (ctx.services && ctx.services->telemetry) co_await ctx.services->telemetry->send_user_logged_in();
}

nlohmann::json to_json(const services::DeviceAuthorization& d) {
  const auto& a = d.authorization;
  nlohmann::json j = {{"device_code", a.device_code ? a.device_code->expose_secret() : std::string()},
                      {"user_code", a.user_code.value_or("")},
                      {"verification_uri", a.verification_uri.value_or("")},
                      {"verification_uri_complete", a.verification_uri_complete.value_or("")},
                      {"expires_in", a.expires_in},
                      {"interval", a.interval},
                      {"region", d.region ? nlohmann::json(*d.region) : nlohmann::json()},
                      {"start_url", d.start_url ? nlohmann::json(*d.start_url) : nlohmann::json()},
                      {"registration", d.registration}};
  return j;
}

std::optional<services::DeviceAuthorization> from_json(const nlohmann::json& j) {
  try {
    services::DeviceAuthorization d;
    auto& a = d.authorization;
    a.device_code = base::SecretString(j.at("device_code").get<std::string>());
    a.user_code = j.at("user_code").get<std::string>();
    a.verification_uri = j.at("verification_uri").get<std::string>();
    a.verification_uri_complete = j.at("verification_uri_complete").get<std::string>();
    a.expires_in = j.at("expires_in").get<int32_t>();
    a.interval = j.at("interval").get<int32_t>();
    if (j.contains("region") && j["region"].is_string()) d.region = j["region"].get<std::string>();
    if (j.contains("start_url") && j["start_url"].is_string())
      d.start_url = j["start_url"].get<std::string>();
    d.registration = j.at("registration");
    return d;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json flow_key(const std::string& id) { return nlohmann::json::array({DEVICE_NAMESPACE, id}); }
}  // namespace

base::Task<RR> status(::yeb::AuthStatusRequest, const RequestContext& ctx) {
  std::optional<services::ArtisanToken> artisan;
  std::optional<services::SocialProvider> social;
  bool idp = false;
  if (auto* s = sign_in(ctx)) {
    // One after another: each load may refresh its token over the network.
    if (auto a = co_await s->artisan_id_token()) artisan = std::move(*a);
    if (auto so = co_await s->social_token()) social = *so;
    if (auto e = co_await s->external_idp_token()) idp = *e;
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* st = m.mutable_auth_status_response();
    using K = ::yeb::AuthStatusResponse;
    if (social) {
      st->set_authed(true);
      st->set_auth_kind(*social == services::SocialProvider::Google ? K::AUTH_KIND_SOCIAL_GOOGLE
                                                                    : K::AUTH_KIND_SOCIAL_GITHUB);
    } else if (idp) {
      st->set_authed(true);
      st->set_auth_kind(K::AUTH_KIND_EXTERNAL_IDP);
    } else if (artisan) {
      st->set_authed(true);
      st->set_auth_kind(artisan->is_wardhouse ? K::AUTH_KIND_KEYHALL_WARDHOUSE : K::AUTH_KIND_ARTISAN_ID);
    } else {
      st->set_authed(false);
    }
    if (artisan && artisan->start_url) st->set_start_url(*artisan->start_url);
    if (artisan && artisan->region) st->set_region(*artisan->region);
  });
}

base::Task<RR> artisan_id_start_device_authorization(::yeb::AuthArtisanIdStartDeviceAuthorizationRequest r,
                                                     const RequestContext& ctx) {
  if (r.has_start_url() != r.has_region())
    co_return "start_url and region must both be specified or both be omitted";
  auto* s = sign_in(ctx);
  if (!s || !ctx.kv) co_return UNAVAILABLE;
  std::optional<std::string> start_url, region;
  if (r.has_start_url()) start_url = r.start_url();
  if (r.has_region()) region = r.region();
  auto started = co_await s->start_device_authorization(start_url, region);
  if (!started) co_return "Failed to init auth: " + started.error().text;
  const std::string id = new_request_id();
  if (auto stored = ctx.kv->set(flow_key(id), to_json(*started)); !stored) {
    co_return "Failed to init auth: " + stored.error().display();
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* out = m.mutable_auth_artisan_id_start_device_authorization_response();
    const auto& a = started->authorization;
    out->set_code(a.user_code.value_or(""));
    out->set_url(a.verification_uri_complete.value_or(""));
    out->set_auth_request_id(id);
    out->set_expires_in(a.expires_in);
    out->set_interval(a.interval);
  });
}

base::Task<RR> artisan_id_poll_create_token(::yeb::AuthArtisanIdPollCreateTokenRequest r,
                                            const RequestContext& ctx) {
  using P = ::yeb::AuthArtisanIdPollCreateTokenResponse;
  auto answer = [](P::PollStatus st, std::optional<AuthError> e = std::nullopt) {
    return RequestResultImpl::reply([&](auto& m) {
      auto* out = m.mutable_auth_artisan_id_poll_create_token_response();
      out->set_status(st);
      if (e) {
        out->set_error(e->text);
        out->set_error_verbose(e->verbose);
      }
    });
  };
  auto* s = sign_in(ctx);
  if (!s || !ctx.kv) co_return answer(P::POLL_STATUS_ERROR, AuthError{UNAVAILABLE, UNAVAILABLE});
  auto got = ctx.kv->get(flow_key(r.auth_request_id()));
  std::optional<services::DeviceAuthorization> flow;
  if (got && *got) flow = from_json(**got);
  if (!flow) {
    std::string text = "No device authorization started with auth_request_id " + r.auth_request_id();
    co_return answer(P::POLL_STATUS_ERROR, AuthError{text, text});
  }
  const std::string region = flow->region.value_or(DEFAULT_REGION);
  auto outcome = co_await s->poll_create_token(*flow, region);
  switch (outcome.kind) {
    case services::PollOutcome::Kind::Pending:
      co_return answer(P::POLL_STATUS_PENDING);
    case services::PollOutcome::Kind::Error:
      co_return answer(P::POLL_STATUS_ERROR, outcome.error);
    case services::PollOutcome::Kind::Tokens:
      break;
  }
  // A token that could not be saved is not a sign-in: the page hears why instead of COMPLETE.
  if (auto saved = co_await s->save_device_token(std::move(outcome.token), *flow, region); !saved) {
    BASE_ERROR("yeb_auth::artisan_id", "Failed to store artisan id token",
               base::log::f("err", saved.error().text));
    co_return answer(P::POLL_STATUS_ERROR, saved.error());
  }
  co_await logged_in(ctx);
  co_return answer(P::POLL_STATUS_COMPLETE);
}

base::Task<RR> start_unified_portal(::yeb::AuthStartUnifiedPortalRequest, const RequestContext& ctx) {
  auto* s = sign_in(ctx);
  if (!s) co_return UNAVAILABLE;
  auto init = co_await s->init_unified_portal();
  if (!init) co_return "Failed to init unified auth portal: " + init.error().text;
  auto opener = ctx.services->opener ? ctx.services->opener : services::system_opener();
  if (auto opened = opener->open_url((*init)->url()); !opened)
    co_return "Failed to open browser: " + opened.error();
  // The portal would wait 600 s for the browser; the page request's own limit ends it sooner.
  BASE_INFO(TARGET, "Waiting for the sign-in portal within the page request's time limit",
            base::log::f("port", (*init)->port()));
  const uint16_t port = (*init)->port();
  auto outcome = co_await s->finish_unified_portal(std::move(*init));
  if (!outcome) co_return "Unified auth portal failed: " + outcome.error().text;
  using K = services::PortalOutcome::Kind;
  if (outcome->kind == K::ExternalIdp) {
    if (auto idp = co_await s->start_external_idp_auth(outcome->idp, port); !idp) {
      co_return "External IdP auth failed: " + idp.error().text;
    }
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* out = m.mutable_auth_start_unified_portal_response();
    switch (outcome->kind) {
      case K::Social:
        out->set_kind("social");
        out->set_provider(outcome->provider == services::SocialProvider::Google ? "Google" : "GitHub");
        break;
      case K::ArtisanId:
      case K::Wardhouse:
      case K::Internal:
        out->set_kind(outcome->kind == K::ArtisanId   ? "artisanid"
                      : outcome->kind == K::Wardhouse ? "kltwdh"
                                                      : "internal");
        out->set_issuer_url(outcome->issuer_url);
        out->set_wdh_region(outcome->region);
        break;
      case K::ExternalIdp:
        out->set_kind("external_idp");
        out->set_issuer_url(outcome->idp.issuer_url);
        out->set_client_id(outcome->idp.client_id);
        out->set_scopes(outcome->idp.scopes);
        if (outcome->idp.login_hint) out->set_login_hint(*outcome->idp.login_hint);
        if (outcome->idp.audience) out->set_audience(*outcome->idp.audience);
        break;
    }
  });
}

// One flow of the PKCE state. Its outcome is set once; a finish takes it once.
struct PkceState::Flow {
  enum class Stop { Cancel, Superseded };
  std::string id;
  std::shared_ptr<services::PkceFlow> flow;
  std::mutex mu;
  std::optional<Outcome> outcome;
  bool taken = false;
  bool superseded = false;
  bool running = true;
  std::optional<base::oneshot::Sender<Stop>> stop;
  std::vector<base::oneshot::Sender<bool>> waiters;

  // Under mu.
  void wake_all() {
    for (auto& w : waiters) (void)w.send(true);
    waiters.clear();
  }
};

namespace {
// The flow's end: empty on success, else the sign-in error's text.
struct Served {
  bool ok = false;
  std::string error;
};

base::Task<Served> serve(std::shared_ptr<services::PkceFlow> flow) {
  auto token = co_await flow->wait_for_token();
  if (!token) co_return Served{false, token.error().text};
  // A token that could not be saved is a failed sign-in, not a success.
  auto saved = co_await flow->save(std::move(*token));
  if (!saved) co_return Served{false, saved.error().text};
  co_return Served{true, {}};
}

base::Task<void> run_flow(std::shared_ptr<PkceState::Flow> f,
                          base::oneshot::Receiver<PkceState::Flow::Stop> stop) {
  using Stop = PkceState::Flow::Stop;
  auto stopped = [](base::oneshot::Receiver<Stop> rx) -> base::Task<Stop> {
    auto s = co_await rx.recv();
    co_return s ? *s : Stop::Superseded;
  };
  auto raced = co_await base::race(serve(f->flow), stopped(std::move(stop)));
  std::lock_guard lk(f->mu);
  f->running = false;
  f->stop.reset();
  if (raced.first) {
    auto& done = *raced.first;
    if (done.ok) {
      f->outcome = PkceState::Outcome{PkceState::Outcome::Kind::Ok, {}};
    } else {
      f->outcome = PkceState::Outcome{PkceState::Outcome::Kind::Authorization,
                                      "Error occurred during authorization: " + done.error};
    }
  } else if (raced.second && *raced.second == Stop::Cancel) {
    BASE_DEBUG(TARGET, "Cancelling current registration for request_id: " + f->id);
    f->outcome = PkceState::Outcome{PkceState::Outcome::Kind::Authorization,
                                    "Error occurred during authorization: OAuth error: cancelled"};
  }
  f->flow.reset();  // closes the listener
  f->wake_all();
}
}  // namespace

std::shared_ptr<PkceState> PkceState::global() {
  static auto state = std::make_shared<PkceState>();
  return state;
}

std::string PkceState::start_registration(std::shared_ptr<services::PkceFlow> flow,
                                          const base::Executor& ex) {
  auto f = std::make_shared<Flow>();
  f->id = new_request_id();
  f->flow = std::move(flow);
  auto [tx, rx] = base::oneshot::channel<Flow::Stop>();
  f->stop.emplace(std::move(tx));
  std::shared_ptr<Flow> old;
  {
    std::lock_guard lk(mu_);
    old = std::exchange(current_, f);
  }
  if (old) {
    std::lock_guard lk(old->mu);
    if (old->running)
      BASE_DEBUG(TARGET, "Received a new registration for request_id: " + f->id +
                             " while already processing: " + old->id);
    old->superseded = true;
    if (old->stop) (void)std::exchange(old->stop, std::nullopt)->send(Flow::Stop::Superseded);
    old->wake_all();
  }
  base::spawn(ex, run_flow(f, std::move(rx)));
  return f->id;
}

base::Task<PkceState::Outcome> PkceState::finish_registration(std::string request_id) {
  std::shared_ptr<Flow> f;
  {
    std::lock_guard lk(mu_);
    f = current_;
  }
  if (!f || f->id != request_id) co_return Outcome{Outcome::Kind::InvalidRequestId, "Invalid request id"};
  for (;;) {
    auto [tx, rx] = base::oneshot::channel<bool>();
    {
      std::lock_guard lk(f->mu);
      if (f->outcome && !f->taken) {
        f->taken = true;
        co_return *f->outcome;
      }
      if (f->superseded) co_return Outcome{Outcome::Kind::Cancelled, "Registration was cancelled"};
      f->waiters.push_back(std::move(tx));
    }
    // Woken by the outcome or by a newer start. A finish cut off by the request's limit leaves
    // the outcome for a later one.
    (void)co_await rx.recv();
  }
}

size_t PkceState::finishers_waiting() {
  std::shared_ptr<Flow> f;
  {
    std::lock_guard lk(mu_);
    f = current_;
  }
  if (!f) return 0;
  std::lock_guard lk(f->mu);
  size_t n = 0;
  for (auto& w : f->waiters) n += w.is_closed() ? 0 : 1;
  return n;
}

void PkceState::cancel_registration() {
  std::shared_ptr<Flow> f;
  {
    std::lock_guard lk(mu_);
    f = current_;
  }
  if (!f) return;
  std::lock_guard lk(f->mu);
  // Only a flow in progress can be cancelled: a cancel with none pending never reaches the next one.
  if (f->running && f->stop) (void)std::exchange(f->stop, std::nullopt)->send(Flow::Stop::Cancel);
}

base::Task<RR> start_pkce_authorization(::yeb::AuthStartPkceAuthorizationRequest r,
                                        const RequestContext& ctx) {
  if (r.has_issuer_url() != r.has_region())
    co_return "start_url and region must both be specified or both be omitted";
  auto* s = sign_in(ctx);
  if (!s) co_return UNAVAILABLE;
  std::string start_url = r.has_issuer_url() ? r.issuer_url() : s->artisan_id_start_url();
  std::string region = r.has_region() ? r.region() : DEFAULT_REGION;
  auto flow = co_await s->start_pkce(std::move(start_url), std::move(region));
  if (!flow) co_return "Unable to start PKCE authorization: " + flow.error().text;
  std::string url = (*flow)->url();
  auto state = ctx.pkce ? ctx.pkce : PkceState::global();
  auto ex = co_await boost::asio::this_coro::executor;
  std::string id = state->start_registration(std::move(*flow), ex);
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* out = m.mutable_auth_start_pkce_authorization_response();
    out->set_auth_request_id(std::move(id));
    out->set_url(std::move(url));
  });
}

base::Task<RR> finish_pkce_authorization(::yeb::AuthFinishPkceAuthorizationRequest r,
                                         const RequestContext& ctx) {
  auto state = ctx.pkce ? ctx.pkce : PkceState::global();
  auto outcome = co_await state->finish_registration(r.auth_request_id());
  if (outcome.kind != PkceState::Outcome::Kind::Ok) co_return outcome.text;
  co_await logged_in(ctx);
  co_return RequestResultImpl::reply([](auto& m) { m.mutable_auth_finish_pkce_authorization_response(); });
}

base::Task<RR> cancel_pkce_authorization(::yeb::AuthCancelPkceAuthorizationRequest,
                                         const RequestContext& ctx) {
  auto state = ctx.pkce ? ctx.pkce : PkceState::global();
  state->cancel_registration();
  co_return RequestResultImpl::reply([](auto& m) { m.mutable_auth_cancel_pkce_authorization_response(); });
}

}  // namespace yeb_desktop_api::page_requests::auth
