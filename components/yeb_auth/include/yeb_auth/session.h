#pragma once
// The signed-in test: whether any of the three kinds of stored sign-in yields a token, tried in the
// fixed order personal ID (or Wardhouse), social account, external identity provider; an expired
// token of any kind is refreshed first. Nothing is kept between calls: every test reads the stored
// records afresh.

#include "base/async/runtime.h"
#include "yeb_auth/secret_store.h"

namespace yeb_auth::session {

inline constexpr std::string_view TARGET = "yeb_auth::session";

// Never fails: a kind that fails to load is logged and counts as not signed in that way.
[[nodiscard]] base::Task<bool> is_logged_in();
// The same over a given store (the personal-ID kind included).
[[nodiscard]] base::Task<bool> is_logged_in(const secret_store::SecretStore& store);

}  // namespace yeb_auth::session
