#include "blvn_driftquill_client/serde.h"

#include "klt_client_frame/json_list.h"
#include "klt_client_frame/json_read.h"
#include "klt_tamber_types/number.h"

namespace blvn_driftquill_client::serde {

namespace {
namespace jr = klt_client_frame::json_read;
namespace de = klt_tamber_json::deserialize;
using klt_tamber_json::serialize::JsonValueWriter;
using klt_tamber_types::Number;
using Kind = de::Token::Kind;
using namespace types;

template <class T>
struct IsOpenEnum : std::false_type {};
template <class Tag>
struct IsOpenEnum<OpenEnum<Tag>> : std::true_type {};

void value(JsonValueWriter w, const std::string& v) { w.string(v); }
void value(JsonValueWriter w, int32_t v) { w.number(Number::neg_int(v)); }
void value(JsonValueWriter w, double v) { w.number(Number::float_(v)); }
void value(JsonValueWriter w, bool v) { w.boolean(v); }
void value(JsonValueWriter w, const DateTime& v) { w.date_time(v); }
void value(JsonValueWriter w, const ProgrammingLanguage& v) {
  auto o = w.start_object();
  o.key("languageName").string(v.language_name);
  o.finish();
}
template <class Tag>
void value(JsonValueWriter w, const OpenEnum<Tag>& v) {
  w.string(v.as_str());
}
template <ModelShape S>
void value(JsonValueWriter w, const S& s);
template <class T>
void value(JsonValueWriter w, const std::vector<T>& list) {
  auto a = w.start_array();
  for (const auto& x : list) value(a.value(), x);
  a.finish();
}

// Writes the members of a shape by its member list: absent optionals and zero-default zeros are
// left out, nothing is written as null.
struct MemberWriter {
  JsonObjectWriter& o;
  template <class T>
  void operator()(std::string_view, std::string_view wire, const T& v) const {
    value(o.key(wire), v);
  }
  template <class T>
  void operator()(std::string_view, std::string_view wire, const std::optional<T>& v) const {
    if (v) value(o.key(wire), *v);
  }
  void operator()(std::string_view, std::string_view wire, ZeroDefault v) const {
    if (v.v != 0) value(o.key(wire), v.v);
  }
  void operator()(std::string_view, std::string_view wire, Sensitive v) const {
    if (v.v) value(o.key(wire), *v.v);
  }
};

template <ModelShape S>
void value(JsonValueWriter w, const S& s) {
  auto o = w.start_object();
  s.visit(MemberWriter{o});
  o.finish();
}

// Reading follows the member lists too: a known key replaces what the member held, null makes
// an optional member absent and refills a required one, and the readers below pick the rule by
// the member's type.
base::Result<bool, DeserializeError> read_identity_details(de::PeekableTokens& t,
                                                           std::optional<IdentityDetails>& out);
template <class S>
base::Result<bool, DeserializeError> read_record(de::PeekableTokens& t, S& s);

base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::string& m) {
  m = BASE_TRY(jr::string_or_null(t)).value_or("");
  return {};
}
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::optional<std::string>& m) {
  m = BASE_TRY(jr::string_or_null(t));
  return {};
}
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::optional<bool>& m) {
  m = BASE_TRY(de::token::expect_bool_or_null(t.next()));
  return {};
}
template <class Tag>
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, OpenEnum<Tag>& m) {
  auto s = BASE_TRY(jr::string_or_null(t));
  m = s ? OpenEnum<Tag>::from(*s) : OpenEnum<Tag>::unknown(std::string(NO_VALUE));
  return {};
}
template <class Tag>
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::optional<OpenEnum<Tag>>& m) {
  auto s = BASE_TRY(jr::string_or_null(t));
  m = s ? std::optional<OpenEnum<Tag>>(OpenEnum<Tag>::from(*s)) : std::nullopt;
  return {};
}
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::optional<IdentityDetails>& m) {
  BASE_TRY(read_identity_details(t, m));
  return {};
}
template <class S>
requires ModelShape<S> base::Result<void, DeserializeError> read_member(de::PeekableTokens& t,
                                                                        std::optional<S>& m) {
  S s;
  const bool present = BASE_TRY(read_record(t, s));
  m = present ? std::optional<S>(std::move(s)) : std::nullopt;
  return {};
}
template <class T>
base::Result<void, DeserializeError> read_member(de::PeekableTokens& t, std::optional<std::vector<T>>& m) {
  namespace jl = klt_client_frame::json_list;
  if constexpr (IsOpenEnum<T>::value) {
    auto texts = BASE_TRY(jl::read_list<std::string>(
        t, [](de::PeekableTokens& e, std::string& item) -> base::Result<bool, DeserializeError> {
          auto s = BASE_TRY(jr::string_or_null(e));
          if (s) item = std::move(*s);
          return s.has_value();
        }));
    m.reset();
    if (texts) {
      m.emplace();
      for (const auto& s : *texts) m->push_back(T::from(s));
    }
  } else {
    m = BASE_TRY(
        jl::read_list<T>(t, [](de::PeekableTokens& e, T& item) -> base::Result<bool, DeserializeError> {
          return read_record(e, item);
        }));
  }
  return {};
}

template <class S>
base::Result<bool, DeserializeError> read_record(de::PeekableTokens& t, S& s) {
  s = S{};
  return jr::read_nested_object(
      t, [&](std::string_view k, de::PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        bool known = false;
        base::Result<void, DeserializeError> r;
        s.visit([&](std::string_view, std::string_view wire, auto& m) {
          if (known || wire != k) return;
          known = true;
          r = read_member(v, m);
        });
        if (!r) return base::err(std::move(r.error()));
        return known;
      });
}

base::Result<bool, DeserializeError> read_identity_details(de::PeekableTokens& t,
                                                           std::optional<IdentityDetails>& out) {
  out.reset();
  de::TokenItem first = t.next();
  if (first && !first->has_value()) return base::err(std::move(first->error()));
  if (first && (*first)->kind == Kind::ValueNull) return false;
  if (!first || (*first)->kind != Kind::StartObject)
    return base::err(DeserializeError::custom("expected start object or null"));
  std::optional<IdentityDetails> chosen;
  for (;;) {
    de::TokenItem item = t.next();
    if (item && !item->has_value()) return base::err(std::move(item->error()));
    if (item && (*item)->kind == Kind::EndObject) break;
    if (!item || (*item)->kind != Kind::ObjectKey) return base::err(jr::expected_key_or_end(item));
    const de::TokenItem& peeked = t.peek();
    if (peeked && peeked->has_value() && (*peeked)->kind == Kind::ValueNull) {
      t.next();
      continue;
    }
    auto key = BASE_TRY((*item)->str.to_unescaped());
    if (key.view() == "__type") {
      BASE_TRY(de::token::skip_inner(0, t));
      continue;
    }
    if (chosen) return base::err(DeserializeError::custom("encountered mixed variants in union"));
    if (key.view() == "ssoIdentityDetails") {
      SsoIdentityDetails d;
      BASE_TRY(read_record(t, d));
      chosen = IdentityDetails(std::move(d));
    } else if (key.view() == "externalIdentityDetails") {
      ExternalIdentityDetails d;
      BASE_TRY(read_record(t, d));
      chosen = IdentityDetails(std::move(d));
    } else {
      BASE_TRY(de::token::skip_inner(0, t));
      chosen = IdentityDetails(UnknownIdentityDetails{});
    }
  }
  if (!chosen) return base::err(DeserializeError::custom("Union did not contain a valid variant."));
  out = std::move(chosen);
  return true;
}

base::Result<bool, DeserializeError> de_profile(de::PeekableTokens& t, Profile& p) {
  return read_record(t, p);
}

base::Result<bool, DeserializeError> de_customization(de::PeekableTokens& t, Customization& c) {
  std::optional<std::string> brn;
  const bool present = BASE_TRY(jr::read_nested_object(
      t, [&](std::string_view k, de::PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        if (k == "brn") {
          brn = BASE_TRY(jr::string_or_null(v));
        } else if (k == "name") {
          c.name = BASE_TRY(jr::string_or_null(v));
        } else if (k == "description") {
          c.description = BASE_TRY(jr::string_or_null(v));
        } else if (k == "modelId") {
          c.model_id = BASE_TRY(jr::string_or_null(v));
        } else {
          return false;
        }
        return true;
      }));
  c.brn = brn.value_or("");
  return present;
}

}  // namespace

base::Result<void, SerializationError> ser_telemetry_event(JsonObjectWriter& o, const TelemetryEvent& e) {
  if (std::holds_alternative<UnknownEvent>(e.value()))
    return base::err(SerializationError::unknown_variant("TelemetryEvent"));
  auto inner = o.key(e.wire_key()).start_object();
  std::visit(
      [&](const auto& ev) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(ev)>, UnknownEvent>)
          ev.visit(MemberWriter{inner});
      },
      e.value());
  inner.finish();
  return {};
}

void ser_user_context(JsonObjectWriter& o, const UserContext& c) {
  o.key("ideCategory").string(c.ide_category.as_str());
  o.key("operatingSystem").string(c.operating_system.as_str());
  o.key("product").string(c.product);
  if (c.client_id) o.key("clientId").string(*c.client_id);
  if (c.ide_version) o.key("ideVersion").string(*c.ide_version);
}

base::Result<ProfilePage, DeserializeError> de_profiles_page(std::string_view body) {
  return klt_client_frame::json_list::read_page<ProfilePage, Profile>(body, "profiles",
                                                                      &ProfilePage::profiles, de_profile);
}

base::Result<CustomizationPage, DeserializeError> de_customizations_page(std::string_view body) {
  return klt_client_frame::json_list::read_page<CustomizationPage, Customization>(
      body, "customizations", &CustomizationPage::customizations, de_customization);
}

}  // namespace blvn_driftquill_client::serde
