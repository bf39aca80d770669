#include "yeb_auth/social.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text_encoding.h"
#include "wire.h"
#include "yeb_auth/services.h"
#include "yeb_settings/state.h"

namespace yeb_auth::social {

namespace {

using error::Error;

Error custom(std::string text) { return Error(Error::OAuthCustomError{std::move(text)}); }

}  // namespace

std::string_view display_text(SocialProvider provider) {
  return provider == SocialProvider::Google ? "Google" : "GitHub";
}

void save_profile_if_any(const SocialToken& token) {
  if (!token.profile_brn) return;
  const nlohmann::json profile = {{"brn", *token.profile_brn}, {"profile_name", PROFILE_NAME}};
  if (auto set = yeb_settings::state::set_value(PROFILE_KEY, profile); !set) {
    BASE_ERROR(TARGET, "failed to set profile from social token", base::log::dbg("err", set.error()),
               base::log::f("profile_brn", *token.profile_brn));
  }
}

base::Task<error::Result<void>> exchange_social_token(SecretStore store, std::string code,
                                                      std::string code_verifier, std::string redirect_uri,
                                                      SocialProvider provider) {
  const auto base_url = get_torvo_auth_endpoint();
  // The address comes from a setting the pages can write: the code and verifier go nowhere else.
  if (!services::is_safe_endpoint(base_url)) {
    co_return base::err(
        custom("Token exchange refused: the social sign-in service address must be https:// "
               "or a loopback http:// address"));
  }
  const auto http = services::installed().http;
  if (!http) co_return base::err(Error(Error::HttpClient{"no HTTP client is installed"}));
  nlohmann::ordered_json body = {
      {"code", code}, {"code_verifier", code_verifier}, {"redirect_uri", redirect_uri}};
  auto post = http->post(base_url + "/oauth/token",
                         {{"Content-Type", "application/json"}, {"User-Agent", std::string(USER_AGENT)}},
                         body.dump());
  auto reply = co_await std::move(post);
  if (!reply) co_return base::err(Error(Error::HttpClient{std::move(reply.error().text)}));
  if (reply->status < 200 || reply->status > 299) {
    const auto status = wire::status_text(reply->status);
    std::optional<std::string> charset;
    if (reply->content_type) charset = base::text_encoding::charset_of(*reply->content_type);
    const auto text = base::text_encoding::decode(reply->body, charset);
    BASE_ERROR(TARGET, "token exchange failed: " + status + " - " + text);
    co_return base::err(custom("Token exchange failed: HTTP " + status + " - " + text));
  }
  auto answer = read_token_response(reply->body);
  if (!answer) {
    co_return base::err(
        Error(Error::HttpClient{"error decoding response body: " + answer.error().display()}));
  }
  const SocialToken token{
      .access_token = std::move(answer->access_token),
      .expires_at = wire::after(DateTime::from_system_time(base::SystemTime::now()), answer->expires_in),
      .refresh_token = std::move(answer->refresh_token),
      .provider = provider,
      .profile_brn = std::move(answer->profile_brn),
  };
  auto save = token.save(store);
  if (auto saved = co_await std::move(save); !saved) co_return base::err(std::move(saved.error()));
  save_profile_if_any(token);
  (void)yeb_settings::state::remove_value(SELECTED_CUSTOMIZATION_KEY);
  co_return error::Result<void>{};
}

}  // namespace yeb_auth::social
