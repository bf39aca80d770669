/*
 * Serialises a record by walking its member list, with the form of each value picked at compile
 * time from its C++ type. to_body opens the query writer and passes the record to write_members,
 * which hands each present member to write_value; a nested record goes back into write_members.
 * The `field` callback is what changes between levels: it opens a top-level field in to_body and a
 * member of the enclosing value below that.
 */
#pragma once
// Form-encoded query bodies of a service model's records, by their member lists: "Action=<op>&
// Version=<version>", then each set member under its wire name; lists as "<name>.member.<n>", the
// members of a record entry under "<entry>.<member>".

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/secret.h"
#include "klt_client_frame/shape.h"
#include "klt_tamber_query/query.h"
#include "klt_tamber_types/number.h"

namespace klt_client_frame::query_codec {

using klt_tamber_query::QueryValueWriter;

template <class T>
void write_value(QueryValueWriter w, const T& v);

template <class S>
void write_members(const S& s, auto&& field) {
  shape::wire_members(s, [&](const shape::Member& m, const auto& v) {
    if constexpr (requires {
                    v.has_value();
                    *v;
                  }) {
      // An empty optional leaves no trace in the body, not even its name.
      if (v) write_value(field(m.wire), *v);
    } else {
      write_value(field(m.wire), v);
    }
  });
}

template <class T>
void write_value(QueryValueWriter w, const T& v) {
  // Tested ahead of the list branch, since std::string also has begin() and value_type and would
  // otherwise be written character by character.
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    w.string(v.expose_secret());
  } else if constexpr (std::is_integral_v<T>) {
    w.number(klt_tamber_types::Number::neg_int(v));
  } else if constexpr (requires {
                         v.begin();
                         typename T::value_type;
                       }) {
    auto l = w.list(false);
    for (const auto& x : v) write_value(l.entry(), x);
    l.finish();
  } else {
    static_assert(shape::Record<T>, "a member type without a query form");
    write_members(v, [&](std::string_view name) { return w.member(name); });
  }
}

template <class S>
std::string to_body(const S& s, std::string_view action, std::string_view version) {
  std::string out;
  klt_tamber_query::QueryWriter w(out, action, version);
  write_members(s, [&](std::string_view name) { return w.field(name); });
  return out;
}

}  // namespace klt_client_frame::query_codec
