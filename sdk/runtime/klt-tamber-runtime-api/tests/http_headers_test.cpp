/*
 * Checks the header collection by building small Headers values and comparing lookups, debug text
 * and errors with exact expected strings. A value takes one of two routes in: the checked route
 * through header_name, header_value, from_bytes and try_from, which hands back an error, or the
 * direct insert, append and from_static calls, which abort the process on bad input. The tests
 * also follow the sensitive mark from a single value into the collection, out to plain fields and
 * back, because the debug text depends on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klt_tamber_runtime_api/http/headers.h"

namespace {

using klt_tamber_runtime_api::http::header_name;
using klt_tamber_runtime_api::http::header_value;
using klt_tamber_runtime_api::http::HeaderField;
using klt_tamber_runtime_api::http::Headers;
using klt_tamber_runtime_api::http::HeaderValue;
using klt_tamber_runtime_api::http::HttpError;
using klt_tamber_types::Bytes;

TEST(Headers, NamesMatchWithoutCaseAndValuesKeepTheirOrder) {
  Headers h;
  // append reports whether the name was already there: false for the first X-Multi, true for
  // x-multi because the two names match without case.
  EXPECT_FALSE(h.append("X-Multi", "a"));
  EXPECT_TRUE(h.append("x-multi", "b"));
  h.insert("content-type", "application/json");
  EXPECT_EQ(h.get("Content-Type"), "application/json");
  // get gives only the earliest value of a name; get_all is needed to see the appended ones.
  EXPECT_EQ(h.get("x-multi"), "a");
  EXPECT_EQ(h.get_all("X-MULTI"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(h.get("content type"), std::nullopt) << "an invalid name finds nothing";
  EXPECT_EQ(h.entries().front().name, "x-multi") << "names are stored in lower case";

  // insert drops every earlier value of the name but returns only the first: a and b are both
  // gone, and a comes back.
  EXPECT_EQ(h.insert("x-multi", "c"), "a");
  EXPECT_EQ(h.get_all("x-multi"), std::vector<std::string_view>{"c"});
  EXPECT_EQ(h.insert("x-new", "n"), std::nullopt);
  EXPECT_EQ(h.remove("X-New"), "n");
  EXPECT_EQ(h.remove("x-new"), std::nullopt);
  EXPECT_EQ(h.size(), 2u);
}

TEST(Headers, ValueAndNameRules) {
  struct Case {
    std::string value;
    bool ok;
  };
  // The value rule works on bytes, not on text: a tab and bytes from 0x80 up pass even when they
  // are not UTF-8, while newline, NUL and DEL fail. The explicit length 4 keeps the NUL inside the
  // string, since a plain literal would end before it.
  for (const Case& c : {Case{"tab\there", true}, Case{"caf\xC3\xA9", true}, Case{"caf\xE9", true},
                        Case{"\x80\xFF", true}, Case{"line\nfeed", false},
                        Case{std::string("nul\0", 4), false}, Case{"del\x7F", false}, Case{"", true}}) {
    SCOPED_TRACE(c.value);
    auto v = header_value(c.value);
    EXPECT_EQ(v.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v.error().kind(), HttpError::Kind::InvalidHeaderValue);
      EXPECT_EQ(v.error().display(), "invalid header value");
    }
  }
  EXPECT_EQ(*header_name("X-Custom-Header"), "x-custom-header");
  // An empty name is refused, although an empty value is accepted above.
  for (const char* bad : {"has space", "", "colon:", "caf\xC3\xA9"}) {
    auto n = header_name(bad);
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error().display(), "invalid header name");
  }
}

TEST(Headers, NonUtf8ValuesAreRefusedWithTheirPosition) {
  // From a map: the failing entry is named; nothing is converted.
  std::vector<HeaderField> fields = {{"x-a", Bytes::from_static("ok")},
                                     {"x-a", Bytes(std::string("\xFF"))},
                                     {"x-b", Bytes::from_static("fine")}};
  auto h = Headers::try_from(std::move(fields));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), HttpError::Kind::NonUtf8Header);
  // The message puts the replacement character U+FFFD (EF BF BD) where the bad byte was, so it
  // stays valid text; the raw byte is still available from non_utf8_header.
  EXPECT_EQ(h.error().display(), "header `x-a=\xEF\xBF\xBD` contains non-UTF8 octet at index 0");
  EXPECT_EQ(h.error().non_utf8_header()->value, std::string_view("\xFF"));

  // On its own: no name. A UTF-8 accented letter passes, its Latin-1 byte does not.
  EXPECT_TRUE(HeaderValue::from_bytes(Bytes(std::string("caf\xC3\xA9"))));
  // The index counts bytes: c, a and f take 0 to 2, so the lone E9 is reported at 3.
  auto latin1 = HeaderValue::from_bytes(Bytes(std::string("caf\xE9")));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().display(),
            "header `<unknown>=caf\xEF\xBF\xBD` contains non-UTF8 octet at index 3");
  EXPECT_EQ(base::debug(latin1.error()), "HttpError { kind: NonUtf8Header(NonUtf8Header { error: " +
                                             base::debug(latin1.error().non_utf8_header()->error) +
                                             ", value: b\"caf\\xe9\", name: None }), source: None }");
}

// Header values that carry credentials never render, and a sensitive mark survives every move.
TEST(Headers, SensitiveValuesStayMarkedAndCredentialsNeverRender) {
  Headers h;
  auto token = *HeaderValue::from_bytes(Bytes::copy_from("opaque-session"));
  // This value is marked by hand. The credential headers below go in as plain strings and must
  // still render as Sensitive; accept is the one header whose text shows.
  token.set_sensitive(true);
  h.insert("x-custom-secret", token);
  auto appended = *header_value("second");
  appended.set_sensitive(true);
  h.append("x-custom-secret", appended);
  h.insert("Authorization", "Bearer t0k3n");
  h.insert("proxy-authorization", "Basic dTpw");
  h.insert("cookie", "session=1");
  h.append("set-cookie", "a=1");
  h.insert("x-blv-security-token", "s3ss10n");
  h.insert("accept", "*/*");

  const std::string text = base::debug(h);
  EXPECT_EQ(
      text,
      "Headers { headers: {\"x-custom-secret\": Sensitive, \"x-custom-secret\": Sensitive, "
      "\"authorization\": "
      "Sensitive, \"proxy-authorization\": Sensitive, \"cookie\": Sensitive, \"set-cookie\": Sensitive, "
      "\"x-blv-security-token\": Sensitive, \"accept\": \"*/*\"} }");
  for (const char* secret : {"opaque", "second", "t0k3n", "dTpw", "session=1", "a=1", "s3ss10n"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // Through a whole-map conversion and back, and through a copy.
  auto fields = Headers(h).into_fields();
  // There is one field per value, not per name: two for x-custom-secret and one for each of the
  // other six names, with accept last at index 7.
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_TRUE(fields[0].sensitive);
  EXPECT_TRUE(fields[1].sensitive);
  EXPECT_FALSE(fields[7].sensitive);
  auto back = Headers::try_from(std::move(fields));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->entries().front().values[0].is_sensitive());
  EXPECT_TRUE(back->entries().front().values[1].is_sensitive());
  EXPECT_EQ(back->get("x-custom-secret"), "opaque-session");
  EXPECT_EQ(base::debug(*back), text);
}

TEST(Headers, RequestIdPrefersTheFirstHeader) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    std::optional<std::string_view> expected;
  };
  // Preference goes by name and not by insertion order, as the first case adds the losing header
  // first. An empty preferred header still counts as present, so the third case gives an empty id
  // instead of falling back to the other name.
  const Case cases[] = {
      {{{"x-blv-request-id", "second"}, {"X-Blvn-RequestId", "first"}}, "first"},
      {{{"x-blv-request-id", "second"}}, "second"},
      {{{"x-blvn-requestid", ""}, {"x-blv-request-id", "second"}}, ""},
      {{{"x-other", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Headers h;
    for (auto [n, v] : c.headers) h.insert(n, std::string(v));
    EXPECT_EQ(h.request_id(), c.expected);
  }
}

TEST(HeadersDeathTest, InvalidComponentsAreCallerDefects) {
  Headers h;
  // A death test runs its statement in a child process, so h in this process is unchanged by the
  // aborted calls.
  EXPECT_DEATH(h.insert("bad name", "v"), "header name must be valid");
  EXPECT_DEATH(h.append("x-a", std::string("a\r\nb")), "header value must be valid");
  // from_static is stricter than header_value: the same two-byte accented letter passes in the
  // value table above but aborts here.
  EXPECT_DEATH(HeaderValue::from_static("caf\xC3\xA9"), "static header value must be visible ASCII");
}

}  // namespace
