/*
 * Derives the dated, scoped key for a signature, computes the signature and checks that the
 * signing parameters are complete. The date text comes from the same UTC split as the full
 * timestamp, so key and timestamp agree on the day when both are given the same time. A key
 * therefore fits one UTC day, region and service, and a signature is the hex HMAC of the given
 * bytes under it.
 */
#include "klt_sigv4/sign/v4.h"

#include <cstdio>
#include <string>

#include "base/hex.h"
#include "base/secret.h"
#include "base/time.h"
#include "digest.h"
#include "klt_sigv4/constants.h"

namespace klt_sigv4::sign::v4 {

namespace {

struct UtcParts {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

UtcParts utc(base::SystemTime t) {
  int64_t secs = t.secs();
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 second gives day 0, rest
  // -1, then day -1, rest 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  auto c = base::civil_from_days(days);
  return UtcParts{c.year,
                  c.month,
                  c.day,
                  static_cast<unsigned>(rem / 3600),
                  static_cast<unsigned>(rem % 3600 / 60),
                  static_cast<unsigned>(rem % 60)};
}

}  // namespace

std::string format_date(base::SystemTime t) {
  UtcParts p = utc(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(p.year), p.month, p.day);
  return buf;
}

std::string format_date_time(base::SystemTime t) {
  UtcParts p = utc(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02u%02u%02uZ", static_cast<long long>(p.year), p.month,
                p.day, p.hour, p.minute, p.second);
  return buf;
}

SigningKey generate_signing_key(std::string_view secret, base::SystemTime time, std::string_view region,
                                std::string_view service) {
  std::string key_text;
  // Reserving the full length keeps the appends from reallocating, which would leave a copy of the
  // secret in freed memory.
  key_text.reserve(constants::KEY_PREFIX.size() + secret.size());
  key_text.append(constants::KEY_PREFIX).append(secret);
  base::SecretString k0(std::move(key_text));
  digest::Digest k = digest::hmac_sha256(digest::bytes_of(k0.expose_secret()), format_date(time));
  digest::Digest k2 = digest::hmac_sha256(k, region);
  digest::Digest k3 = digest::hmac_sha256(k2, service);
  digest::Digest out = digest::hmac_sha256(k3, constants::SCOPE_TERMINATOR);
  // The intermediate keys are wiped here; the final one goes to the caller, who then holds signing
  // material.
  base::secure_wipe(k.data(), k.size());
  base::secure_wipe(k2.data(), k2.size());
  base::secure_wipe(k3.data(), k3.size());
  return out;
}

std::string calculate_signature(const SigningKey& signing_key, std::string_view bytes) {
  return base::hex::encode(digest::hmac_sha256(signing_key, bytes));
}

std::string sha256_hex_string(std::span<const uint8_t> bytes) {
  return base::hex::encode(digest::sha256(bytes));
}

void SigningParams::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigningParams")
      .field("identity", identity)
      .field("region", region)
      .field("name", name)
      .field("time", time)
      .field("settings", settings)
      .finish();
}

namespace signing_params {

base::Result<SigningParams, BuildError> Builder::build() const {
  // Checks run in a fixed order and the first gap is the one reported. The identity is held by
  // pointer, so it must still be alive when this is called.
  if (identity_ == nullptr) return base::err(BuildError{"identity is required"});
  if (!region_) return base::err(BuildError{"region is required"});
  if (!name_) return base::err(BuildError{"name is required"});
  if (!time_) return base::err(BuildError{"time is required"});
  if (!settings_) return base::err(BuildError{"settings are required"});
  return SigningParams{*identity_, *region_, *name_, *time_, *settings_};
}

}  // namespace signing_params

}  // namespace klt_sigv4::sign::v4
