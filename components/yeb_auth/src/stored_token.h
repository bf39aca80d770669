#pragma once
// One way of keeping a sign-in token in the secret store, shared by the three kinds: the read
// with the kind's log lines, the load that refreshes when its caller asks, and the refresh itself,
// run once at a time per key and shielded from its callers (single_flight.h). Under the key's lock
// the stored text is read again: a token another refresh stored meanwhile is handed out as it is,
// and only a token still as it was loaded is refreshed.
//
// A kind is a struct with the token type, its key and log texts (a null text is not logged), and
// its refresh: `static base::Task<Loaded> refresh(Token token, std::string text, SecretStore store)`,
// given the stored text so that a refused token is deleted only while it is still the stored one.

#include <functional>
#include <optional>
#include <string>

#include "base/log.h"
#include "single_flight.h"
#include "yeb_auth/tokens.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_auth::stored_token {

// When a load refreshes the stored token.
enum class Refresh { Never, WhenExpired, Always };

template <class Kind>
class StoredToken {
 public:
  using Token = typename Kind::Token;
  using Loaded = error::Result<std::optional<Token>>;

  // `announce`: the opening trace line, which a look at the token as it is may leave out.
  static base::Task<Loaded> load(SecretStore store, Refresh refresh, bool announce = true) {
    if constexpr (Kind::LOADING != nullptr) {
      if (announce) BASE_TRACE(Kind::TARGET, Kind::LOADING);
    }
    auto reading = read(store);
    auto stored = co_await std::move(reading);
    if (!stored) co_return base::err(std::move(stored.error()));
    if (!*stored) co_return std::optional<Token>();
    auto& [text, token] = **stored;
    if (refresh == Refresh::Never || (refresh == Refresh::WhenExpired && !token.is_expired())) {
      if (refresh == Refresh::Never) {
        if constexpr (Kind::FOUND_AS_STORED != nullptr)
          BASE_TRACE(Kind::TARGET, Kind::FOUND_AS_STORED, base::log::dbg("token", token));
      } else {
        if constexpr (Kind::FOUND != nullptr)
          BASE_TRACE(Kind::TARGET, Kind::FOUND, base::log::dbg("token", token));
      }
      co_return std::optional<Token>(std::move(token));
    }
    if constexpr (Kind::REFRESHING != nullptr) BASE_TRACE(Kind::TARGET, Kind::REFRESHING);
    std::function<base::Task<Loaded>()> work = [store, loaded = std::move(text)]() {
      return refresh_locked(store, loaded);
    };
    auto once = single_flight::run<Loaded>(
        std::string(Kind::KEY), std::move(work),
        base::err(error::Error(error::Error::OAuthCustomError{"token refresh was lost"})));
    auto refreshed = co_await std::move(once);
    if constexpr (Kind::FOUND_AFTER_REFRESH) {
      if (refreshed && *refreshed)
        BASE_TRACE(Kind::TARGET, Kind::FOUND, base::log::dbg("token", **refreshed));
    }
    co_return refreshed;
  }

  // `text`: the token's stored form, made before the save starts.
  static base::Task<error::Result<void>> save(error::Result<std::string> text, SecretStore store) {
    if (!text) co_return base::err(std::move(text.error()));
    auto write = store.set(std::string(Kind::KEY), std::move(*text));
    auto saved = co_await std::move(write);
    // The telemetry region decision must be made again.
    if constexpr (Kind::SAVE_ANNOUNCES) {
      if (saved) yeb_telemetry_core::on_auth_change();
    }
    co_return saved;
  }

  static base::Task<error::Result<void>> remove(SecretStore store) {
    auto removal = store.delete_(std::string(Kind::KEY));
    co_return co_await std::move(removal);
  }

  // Deletes the token only while it still holds `text`: a token that another refresh has stored
  // meanwhile must not go with the one that was refused.
  static base::Task<error::Result<void>> remove_if_unchanged(SecretStore store, std::string text) {
    auto reading = store.get(std::string(Kind::KEY));
    auto now = co_await std::move(reading);
    if (!now) co_return base::err(std::move(now.error()));
    if (!*now || (*now)->expose() != text) co_return error::Result<void>{};
    auto removal = remove(std::move(store));
    co_return co_await std::move(removal);
  }

 private:
  struct Stored {
    std::string text;
    Token token;
  };

  // The stored text and its token; none when nothing or null is stored.
  static base::Task<error::Result<std::optional<Stored>>> read(SecretStore store) {
    auto get = store.get(std::string(Kind::KEY));
    auto got = co_await std::move(get);
    if (!got) {
      BASE_ERROR(Kind::TARGET, Kind::READ_FAILED, base::log::disp("err", got.error()));
      co_return base::err(std::move(got.error()));
    }
    if (!*got) {
      if constexpr (Kind::NOTHING_STORED != nullptr) BASE_DEBUG(Kind::TARGET, Kind::NOTHING_STORED);
      co_return std::optional<Stored>();
    }
    std::string text = (*got)->expose();
    auto token = Token::from_json(text);
    if (!token) co_return base::err(std::move(token.error()));
    if (!*token) {
      if constexpr (Kind::STORED_NULL != nullptr) BASE_DEBUG(Kind::TARGET, Kind::STORED_NULL);
      co_return std::optional<Stored>();
    }
    co_return std::optional<Stored>(Stored{std::move(text), std::move(**token)});
  }

  static base::Task<Loaded> refresh_locked(SecretStore store, std::string loaded) {
    auto get = store.get(std::string(Kind::KEY));
    auto got = co_await std::move(get);
    if (!got) co_return base::err(std::move(got.error()));
    if (!*got) co_return std::optional<Token>();
    std::string text = (*got)->expose();
    auto token = Token::from_json(text);
    if (!token) co_return base::err(std::move(token.error()));
    if (!*token) co_return std::optional<Token>();
    // Another refresh replaced the loaded token while this one waited for the lock.
    if (text != loaded && !(*token)->is_expired()) co_return std::move(*token);
    auto run = Kind::refresh(std::move(**token), std::move(text), std::move(store));
    co_return co_await std::move(run);
  }
};

}  // namespace yeb_auth::stored_token
