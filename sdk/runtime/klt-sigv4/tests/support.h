/*
 * Turns short test values into the inputs of a signing call. A plain request struct becomes a
 * signable request, and an identity made from the sample credentials joins settings, time, region
 * and name in the signing parameters. The helpers dereference the results of the calls they wrap
 * without checking them, so a test passes in values that parse and build.
 */
#pragma once
// Credentials, identities and requests for the signing tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klt_credential_types/credentials.h"
#include "klt_sigv4/constants.h"
#include "klt_sigv4/http_request/canonical_request.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_sigv4/sign/v4.h"

namespace sigv4_test {

namespace hr = klt_sigv4::http_request;
namespace v4 = klt_sigv4::sign::v4;
using klt_tamber_runtime_api::client::identity::Identity;

inline constexpr std::string_view AKID = "KEYIDSAMPLE01";
inline constexpr std::string_view SECRET = "Q2gjo9SnBlbeYY2nEZHbPVP+w3P3/Heqpm1572613616";
// Holds '/', '+' and '=', which percent-encoding changes, so an encoded token in a query string
// differs from the raw one.
inline constexpr std::string_view TOKEN = "token/with+odd=chars Zm9vYmFy//////////end";
// 2015-08-30T12:36:00Z
inline constexpr int64_t TIME = 1440938160;

// Without a token the credentials carry none. The secret is the same for every identity made here.
inline Identity identity(std::optional<std::string> token = std::nullopt,
                         std::string akid = std::string(AKID)) {
  return klt_credential_types::into_identity(klt_credential_types::Credentials(
      std::move(akid), std::string(SECRET), std::move(token), std::nullopt, "test"));
}

inline base::SystemTime at(int64_t secs) { return *base::SystemTime::from_unix(secs, 0); }

struct Req {
  std::string method = "GET";
  std::string uri = "https://example.test/";
  std::vector<std::pair<std::string, std::string>> headers;
  hr::SignableBody body = hr::SignableBody::bytes(std::string_view());
};

// Headers are passed on pair by pair, in the order given and with duplicates kept.
inline hr::SignableRequest signable(const Req& r) {
  std::vector<hr::SignableRequest::HeaderPair> h;
  for (const auto& [n, v] : r.headers) h.emplace_back(n, v);
  return *hr::SignableRequest::new_(r.method, r.uri, std::move(h), r.body);
}

// `time` is in Unix seconds; left at its default, repeated calls sign for the same instant.
inline v4::SigningParams params(const Identity& id, hr::SigningSettings s = {}, int64_t time = TIME,
                                std::string_view region = "us-east-1", std::string_view name = "service") {
  return *v4::signing_params::Builder()
              .identity(id)
              .region(region)
              .name(name)
              .time(at(time))
              .settings(s)
              .build();
}

// Identity data that is not credentials.
struct NotCredentials {
  static constexpr std::string_view TYPE_PATH = "sigv4_test::NotCredentials";
  void debug_fmt(base::Formatter& f) const { f.write("NotCredentials"); }
};
inline NotCredentials bearer_like() { return {}; }

}  // namespace sigv4_test
