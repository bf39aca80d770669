#include "record.h"

#include <cstdio>

#include "base/time.h"
#include "wire.h"

namespace yeb_auth {

namespace {

constexpr int64_t SECS_PER_DAY = 86400;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Local {
  base::CivilDate date;
  unsigned hour, minute, second;
};

Local local_of(const OffsetDateTime& t) {
  const int64_t secs = t.utc().secs() + t.offset_secs();
  const int64_t days = floor_div(secs, SECS_PER_DAY);
  const int64_t rest = secs - days * SECS_PER_DAY;
  return Local{base::civil_from_days(days), static_cast<unsigned>(rest / 3600),
               static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

// ".5" for half a second: the nanoseconds without their trailing zeros; nothing for none.
std::string fraction(uint32_t nanos) {
  if (nanos == 0) return "";
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09u", nanos);
  std::string out = digits;
  while (out.back() == '0') out.pop_back();
  return out;
}

}  // namespace

void OffsetDateTime::debug_fmt(base::Formatter& f) const {
  const Local l = local_of(*this);
  const int32_t off = offset_secs_ < 0 ? -offset_secs_ : offset_secs_;
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u%s %c%02d:%02d:%02d",
                static_cast<long long>(l.date.year), l.date.month, l.date.day, l.hour, l.minute, l.second,
                utc_.subsec_nanos() == 0 ? ".0" : fraction(utc_.subsec_nanos()).c_str(),
                offset_secs_ < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
  f.write(text);
}

bool expires_within_margin(const OffsetDateTime& expires_at, const DateTime& now) {
  const auto limit = DateTime::from_parts(now.secs() + EXPIRY_MARGIN_SECS, now.subsec_nanos());
  return expires_at.utc() < limit;
}

namespace record {

using wire::json_error;

DateTime now_utc() { return DateTime::from_system_time(base::SystemTime::now()); }

error::Result<std::string> required_text(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end()) return base::err(json_error(std::string("missing field `") + field + "`"));
  if (!it->is_string())
    return base::err(json_error(std::string("invalid type for `") + field + "`: expected a string"));
  return it->get<std::string>();
}

error::Result<std::optional<std::string>> optional_text(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return base::err(json_error(std::string("invalid type for `") + field + "`: expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

error::Result<OffsetDateTime> required_time(const json& j, const char* field) {
  YEB_AUTH_TRY(text, required_text(j, field));
  return parse_time(*text, field);
}

error::Result<std::optional<OffsetDateTime>> optional_time(const json& j, const char* field) {
  YEB_AUTH_TRY(text, optional_text(j, field));
  if (!*text) return std::optional<OffsetDateTime>();
  YEB_AUTH_TRY(t, parse_time(**text, field));
  return std::optional<OffsetDateTime>(*t);
}

error::Result<artisan_id::OAuthFlow> flow_of(const json& j) {
  auto it = j.find("oauth_flow");
  if (it == j.end()) return base::err(json_error("missing field `oauth_flow`"));
  const json* v = &*it;
  // The variant may also come as an object naming it, with null as its value.
  if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
    const std::string name = v->begin().key();
    if (name == "DeviceCode") return artisan_id::OAuthFlow::DeviceCode;
    if (name == "PKCE" || name == "Pkce") return artisan_id::OAuthFlow::PKCE;
    return base::err(
        json_error("unknown variant `" + name + "`, expected one of `DeviceCode`, `PKCE`, `Pkce`"));
  }
  if (!v->is_string()) return base::err(json_error("invalid type for `oauth_flow`: expected value"));
  const auto& text = v->get_ref<const std::string&>();
  if (text == "DeviceCode") return artisan_id::OAuthFlow::DeviceCode;
  if (text == "PKCE" || text == "Pkce") return artisan_id::OAuthFlow::PKCE;
  return base::err(
      json_error("unknown variant `" + text + "`, expected one of `DeviceCode`, `PKCE`, `Pkce`"));
}

error::Result<std::optional<std::vector<std::string>>> scopes_of(const json& j) {
  std::optional<std::vector<std::string>> scope_list;
  if (auto it = j.find("scopes"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::err(json_error("invalid type for `scopes`: expected a sequence"));
    scope_list.emplace();
    for (const auto& s : *it) {
      if (!s.is_string()) return base::err(json_error("invalid type in `scopes`: expected a string"));
      scope_list->push_back(s.get<std::string>());
    }
  }
  return scope_list;
}

std::optional<Secret> secret_of(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  return Secret(std::move(*s));
}

ordered text_or_null(const std::optional<std::string>& s) { return s ? ordered(*s) : ordered(nullptr); }
ordered secret_or_null(const std::optional<Secret>& s) { return s ? ordered(s->expose()) : ordered(nullptr); }
ordered scopes_or_null(const std::optional<std::vector<std::string>>& s) {
  return s ? ordered(*s) : ordered(nullptr);
}

error::Result<void> read(const json& j, const Field& m, std::string& v) {
  YEB_AUTH_TRY(text, required_text(j, std::string(m.name).c_str()));
  v = std::move(*text);
  return {};
}

error::Result<void> read(const json& j, const Field& m, std::optional<std::string>& v) {
  YEB_AUTH_TRY(text, optional_text(j, std::string(m.name).c_str()));
  v = std::move(*text);
  return {};
}

error::Result<void> read(const json& j, const Field& m, Secret& v) {
  YEB_AUTH_TRY(text, required_text(j, std::string(m.name).c_str()));
  v = Secret(std::move(*text));
  return {};
}

error::Result<void> read(const json& j, const Field& m, std::optional<Secret>& v) {
  YEB_AUTH_TRY(text, optional_text(j, std::string(m.name).c_str()));
  v = secret_of(std::move(*text));
  return {};
}

error::Result<void> read(const json& j, const Field& m, OffsetDateTime& v) {
  YEB_AUTH_TRY(t, required_time(j, std::string(m.name).c_str()));
  v = *t;
  return {};
}

error::Result<void> read(const json& j, const Field& m, std::optional<OffsetDateTime>& v) {
  const std::string key(m.name);
  // A key this program always writes, null or not: a record without it is not one it wrote.
  if (m.key_required && !j.contains(key)) return base::err(json_error("missing field `" + key + "`"));
  YEB_AUTH_TRY(t, optional_time(j, key.c_str()));
  v = *t;
  return {};
}

error::Result<void> read(const json& j, const Field&, artisan_id::OAuthFlow& v) {
  YEB_AUTH_TRY(flow, flow_of(j));
  v = *flow;
  return {};
}

error::Result<void> read(const json& j, const Field&, std::optional<std::vector<std::string>>& v) {
  YEB_AUTH_TRY(list, scopes_of(j));
  v = std::move(*list);
  return {};
}

error::Result<void> read(const json& j, const Field& m, social::SocialProvider& v) {
  YEB_AUTH_TRY(text, required_text(j, std::string(m.name).c_str()));
  if (*text == "google") {
    v = social::SocialProvider::Google;
  } else if (*text == "github") {
    v = social::SocialProvider::Github;
  } else {
    return base::err(
        json_error("unknown variant `" + *text + "`, expected variant identifier `google` or `github`"));
  }
  return {};
}

error::Result<ordered> write(const Field&, const std::string& v) { return ordered(v); }
error::Result<ordered> write(const Field&, const std::optional<std::string>& v) { return text_or_null(v); }
error::Result<ordered> write(const Field&, const Secret& v) { return ordered(v.expose()); }
error::Result<ordered> write(const Field&, const std::optional<Secret>& v) { return secret_or_null(v); }
error::Result<ordered> write(const Field& m, const OffsetDateTime& v) {
  return time_value(v, std::string(m.name).c_str());
}
error::Result<ordered> write(const Field& m, const std::optional<OffsetDateTime>& v) {
  if (!v) return ordered(nullptr);
  return time_value(*v, std::string(m.name).c_str());
}
error::Result<ordered> write(const Field&, artisan_id::OAuthFlow v) {
  return ordered(std::string(artisan_id::to_text(v)));
}
error::Result<ordered> write(const Field&, const std::optional<std::vector<std::string>>& v) {
  return scopes_or_null(v);
}
error::Result<ordered> write(const Field&, social::SocialProvider v) {
  return ordered(std::string(social::to_text(v)));
}

namespace {

struct Cursor {
  std::string_view s;
  size_t at = 0;
  bool done() const { return at >= s.size(); }
  // `n` digits as a number, or none.
  std::optional<unsigned> digits(size_t n) {
    if (s.size() - at < n || at > s.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = s[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    at += n;
    return v;
  }
  bool take(char c) {
    if (done() || s[at] != c) return false;
    ++at;
    return true;
  }
  // One character, whatever it is: one byte, or the whole of a UTF-8 sequence.
  bool any() {
    if (done()) return false;
    const auto lead = static_cast<unsigned char>(s[at]);
    const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (s.size() - at < len) return false;
    at += len;
    return true;
  }
};

}  // namespace

error::Result<OffsetDateTime> parse_time(std::string_view text, const char* field) {
  auto fail = [&](const char* why) {
    return base::err(json_error(std::string("invalid date-time for `") + field + "`: " + why));
  };
  Cursor c{text};
  const auto year = c.digits(4);
  if (!year || !c.take('-')) return fail("expected a date of the form YYYY-MM-DD");
  const auto month = c.digits(2);
  if (!month || !c.take('-')) return fail("expected a date of the form YYYY-MM-DD");
  const auto day = c.digits(2);
  if (!day) return fail("expected a date of the form YYYY-MM-DD");
  if (!c.any()) return fail("expected a separator between date and time");
  const auto hour = c.digits(2);
  if (!hour || !c.take(':')) return fail("expected a time of the form HH:MM:SS");
  const auto minute = c.digits(2);
  if (!minute || !c.take(':')) return fail("expected a time of the form HH:MM:SS");
  const auto second = c.digits(2);
  if (!second) return fail("expected a time of the form HH:MM:SS");
  uint32_t nanos = 0;
  if (c.take('.')) {
    size_t n = 0;
    while (!c.done() && c.s[c.at] >= '0' && c.s[c.at] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<uint32_t>(c.s[c.at] - '0');
      ++n;
      ++c.at;
    }
    if (n == 0) return fail("expected digits after the decimal point");
    for (; n < 9; ++n) nanos *= 10;
  }
  int32_t offset = 0;
  if (!c.take('Z') && !c.take('z')) {
    int sign = 0;
    if (c.take('+')) {
      sign = 1;
    } else if (c.take('-')) {
      sign = -1;
    } else {
      return fail("expected Z or an offset");
    }
    const auto oh = c.digits(2);
    if (!oh || !c.take(':')) return fail("expected an offset of the form +HH:MM");
    const auto om = c.digits(2);
    if (!om) return fail("expected an offset of the form +HH:MM");
    if (*oh > 23 || *om > 59) return fail("offset out of range");
    offset = sign * static_cast<int32_t>(*oh * 3600 + *om * 60);
  }
  if (!c.done()) return fail("trailing characters");
  if (*month < 1 || *month > 12 || *day < 1 || *day > base::days_in_month(*year, *month))
    return fail("date out of range");
  if (*hour > 23 || *minute > 59 || *second > 59) return fail("time out of range");
  const int64_t local =
      base::days_from_civil(*year, *month, *day) * SECS_PER_DAY + *hour * 3600 + *minute * 60 + *second;
  return OffsetDateTime(DateTime::from_parts(local - offset, nanos), offset);
}

error::Result<std::string> format_time(const OffsetDateTime& t, const char* field) {
  auto fail = [&](const char* why) {
    return base::err(json_error(std::string("cannot write the date-time of `") + field + "`: " + why));
  };
  const int32_t off = t.offset_secs() < 0 ? -t.offset_secs() : t.offset_secs();
  if (off >= SECS_PER_DAY) return fail("the offset is a day or more");
  if (off % 60 != 0) return fail("the offset has seconds");
  const Local l = local_of(t);
  if (l.date.year < 0 || l.date.year > 9999) return fail("the year lies outside 0 to 9999");
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(l.date.year),
                l.date.month, l.date.day, l.hour, l.minute, l.second);
  std::string out = text;
  out += fraction(t.utc().subsec_nanos());
  if (t.offset_secs() == 0) {
    out += 'Z';
  } else {
    std::snprintf(text, sizeof text, "%c%02d:%02d", t.offset_secs() < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    out += text;
  }
  return out;
}

error::Result<ordered> time_value(const OffsetDateTime& t, const char* field) {
  YEB_AUTH_TRY(text, format_time(t, field));
  return ordered(std::move(*text));
}

}  // namespace record

}  // namespace yeb_auth
