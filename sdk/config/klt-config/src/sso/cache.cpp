#include "klt_config/sso/cache.h"

#include <klt_lc/sha.h>

#include <array>

#include "base/ascii.h"
#include "base/hex.h"
#include "klt_runtime/env_config/source.h"
#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_json/escape.h"
#include "klt_tamber_json/serialize.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_config::sso::cache {

namespace {

namespace json = klt_tamber_json::deserialize;
using Kind = json::Token::Kind;
using klt_tamber_types::DateTime;
namespace rfc3339 = klt_tamber_types::date_time::format::rfc3339;

constexpr std::string_view ACCESS_TOKEN = "accessToken";
constexpr std::string_view CLIENT_ID = "clientId";
constexpr std::string_view CLIENT_SECRET = "clientSecret";
constexpr std::string_view EXPIRES_AT = "expiresAt";
constexpr std::string_view REFRESH_TOKEN = "refreshToken";
constexpr std::string_view REGION = "region";
constexpr std::string_view REGISTRATION_EXPIRES_AT = "registrationExpiresAt";
constexpr std::string_view START_URL = "startUrl";

// Wipes a plain buffer's whole capacity on every way out.
struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() {
    if (s.capacity() > 0) base::secure_wipe(s.data(), s.capacity());
  }
};

std::string sha1_hex(std::string_view s) {
  SHA1_STATE st;
  SHA1_Init(&st);
  SHA1_Update(&st, s.data(), s.size());
  std::array<uint8_t, SHA_DIGEST_LENGTH> out{};
  SHA1_Final(out.data(), &st);
  return base::hex::encode(std::span<const uint8_t>(out));
}

// An empty HOME counts as none: a token written relative to the working folder would land
// wherever the program happened to start.
std::optional<std::string> home(const klt_types::os_shim_internal::Env& env) {
  auto h = klt_runtime::fs_util::home_dir(env, false);
  if (!h || h->empty()) return std::nullopt;
  return h;
}

base::Result<base::SystemTime, CachedSsoTokenError> read_time(std::string_view text, std::string_view field,
                                                              std::string_view unrepresentable) {
  auto parsed = rfc3339::parse(text, false);
  if (!parsed) {
    return base::err(
        CachedSsoTokenError(CachedSsoTokenError::InvalidField{field, std::move(parsed.error())}));
  }
  auto t = parsed->to_system_time();
  if (!t) return base::err(CachedSsoTokenError::other(std::string(unrepresentable)));
  return *t;
}

base::Result<std::string, CachedSsoTokenError> format_time(base::SystemTime t) {
  auto text = rfc3339::format(DateTime::from_system_time(t));
  if (!text) {
    return base::err(
        CachedSsoTokenError(CachedSsoTokenError::FailedToFormatDateTime{std::move(text.error())}));
  }
  return std::move(*text);
}

// The value slots of one parse; the secrets among them are wiped when replaced and at the end.
struct Fields {
  std::optional<base::SecretString> access_token, client_secret, refresh_token;
  std::optional<std::string> client_id, expires_at, region, registration_expires_at, start_url;

  void store(std::string_view key, base::SecretString value) {
    const auto plain = [&](std::optional<std::string>& slot) { slot = value.expose_secret(); };
    if (base::ascii::iequals(key, ACCESS_TOKEN)) {
      access_token = std::move(value);
    } else if (base::ascii::iequals(key, CLIENT_SECRET)) {
      client_secret = std::move(value);
    } else if (base::ascii::iequals(key, REFRESH_TOKEN)) {
      refresh_token = std::move(value);
    } else if (base::ascii::iequals(key, CLIENT_ID)) {
      plain(client_id);
    } else if (base::ascii::iequals(key, EXPIRES_AT)) {
      plain(expires_at);
    } else if (base::ascii::iequals(key, REGION)) {
      plain(region);
    } else if (base::ascii::iequals(key, REGISTRATION_EXPIRES_AT)) {
      plain(registration_expires_at);
    } else if (base::ascii::iequals(key, START_URL)) {
      plain(start_url);
    }
  }
};

bool is_field(std::string_view key) {
  for (auto k : {ACCESS_TOKEN, CLIENT_ID, CLIENT_SECRET, EXPIRES_AT, REFRESH_TOKEN, REGION,
                 REGISTRATION_EXPIRES_AT, START_URL}) {
    if (base::ascii::iequals(key, k)) return true;
  }
  return false;
}

}  // namespace

void CachedSsoToken::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CachedSsoToken")
      .field("access_token", base::REDACTED)
      .field("client_id", client_id)
      .field("client_secret", base::REDACTED)
      .field("expires_at", expires_at)
      .field("refresh_token", base::REDACTED)
      .field("region", region)
      .field("registration_expires_at", registration_expires_at)
      .field("start_url", start_url)
      .finish();
}

std::string CachedSsoTokenError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, FailedToFormatDateTime>) {
          return "failed to format date time";
        } else if constexpr (std::is_same_v<T, InvalidField>) {
          return "invalid value for the `" + std::string(k.field) + "` field in the cached SSO token file";
        } else if constexpr (std::is_same_v<T, IoError>) {
          return "failed to " + std::string(k.what) + " `" + k.path + "`";
        } else if constexpr (std::is_same_v<T, JsonError>) {
          return "invalid JSON in cached SSO token file";
        } else if constexpr (std::is_same_v<T, MissingField>) {
          return "missing field `" + std::string(k.field) + "` in cached SSO token file";
        } else if constexpr (std::is_same_v<T, NoHomeDirectory>) {
          return "couldn't resolve a home directory";
        } else {
          return k.message;
        }
      },
      kind_);
}

void CachedSsoTokenError::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, FailedToFormatDateTime>) {
          f.debug_struct("FailedToFormatDateTime").field("source", k.source).finish();
        } else if constexpr (std::is_same_v<T, InvalidField>) {
          f.debug_struct("InvalidField").field("field", k.field).field("source", k.source).finish();
        } else if constexpr (std::is_same_v<T, IoError>) {
          f.debug_struct("IoError")
              .field("what", k.what)
              .field("path", k.path)
              .field("source", k.source)
              .finish();
        } else if constexpr (std::is_same_v<T, JsonError>) {
          f.debug_tuple("JsonError").field(k.source).finish();
        } else if constexpr (std::is_same_v<T, MissingField>) {
          f.debug_tuple("MissingField").field(k.field).finish();
        } else if constexpr (std::is_same_v<T, NoHomeDirectory>) {
          f.write("NoHomeDirectory");
        } else {
          f.debug_tuple("Other").field(k.message).finish();
        }
      },
      kind_);
}

const base::Error* CachedSsoTokenError::source() const {
  return std::visit(
      [](const auto& k) -> const base::Error* {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, IoError>) {
          return &k.source;
        } else if constexpr (requires { k.source; }) {
          return k.source.get();
        } else {
          return nullptr;
        }
      },
      kind_);
}

std::string cached_token_path(std::string_view identifier, std::string_view home) {
  std::string out(home);
  if (!out.empty() && out.back() != '/') out += '/';
  out += ".klt/sso/cache/";
  out += sha1_hex(identifier);
  out += ".json";
  return out;
}

base::Result<CachedSsoToken, CachedSsoTokenError> parse_cached_token(std::string_view bytes) {
  json::PeekableTokens tokens(bytes);
  {
    json::TokenItem first = tokens.next();
    if (first && !*first) return base::err(CachedSsoTokenError::json(std::move(first->error())));
    if (!first || (*first)->kind != Kind::StartObject) {
      return base::err(CachedSsoTokenError::other("expected a JSON document starting with `{`"));
    }
  }
  Fields fields;
  while (true) {
    json::TokenItem item = tokens.next();
    if (item && !*item) return base::err(CachedSsoTokenError::json(std::move(item->error())));
    if (item && (*item)->kind == Kind::EndObject) break;
    if (!item || (*item)->kind != Kind::ObjectKey) {
      std::string message = "expected object key, found: ";
      if (item) {
        message += "Some(" + base::debug(**item) + ")";
      } else {
        message += "None";
      }
      return base::err(CachedSsoTokenError::other(std::move(message)));
    }
    const json::TokenItem& next = tokens.peek();
    if (next && *next) {
      auto key = (*item)->str.to_unescaped();
      if (!key) return base::err(CachedSsoTokenError::json(std::move(key.error())));
      if ((*next)->kind == Kind::ValueString && is_field(key->view())) {
        auto value = (*next)->str.to_unescaped();
        if (!value) return base::err(CachedSsoTokenError::json(std::move(value.error())));
        fields.store(key->view(), base::SecretString(std::move(*value).into_owned()));
      }
    }
    if (auto skipped = json::token::skip_inner(0, tokens); !skipped) {
      return base::err(CachedSsoTokenError::json(std::move(skipped.error())));
    }
  }
  if (tokens.next())
    return base::err(CachedSsoTokenError::other("found more JSON tokens after completing parsing"));

  if (!fields.access_token)
    return base::err(CachedSsoTokenError(CachedSsoTokenError::MissingField{ACCESS_TOKEN}));
  if (!fields.expires_at)
    return base::err(CachedSsoTokenError(CachedSsoTokenError::MissingField{EXPIRES_AT}));
  const base::SystemTime expires_at = BASE_TRY(read_time(
      *fields.expires_at, EXPIRES_AT, "SSO token expiration time cannot be represented by a SystemTime"));
  CachedSsoToken out{
      .access_token = std::move(*fields.access_token),
      .client_id = std::move(fields.client_id),
      .client_secret = std::move(fields.client_secret),
      .expires_at = expires_at,
      .refresh_token = std::move(fields.refresh_token),
      .region = std::move(fields.region),
      .registration_expires_at = std::nullopt,
      .start_url = std::move(fields.start_url),
  };
  if (fields.registration_expires_at) {
    out.registration_expires_at =
        BASE_TRY(read_time(*fields.registration_expires_at, REGISTRATION_EXPIRES_AT,
                           "SSO registration expiration time cannot be represented by a SystemTime"));
  }
  return out;
}

base::Task<base::Result<CachedSsoToken, CachedSsoTokenError>> load_cached_token(
    klt_types::os_shim_internal::Env env, klt_types::os_shim_internal::Fs fs, std::string identifier) {
  auto h = home(env);
  if (!h) co_return base::err(CachedSsoTokenError(CachedSsoTokenError::NoHomeDirectory{}));
  std::string path = cached_token_path(identifier, *h);
  auto bytes = fs.read_file(path);
  if (!bytes) {
    co_return base::err(
        CachedSsoTokenError(CachedSsoTokenError::IoError{"read", std::move(path), std::move(bytes.error())}));
  }
  WipeOnExit wipe{*bytes};
  co_return parse_cached_token(*bytes);
}

base::Result<base::SecretString, CachedSsoTokenError> serialize_cached_token(const CachedSsoToken& token) {
  const std::string expires_at = BASE_TRY(format_time(token.expires_at));
  std::optional<std::string> registration_expires_at;
  if (token.registration_expires_at)
    registration_expires_at = BASE_TRY(format_time(*token.registration_expires_at));

  // Room for every value escaped at its widest, so the buffer never moves and leaves no copy behind.
  size_t room = 256 + expires_at.size() + token.access_token.expose_secret().size() * 6;
  const auto add = [&](const auto& v) {
    if (!v) return;
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, base::SecretString>) {
      room += v->expose_secret().size() * 6;
    } else {
      room += v->size() * 6;
    }
  };
  add(token.refresh_token);
  add(token.client_id);
  add(token.client_secret);
  add(registration_expires_at);
  add(token.region);
  add(token.start_url);
  std::string text;
  text.reserve(room);
  {
    klt_tamber_json::serialize::JsonObjectWriter w(text);
    w.key(ACCESS_TOKEN).string(token.access_token.expose_secret());
    w.key(EXPIRES_AT).string(expires_at);
    if (token.refresh_token) w.key(REFRESH_TOKEN).string(token.refresh_token->expose_secret());
    if (token.client_id) w.key(CLIENT_ID).string(*token.client_id);
    if (token.client_secret) w.key(CLIENT_SECRET).string(token.client_secret->expose_secret());
    if (registration_expires_at) w.key(REGISTRATION_EXPIRES_AT).string(*registration_expires_at);
    if (token.region) w.key(REGION).string(*token.region);
    if (token.start_url) w.key(START_URL).string(*token.start_url);
    w.finish();
  }
  return base::SecretString(std::move(text));
}

base::Task<base::Result<void, CachedSsoTokenError>> save_cached_token(klt_types::os_shim_internal::Env env,
                                                                      klt_types::os_shim_internal::Fs fs,
                                                                      std::string identifier,
                                                                      CachedSsoToken token) {
  auto text = serialize_cached_token(token);
  if (!text) co_return base::err(std::move(text.error()));
  auto h = home(env);
  if (!h) co_return base::err(CachedSsoTokenError(CachedSsoTokenError::NoHomeDirectory{}));
  std::string path = cached_token_path(identifier, *h);
  if (auto w = fs.write_file(path, text->expose_secret()); !w) {
    co_return base::err(
        CachedSsoTokenError(CachedSsoTokenError::IoError{"write", std::move(path), std::move(w.error())}));
  }
  co_return base::Result<void, CachedSsoTokenError>();
}

}  // namespace klt_config::sso::cache
