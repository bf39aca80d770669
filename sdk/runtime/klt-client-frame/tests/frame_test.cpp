#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "klt_client_frame/errors.h"
#include "klt_client_frame/json_read.h"
#include "klt_client_frame/numbers.h"

namespace {

namespace n = klt_client_frame::numbers;
namespace errors = klt_client_frame::errors;
using klt_tamber_types::Number;

TEST(Numbers, FloatConversionsSaturateAndNaNIsZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(n::saturating_f64_to_i64(std::nan("")), 0);
  EXPECT_EQ(n::saturating_f64_to_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(n::saturating_f64_to_i64(-inf), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(n::saturating_f64_to_i64(-1.9), -1);
  EXPECT_EQ(n::saturating_f64_to_i32(3e9), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(n::saturating_f64_to_i32(-3e9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(n::saturating_f64_to_i32(std::nan("")), 0);

  struct Case {
    Number in;
    std::optional<int32_t> i32;
    std::optional<int64_t> i64;
  };
  const Case cases[] = {
      {Number::float_(3600.0), 3600, 3600},
      {Number::float_(3600.5), std::nullopt, std::nullopt},
      {Number::pos_int(2147483648u), std::nullopt, 2147483648},
      {Number::neg_int(-2147483649), std::nullopt, -2147483649},
      {Number::neg_int(-1), -1, -1},
      {Number::float_(1.7e12), std::nullopt, 1700000000000},
      {Number::pos_int(9223372036854775808u), std::nullopt, std::nullopt},
      {Number::float_(1e300), std::nullopt, std::nullopt},
      {Number::float_(std::nan("")), std::nullopt, std::nullopt},
      {Number::float_(inf), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::debug(c.in));
    auto a = n::exact_i32(c.in);
    auto b = n::exact_i64(c.in);
    EXPECT_EQ(a ? std::optional<int32_t>(*a) : std::nullopt, c.i32);
    EXPECT_EQ(b ? std::optional<int64_t>(*b) : std::nullopt, c.i64);
  }
}

TEST(ErrorCodes, AreCutAtTheColonThenAfterTheHash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"svc#ResourceNotFoundException:a#b", "ResourceNotFoundException"},
      {"ResourceNotFoundException", "ResourceNotFoundException"},
      {"a#b#c", "b#c"},
      {"svc#", ""},
      {"a:b#c", "a"},
      {":x", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(errors::sanitize_error_code(in), out) << in;
}

TEST(ErrorMetadata, HeaderThenCodeThenTypeAndTheLastMessage) {
  using klt_tamber_runtime_api::http::Headers;
  struct Case {
    std::string body;
    std::optional<std::string> header;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {R"({"__type":"T","code":"C"})", std::nullopt, "C", std::nullopt},
      {R"({"__type":"T","code":5})", std::nullopt, "T", std::nullopt},
      {R"({"code":"C","message":"a","Message":"b","errorMessage":"c"})", std::nullopt, "C", "c"},
      {R"({"code":"C"})", "ns#H:x", "H", std::nullopt},
      {"[]", "H", "H", std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {R"({"n":{"code":"inner"},"code":"outer"})", std::nullopt, "outer", std::nullopt},
      {R"({"\u0063ode":"C"})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Headers h;
    if (c.header) h.insert("x-blvn-errortype", *c.header);
    auto b = errors::parse_error_metadata(c.body, h);
    ASSERT_TRUE(b.has_value()) << b.error().display();
    auto meta = b->build();
    EXPECT_EQ(meta.code() ? std::optional<std::string>(std::string(*meta.code())) : std::nullopt, c.code);
    EXPECT_EQ(meta.message() ? std::optional<std::string>(std::string(*meta.message())) : std::nullopt,
              c.message);
  }
  Headers h;
  auto twice = errors::parse_error_metadata("{}{}", h);
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().display().find("found more JSON tokens after completing parsing"),
            std::string::npos)
      << twice.error().display();
}

TEST(JsonRead, NestingAMillionDeepIsSkippedOrRefusedWithoutRecursion) {
  const size_t depth = 1000000;
  const std::string skipped = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"k\":\"v\"}";
  std::optional<std::string> k;
  auto ok = klt_client_frame::json_read::read_object(
      skipped,
      [&](std::string_view key, klt_client_frame::json_read::PeekableTokens& t)
          -> base::Result<bool, klt_client_frame::json_read::DeserializeError> {
        if (key != "k") return false;
        k = BASE_TRY(klt_client_frame::json_read::string_or_null(t));
        return true;
      });
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(k, "v");
  const std::string cut = "{\"x\":" + std::string(depth, '{');
  EXPECT_FALSE(klt_client_frame::json_read::read_object(cut, [](std::string_view, auto&) {
                 return base::Result<bool, klt_client_frame::json_read::DeserializeError>(false);
               }).has_value());
}

}  // namespace
