/*
 * Checks how an endpoint is built and printed, and how a byte string is tested for valid UTF-8 and
 * shown.
 */
#include <gtest/gtest.h>

#include "klt_tamber_types/endpoint.h"
#include "klt_tamber_types/str_bytes.h"

using klt_tamber_types::Document;
using klt_tamber_types::Number;
using klt_tamber_types::endpoint::Endpoint;

TEST(Endpoint, BuilderReplacesPropertiesAndRendersDebug) {
  // The second "x" replaces the first, and a null document still counts as a stored property.
  // Debug prints "n" before "name" although it was added later, so the output does not follow
  // insertion order.
  const Endpoint e =
      Endpoint::builder()
          .url("https://sts.example.com")
          .property("authSchemes", Document(Document::Array{Document(Document::Object{
                                       {"name", Document("sigv4")}, {"n", Document(Number::pos_int(1))}})}))
          .property("x", Document(true))
          .property("x", Document())
          .build();
  EXPECT_EQ(e.url(), "https://sts.example.com");
  EXPECT_TRUE(e.headers().empty());
  EXPECT_TRUE(e.properties().at("x").is_null());
  EXPECT_EQ(base::debug(e),
            R"(Endpoint { url: "https://sts.example.com", headers: {}, properties: {"authSchemes": )"
            R"(Array([Object({"n": Number(PosInt(1)), "name": String("sigv4")})]), "x": Null} })");
}

TEST(Endpoint, BuildWithoutUrlIsAProgrammingError) {
  EXPECT_DEATH((void)Endpoint::builder().build(), "URL was unset");
}

TEST(StrBytes, ChecksUtf8AndShowsBytes) {
  using klt_tamber_types::str_bytes::StrBytes;
  // 0xC3 opens a two-byte character, so on its own it is incomplete and refused.
  EXPECT_FALSE(StrBytes::try_from("\xC3"));
  auto s = StrBytes::try_from(":event-type\n\xC3\xA9");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->as_str(), ":event-type\n\xC3\xA9");
  // Debug shows bytes, not characters, so the two bytes of the last character are escaped one by
  // one.
  EXPECT_EQ(base::debug(*s), R"(StrBytes { bytes: b":event-type\n\xc3\xa9" })");
}
