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
void value(JsonValueWriter w, const Dimension& d);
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
};

void value(JsonValueWriter w, const Dimension& d) {
  auto o = w.start_object();
  d.visit(MemberWriter{o});
  o.finish();
}

base::Result<bool, DeserializeError> de_profile(de::PeekableTokens& t, Profile& p) {
  std::optional<std::string> brn, name;
  const bool present = BASE_TRY(jr::read_nested_object(
      t, [&](std::string_view k, de::PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        if (k == "brn") {
          brn = BASE_TRY(jr::string_or_null(v));
        } else if (k == "profileName") {
          name = BASE_TRY(jr::string_or_null(v));
        } else if (k == "description") {
          p.description = BASE_TRY(jr::string_or_null(v));
        } else {
          return false;
        }
        return true;
      }));
  // A record the service sent without its required members is kept with empty texts.
  p.brn = brn.value_or("");
  p.profile_name = name.value_or("");
  return present;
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
