/*
 * Tests the JSON writers by comparing the exact text they append to a string. Nested writers share
 * that string, so each inner one is finished before its parent is used again.
 */
#include "klt_tamber_json/serialize.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace klt_tamber_json::serialize;
using klt_tamber_types::DateTime;
using klt_tamber_types::Number;

TEST(JsonWriters, CompactObjectsAndArrays) {
  std::string out;
  JsonObjectWriter o(out);
  o.key("a").string("x");
  o.key("n").number(Number::pos_int(5));
  auto list = o.key("list").start_array();
  list.value().start_object().finish();
  auto inner = list.value().start_object();
  inner.key("k\"\\\n\x01/\xC3\xA9").string("v\"\\\n\x01/\xC3\xA9");
  inner.finish();
  list.finish();
  o.key("empty").start_array().finish();
  o.key("b").boolean(false);
  o.key("z").null();
  o.finish();
  // The expected text alternates raw and ordinary literals because \xC3\xA9 is not interpreted
  // inside a raw one.
  EXPECT_EQ(out, R"({"a":"x","n":5,"list":[{},{"k\"\\\n\u0001/)"
                 "\xC3\xA9"
                 R"(":"v\"\\\n\u0001/)"
                 "\xC3\xA9"
                 R"("}],"empty":[],"b":false,"z":null})");
}

TEST(JsonWriters, Numbers) {
  struct Case {
    Number n;
    const char* text;
  };
  // Whole floats keep a ".0" or an exponent, which tells them apart from integers, and the sign of
  // -0.0 survives. Non-finite values are quoted.
  for (const Case& c :
       {Case{Number::pos_int(0), "0"}, Case{Number::neg_int(-5), "-5"}, Case{Number::float_(-0.0), "-0.0"},
        Case{Number::float_(1.0), "1.0"}, Case{Number::float_(1e16), "1e16"},
        Case{Number::float_(0.1), "0.1"}, Case{Number::float_(std::nan("")), "\"NaN\""},
        Case{Number::float_(INFINITY), "\"Infinity\""}, Case{Number::float_(-INFINITY), "\"-Infinity\""}}) {
    std::string out;
    JsonValueWriter(out).number(c.n);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonWriters, EpochSecondsAreBareNumbers) {
  std::string out;
  JsonArrayWriter a(out);
  // Half a second prints as .5 with no trailing zeros, and whole seconds have no decimal point.
  a.value().date_time(DateTime::from_parts(1700000000, 500'000'000));
  a.value().date_time(DateTime::from_secs(1700000000));
  a.finish();
  EXPECT_EQ(out, "[1700000000.5,1700000000]");
}
